# The Efron fit of a data set whose first tie group has a frequency of 1e11,
# written to tests/data/likelihood/efron_huge_group.csv. No package counts
# 1e11 denominator terms; the group's sums are closed forms instead: with
# D_k = S0 - (k/d) T0 (k = 0 .. d-1) and c = d S0 / T0,
#   sum_k 1/D_k       = (d/T0) (digamma(c + 1) - digamma(c - d + 1))
#   sum_k 1/D_k^2     = (d/T0)^2 (trigamma(c - d + 1) - trigamma(c + 1))
#   sum_k log D_k     = d log(T0/d) + lgamma(c + 1) - lgamma(c - d + 1)
# where c - d + 1 = 1 + d R / T0, R the risk of those at risk that do not
# fail, summed apart (well conditioned: the polygamma differences do not
# cancel here). The score is
#   U = sum f x - sum_groups [d T1/T0 + (S1 - S0 T1/T0) sum_k 1/D_k],
# with S1 - S0 T1/T0 = (R1 T0 - R T1) / T0 formed from the survivors' sums.
# The estimate solves U = 0; its information is -dU/dbeta (numDeriv), the
# log likelihood sum f x beta - sum_k log D_k.
# Run from the repository root:
#   Rscript tests/reference/likelihood/efron_huge_group.R
library(numDeriv)
out <- "tests/data/likelihood"
dir.create(out, showWarnings = FALSE, recursive = TRUE)

d <- data.frame(t = c(1, 1, 2, 2, 3, 3, 4), status = c(1, 1, 1, 0, 1, 1, 0),
                x = c(0, 1, 1, 0, 0, 1, 1), f = c(1e11, 3, 1, 2, 1, 2, 1))
write.csv(transform(d, f = sprintf("%.0f", f)), file.path(out, "efron_huge_group_data.csv"), row.names = FALSE,
          quote = FALSE)

group_terms <- function(beta) {
  ll <- sum(d$f * d$status * d$x * beta)
  score <- sum(d$f * d$status * d$x)
  for (t in sort(unique(d$t[d$status == 1]))) {
    risk <- d$t >= t
    fail <- risk & d$t == t & d$status == 1
    surv <- risk & !fail
    e <- d$f * exp(d$x * beta)
    T0 <- sum(e[fail]); T1 <- sum(e[fail] * d$x[fail])
    R <- sum(e[surv]); R1 <- sum(e[surv] * d$x[surv])
    S0 <- T0 + R
    n <- sum(d$f[fail])
    if (n > 100) {
      c0 <- 1 + n * R / T0  # c - n + 1
      cc <- c0 + n - 1
      inv <- (n / T0) * (digamma(cc + 1) - digamma(c0))
      logsum <- n * log(T0 / n) + lgamma(cc + 1) - lgamma(c0)
    } else {
      k <- 0:(n - 1)
      D <- S0 - k / n * T0
      inv <- sum(1 / D)
      logsum <- sum(log(D))
    }
    ll <- ll - logsum
    score <- score - (n * T1 / T0 + (R1 * T0 - R * T1) / T0 * inv)
  }
  c(ll = ll, score = score)
}

score <- function(beta) group_terms(beta)[["score"]]
beta <- uniroot(score, c(-5, 5), tol = 1e-15)$root
info <- -grad(score, beta)
res <- data.frame(beta = beta, se = sqrt(1 / info), m2ll = -2 * group_terms(beta)[["ll"]])
res[] <- lapply(res, function(v) sprintf("%.17g", v))
write.csv(res, file.path(out, "efron_huge_group.csv"), row.names = FALSE, quote = FALSE)
print(res)
