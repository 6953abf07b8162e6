# The spline coefficients' own prior data set (SPLINE(PRIOR=NORMAL(INPUT=))
# naming a data set other than COEFFPRIOR='s) on the default two-knot
# spline baseline of tests/data/spline/lung.csv (Gamma1 .. Gamma3):
#   tests/data/spline/spline_prior_cov.csv  COV rows by _NAME_ (lower
#                                           triangles, the later rows
#                                           first) and a MEAN row.
# With COEFFPRIOR= left flat, the prior's term in the log posterior is
#   -log dnorm_3(gamma; m, S) = (gamma - m)' P (gamma - m) / 2 + constant,
# P = solve(S), written here (key,value rows cov:precision<3i+j> and
# cov:mean<i> in tests/data/spline/spline_prior_data.csv); the test forms
# it at each OUTPOST= draw and compares its changes with those of LogPost -
# LogLike. P is checked against a hand-written multivariate normal log
# density (log determinant from the Cholesky factor) at two points, 1e-12.
# Run from the repository's root: Rscript tests/reference/spline/spline_prior_data.R
S <- matrix(c(4, 1, 0.5,
              1, 2, 0.3,
              0.5, 0.3, 1), 3, byrow = TRUE)
m <- c(-8, 1.2, 0.1)
P <- solve(S)
dmvn_log <- function(x) {
  R <- chol(S)
  z <- backsolve(R, x - m, transpose = TRUE)
  -0.5 * sum(z^2) - sum(log(diag(R))) - 1.5 * log(2 * pi)
}
for (x in list(c(-7, 1, 0), c(-9.5, 1.6, 0.4))) {
  stopifnot(abs(0.5 * sum((x - m) * (P %*% (x - m))) + dmvn_log(x) - dmvn_log(m)) < 1e-12)
}
names <- paste0("Gamma", 1:3)
rows <- c(paste(c("_TYPE_", "_NAME_", names), collapse = ","),
          paste(c("MEAN", "", sprintf("%.17g", m)), collapse = ","))
for (i in 3:1) rows <- c(rows, paste(c("COV", names[i], sprintf("%.17g", S[i, 1:i]), rep("", 3 - i)), collapse = ","))
writeLines(rows, "tests/data/spline/spline_prior_cov.csv")
fmt <- function(v) sprintf("%.17g", v)
out <- data.frame(key = c(sprintf("cov:precision%d", 0:8), sprintf("cov:mean%d", 0:2)), value = fmt(c(as.vector(t(P)), m)))
write.csv(out, "tests/data/spline/spline_prior_data.csv", row.names = FALSE, quote = FALSE)
