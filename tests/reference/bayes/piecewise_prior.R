# Reference log densities of the baseline priors of the piecewise model,
# written to tests/data/bayes/piecewise_prior.csv. Run from the repository
# root:  Rscript tests/reference/bayes/piecewise_prior.R
# Each row: a prior kind and the change of its log density between two
# points b1 and b2 (the prior's normalising constant cancels).
out <- "tests/data/bayes"
b1 <- c(0.02, 0.05, 0.03)
b2 <- c(0.04, 0.01, 0.06)
a <- c(1.5, 2, 0.7); r <- c(30, 50, 10)
s1 <- 2.5; s2 <- 40
ar <- function(b, shape, rate) {
  sum(dgamma(b[1], shape[1], rate[1], log = TRUE),
      dgamma(b[-1], shape[-1], rate[-1] / b[-length(b)], log = TRUE))
}
S <- matrix(c(2, 0.3, 0.1, 0.3, 1, -0.2, 0.1, -0.2, 1.5), 3)
m <- c(-3, -4, -3.5)
mvn <- function(b, mu) -0.5 * drop(t(b - mu) %*% solve(S) %*% (b - mu))
l1 <- log(b1); l2 <- log(b2)
d <- data.frame(
  kind = c(0, 1, 3, 5, 6, 11, 12, 13, 14, 15),
  change = c(
    -sum(log(b2)) + sum(log(b1)),
    sum(dgamma(b2, s1, s2, log = TRUE)) - sum(dgamma(b1, s1, s2, log = TRUE)),
    sum(dgamma(b2, a, r, log = TRUE)) - sum(dgamma(b1, a, r, log = TRUE)),
    ar(b2, a, r) - ar(b1, a, r),
    ar(b2, rep(s1, 3), rep(s2, 3)) - ar(b1, rep(s1, 3), rep(s2, 3)),
    sum(dnorm(l2, 0, sqrt(1 / s2), log = TRUE)) - sum(dnorm(l1, 0, sqrt(1 / s2), log = TRUE)),
    sum(dnorm(l2, 0, sqrt(1 / r), log = TRUE)) - sum(dnorm(l1, 0, sqrt(1 / r), log = TRUE)),
    mvn(l2, 0) - mvn(l1, 0),
    mvn(l2, m) - mvn(l1, m),
    sum(dnorm(l2, m, sqrt(1 / r), log = TRUE)) - sum(dnorm(l1, m, sqrt(1 / r), log = TRUE))))
d$change <- sprintf("%.17g", d$change)
write.csv(d, file.path(out, "piecewise_prior.csv"), row.names = FALSE, quote = FALSE)
# The lower Cholesky factor of S, packed by rows, for the test.
L <- t(chol(S))
cat(sprintf("%.17g", L[lower.tri(L, diag = TRUE)][order(row(L)[lower.tri(L, diag = TRUE)], col(L)[lower.tri(L, diag = TRUE)])]), sep = ", ")
cat("\n")
