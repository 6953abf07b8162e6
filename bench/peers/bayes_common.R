# Shared by the peers of the Bayesian Cox benchmarks, bench/peers/bayes_stan.R
# and bench/peers/bayes_jags.R: the arguments, the data, the Breslow
# partial likelihood's summaries, and the report.
#
# Arguments: FILE P [BURNIN] [DRAWS] [CHAINS]. FILE is a CSV of time, status
# and covariates x1, x2, ...; the model uses x1 .. xP. The data sets of the
# speed goals (n = 10^4 and 10^5, p = 5 and 20) come from the project's
# generators: p = 5 from tavro_cox_ROWS.csv (build/bin/tavro_bench_data
# ROWS, ten covariates), p = 20 from tavro_p50_ROWS.csv
# (Rscript bench/peers/wide_data.R ROWS, fifty covariates); both have whole
# times 1 .. 2000 with large tie groups, which the Breslow likelihood takes
# as they are. Environment: PRIOR_VAR, the variance of the independent
# normal prior of each coefficient (default 1e6, the BAYES statement's
# NORMAL default); SEED (default 1); CORES, how many chains run at once
# (default: all of them).
#
# The Breslow log partial likelihood with the rows in decreasing time order:
#   sum_k [ XS_k' beta - d_k log( cumsum(exp(X beta))[last_k] ) ]
# over the distinct event times k, d_k events there, XS_k the sum of their
# covariate rows, last_k the number of rows with time >= t_k (the risk set
# is a leading block of rows).
#
# The report: the wall time of the whole run (reading the CSV, preparing
# the data, sampling; Stan's compilation, done once and cached, is shown
# apart), the smallest effective sample size over the coefficients, summed
# over the chains, by the rule the Bayesian analysis prints (ESS table:
# autocorrelations summed to the first negligible lag,
# tests/reference/mcmc/engine_diagnostics.R) and by coda's effectiveSize,
# their ratio (ESS per second), and how far the posterior means lie from
# coxph's Breslow estimates in standard errors (the peers sample the same
# posterior, so this is small). Run from the repository root.
suppressMessages({
  library(data.table)
  library(coda)
  library(survival)
})
source("tests/reference/mcmc/engine_diagnostics.R")

bayes_args <- function(burnin, draws) {
  a <- commandArgs(trailingOnly = TRUE)
  if (length(a) < 2) stop("usage: FILE P [BURNIN] [DRAWS] [CHAINS]")
  list(file = a[1], p = as.integer(a[2]),
       burnin = if (length(a) > 2) as.integer(a[3]) else burnin,
       draws = if (length(a) > 3) as.integer(a[4]) else draws,
       chains = if (length(a) > 4) as.integer(a[5]) else 1L,
       prior_var = as.numeric(Sys.getenv("PRIOR_VAR", "1e6")),
       seed = as.integer(Sys.getenv("SEED", "1")),
       cores = as.integer(Sys.getenv("CORES", "0")))
}

# The data of the Breslow likelihood, rows in decreasing time order.
breslow_data <- function(file, p) {
  d <- fread(file)
  X <- as.matrix(d[, paste0("x", seq_len(p)), with = FALSE])
  o <- order(-d$time)
  time <- d$time[o]
  status <- d$status[o]
  X <- X[o, , drop = FALSE]
  ev <- status == 1
  times <- sort(unique(time[ev]), decreasing = TRUE)
  k <- match(time[ev], times)
  list(N = nrow(X), p = p, X = X, K = length(times),
       last = findInterval(-times, -time, left.open = FALSE),
       d = as.vector(tabulate(k, length(times))),
       XS = rowsum(X[ev, , drop = FALSE], k, reorder = TRUE),
       time = time, status = status)
}

# draws: a list of chains, each a matrix of draws (rows) by coefficients.
bayes_report <- function(peer, a, data, draws, compile_seconds, run_seconds) {
  ess <- Reduce(`+`, lapply(draws, function(m) apply(m, 2, function(x) ess_engine(x, min(500, nrow(m) - 1)))))
  ess_coda <- effectiveSize(mcmc.list(lapply(draws, mcmc)))
  fit <- coxph(Surv(data$time, data$status) ~ data$X, ties = "breslow")
  pm <- colMeans(do.call(rbind, draws))
  off <- max(abs(pm - coef(fit)) / sqrt(diag(vcov(fit))))
  cat(sprintf("%s: n=%d p=%d chains=%d burn-in=%d draws=%d | compile %.1f s | run %.1f s | min ESS %.0f (coda %.0f) | ESS/s %.2f | means vs coxph %.3f SE\n",
              peer, data$N, data$p, length(draws), a$burnin, a$draws, compile_seconds, run_seconds,
              min(ess), min(ess_coda), min(ess) / run_seconds, off))
}
