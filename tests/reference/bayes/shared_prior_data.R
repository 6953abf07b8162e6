# One COEFFPRIOR=NORMAL(INPUT=) data set that is also the log hazards'
# PIECEWISE=LOGHAZARD(PRIOR=NORMAL(INPUT=)): a normal prior over the vector
# (Alpha1, Alpha2, Alpha3, karno, trt) of the veteran model with intervals
# cut at 60.37 and 200.37. Run from the repository root:
#   Rscript tests/reference/bayes/shared_prior_data.R
#
# Three data sets (tests/data/bayes/shared_prior_<case>.csv): "joint", COV rows with covariances between log hazards and
# coefficients, and a MEAN row; "block", COV rows without such covariances
# (the log hazards' prior and the coefficients' apart); "variances", a VAR
# and a MEAN row. In each the prior's term in the log posterior is
#   -log dnorm_5(theta; m, S) = (theta - m)' P (theta - m) / 2 + constant,
# P = solve(S), written here for the test, which forms the term at each
# draw of OUTPOST= and compares its changes with those of LogPost - LogLike.
# P is checked against a hand-written multivariate normal log density
# (the log determinant from the Cholesky factor) at three points, 1e-12.
#
# File (tests/data/bayes/shared_prior_data.csv): key,value rows through
# key_rows.R's put(): <case>:precision<5i+j>, <case>:mean<i>.
source("tests/reference/bayes/key_rows.R")
names <- c("Alpha1", "Alpha2", "Alpha3", "karno", "trt")
joint_S <- matrix(c(0.5,  0.1,  0.05, 0.002,  0.02,
                    0.1,  0.8, -0.1,  0.0,   -0.05,
                    0.05, -0.1, 0.6,  0.001,  0.0,
                    0.002, 0.0, 0.001, 1e-4,  0.0005,
                    0.02, -0.05, 0.0, 0.0005, 0.25), 5, byrow = TRUE)
block_S <- joint_S
block_S[1:3, 4:5] <- 0
block_S[4:5, 1:3] <- 0
means <- c(-2.7, -2.8, -3.0, -0.03, 0.1)
variances <- c(0.4, 0.9, 1.5, 4e-4, 0.3)

dmvn_log <- function(x, m, S) {
  R <- chol(S)
  z <- backsolve(R, x - m, transpose = TRUE)
  -0.5 * sum(z^2) - sum(log(diag(R))) - length(x) / 2 * log(2 * pi)
}
cov_rows <- function(S, lower_only) {
  sapply(seq_len(nrow(S)), function(i) {
    v <- S[i, ]
    cells <- ifelse(lower_only & seq_along(v) > i, "", sprintf("%.17g", v))
    paste(c("COV", names[i], cells), collapse = ",")
  })
}
header <- paste(c("_TYPE_", "_NAME_", names), collapse = ",")
mean_row <- paste(c("MEAN", "", sprintf("%.17g", means)), collapse = ",")
cases <- list(
  joint = list(S = joint_S, rows = c(header, mean_row, cov_rows(joint_S, FALSE))),
  # Lower triangles only, named rows in another order: the reader fills the
  # upper cells from the later rows.
  block = list(S = block_S, rows = c(header, mean_row, rev(cov_rows(block_S, TRUE)))),
  variances = list(S = diag(variances),
                   rows = c(header, mean_row, paste(c("VAR", "", sprintf("%.17g", variances)), collapse = ","))))
points <- rbind(c(-2.5, -2.9, -3.2, -0.02, 0.3), c(-3.1, -2.6, -2.7, -0.04, -0.2), means)
for (case in names(cases)) {
  S <- cases[[case]]$S
  P <- solve(S)
  for (k in 1:3) {
    x <- points[k, ]
    term <- 0.5 * sum((x - means) * (P %*% (x - means)))
    stopifnot(abs(-term - (dmvn_log(x, means, S) - dmvn_log(means, means, S))) < 1e-12)
  }
  writeLines(cases[[case]]$rows, file.path(out, paste0("shared_prior_", case, ".csv")))
  put(case, "precision", as.vector(t(P)))
  put(case, "mean", means)
}
write_rows("shared_prior_data.csv")
