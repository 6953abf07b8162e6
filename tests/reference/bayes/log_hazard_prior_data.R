# The log-hazard prior of a piecewise model read from a data set: the
# multivariate normal of its COV and MEAN rows, written to
# tests/data/bayes/log_hazard_prior_data.csv. Run from the repository root:
#   Rscript tests/reference/bayes/log_hazard_prior_data.R
# The prior's term in the log posterior is -log dmvnorm(alpha; m, S) up to
# a constant; the test forms it at each draw as the quadratic form with the
# precision solve(S) written here, and checks that form against mvtnorm's
# log density at three points (the constant cancels in the differences).
library(mvtnorm)
out <- "tests/data/bayes"
S <- matrix(c(0.5, 0.1, 0.05,
              0.1, 0.8, -0.1,
              0.05, -0.1, 0.6), 3)
m <- c(-2.7, -2.8, -3.0)
P <- solve(S)
points <- rbind(c(-2.5, -2.9, -3.2), c(-3.1, -2.6, -2.7), c(-2.7, -2.8, -3.0))
term <- function(x) -(dmvnorm(x, m, S, log = TRUE) - dmvnorm(m, m, S, log = TRUE))
keys <- c(); values <- c()
add <- function(k, v) { keys <<- c(keys, k); values <<- c(values, v) }
for (i in 1:3) for (j in 1:3) add(sprintf("mvn:precision%d_%d", i - 1, j - 1), P[i, j])
for (i in 1:3) add(sprintf("mvn:mean%d", i - 1), m[i])
for (k in 1:3) {
  for (i in 1:3) add(sprintf("mvn:point%d_%d", k - 1, i - 1), points[k, i])
  add(sprintf("mvn:term%d", k - 1), term(points[k, ]))
}
write.csv(data.frame(key = keys, value = sprintf("%.17g", values)), file.path(out, "log_hazard_prior_data.csv"),
          row.names = FALSE, quote = FALSE)
