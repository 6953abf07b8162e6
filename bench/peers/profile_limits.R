# The profile-likelihood limits of every coefficient of R's coxph on the data
# of bench/profile_limits_bench.cpp (time, status, x1 .. x10; the CSV files
# that the benchmarks or tavro_bench_data ROWS write), Breslow, one thread,
# as tests/reference/inference/hazard_ratios.R finds them: for each
# coefficient, refits with it held by an offset and uniroot on
# 2 (l_hat - l_p) = qchisq(0.95, 1) at both ends. The time of the fit and of
# the limits excludes the read:
#   Rscript bench/peers/profile_limits.R FILE...
suppressMessages({
  library(survival)
  library(data.table)
})
setDTthreads(1)
for (file in commandArgs(trailingOnly = TRUE)) {
  d <- as.data.frame(fread(file))
  y <- Surv(d$time, d$status)
  X <- as.matrix(d[, paste0("x", 1:10)])
  q <- qchisq(0.95, 1)
  t_fit <- system.time(full <- coxph(y ~ X, ties = "breslow"))
  t_pl <- system.time({
    lhat <- full$loglik[2]
    b <- coef(full)
    se <- sqrt(diag(vcov(full)))
    for (j in 1:10) {
      g <- function(theta) {
        f <- coxph(y ~ X[, -j] + offset(theta * X[, j]), ties = "breslow")
        2 * (lhat - f$loglik[2]) - q
      }
      lo <- uniroot(g, c(b[j] - 3 * se[j], b[j]), tol = 1e-8)$root
      hi <- uniroot(g, c(b[j], b[j] + 3 * se[j]), tol = 1e-8)$root
    }
  })
  cat(sprintf("%s, n = %d: fit %.3f s CPU, profile limits of 10 coefficients %.3f s CPU\n", basename(file), nrow(d),
              t_fit[["user.self"]] + t_fit[["sys.self"]], t_pl[["user.self"]] + t_pl[["sys.self"]]))
}
