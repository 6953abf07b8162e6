# Shared by the peers of the Bayesian frailty, piecewise and spline
# benchmarks (bayes_frailty.R, bayes_piecewise.R, bayes_spline.R) and by
# bayes_outpost_ess.R: the libraries, Stan's compiled-model cache and the
# effective-sample-size report. Run from the repository root.
suppressMessages({
  library(data.table)
  library(coda)
})
source("tests/reference/mcmc/engine_diagnostics.R")

# The compiled Stan model of that name, from the cache that
# bench/peers/bayes_setup.sh's library sits beside ($TAVRO_R_LIB/../stan),
# compiled and cached when absent: list(model, compile_seconds).
cached_stan_model <- function(code, name) {
  lib <- Sys.getenv("TAVRO_R_LIB", file.path(Sys.getenv("HOME"), ".cache/tavro-bench/Rlib"))
  if (!dir.exists(file.path(lib, "BH", "include", "boost"))) stop("run bench/peers/bayes_setup.sh first")
  .libPaths(c(lib, .libPaths()))
  suppressMessages(library(rstan))
  cache <- file.path(dirname(lib), "stan")
  dir.create(cache, showWarnings = FALSE, recursive = TRUE)
  rds <- file.path(cache, paste0(name, ".rds"))
  if (file.exists(rds)) return(list(model = readRDS(rds), compile_seconds = 0))
  seconds <- system.time(model <- stan_model(model_code = code, model_name = name))[["elapsed"]]
  saveRDS(model, rds)
  list(model = model, compile_seconds = seconds)
}

# The draws of a Stan fit's parameters pars, one matrix a chain.
stan_draws <- function(fit, pars) {
  arr <- as.array(fit, pars = pars)
  lapply(seq_len(dim(arr)[2]), function(c) matrix(arr[, c, ], ncol = dim(arr)[3], dimnames = list(NULL, dimnames(arr)[[3]])))
}

# One line: the smallest effective sample size over the columns of the
# draws (one matrix a chain; summed over the chains) by the analysis's rule
# (autocorrelations summed to the first negligible lag) and by coda's
# effectiveSize, ESS per second of run time, and the posterior means. On
# runs of a few hundred NUTS draws, whose lag-1 autocorrelations can be
# strongly negative, the first rule can sum to nonsense (below 0): read
# coda's figure there.
ess_report <- function(label, draws, run_seconds, compile_seconds = 0) {
  ess <- Reduce(`+`, lapply(draws, function(m) apply(m, 2, function(x) ess_engine(x, min(500, nrow(m) - 1)))))
  ess_coda <- effectiveSize(mcmc.list(lapply(draws, mcmc)))
  cat(sprintf("%s | %d chains x %d draws | compile %.1f s | run %.1f s | min ESS %.0f (column %d; coda %.0f) | ESS/s %.3f\n",
              label, length(draws), nrow(draws[[1]]), compile_seconds, run_seconds, min(ess), which.min(ess),
              min(ess_coda), min(ess) / run_seconds))
  cat("means:", sprintf("%.4f", colMeans(do.call(rbind, draws))), "\n")
}

# The Stan model (cached_stan_model) when stan, else JAGS's libraries
# loaded and a null model: list(model, compile_seconds).
peer_model <- function(stan, code, name) {
  if (stan) return(cached_stan_model(code, name))
  suppressMessages({
    library(rjags)
    library(parallel)
  })
  list(model = NULL, compile_seconds = 0)
}
