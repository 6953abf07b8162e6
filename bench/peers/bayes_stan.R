# Peer of the Bayesian Cox analysis's speed goals: Stan's NUTS sampler
# (Debian's r-cran-rstan) on the Breslow partial likelihood with
# independent normal priors of variance PRIOR_VAR (bayes_common.R says
# which data and what is printed). After bench/peers/bayes_setup.sh:
#   Rscript bench/peers/bayes_stan.R FILE P [WARMUP] [DRAWS] [CHAINS]
# WARMUP and DRAWS default to Stan's 1000 and 1000 per chain; CHAINS (default
# 1) run in parallel, CORES at a time (default all). The compiled model is
# cached in $TAVRO_R_LIB/../stan (the library bayes_setup.sh made, whose BH
# copy points rstan at the system's Boost headers); its compilation time is
# printed apart from the run, and the run's CPU seconds on a line of their
# own.
lib <- Sys.getenv("TAVRO_R_LIB", file.path(Sys.getenv("HOME"), ".cache/tavro-bench/Rlib"))
if (!dir.exists(file.path(lib, "BH", "include", "boost"))) stop("run bench/peers/bayes_setup.sh first")
.libPaths(c(lib, .libPaths()))
source("bench/peers/bayes_common.R")
suppressMessages(library(rstan))
a <- bayes_args(1000L, 1000L)

model_code <- "
data {
  int<lower=1> N; int<lower=1> p; int<lower=1> K;
  matrix[N, p] X; matrix[K, p] XS; int<lower=1, upper=N> last[K]; vector[K] d;
  real<lower=0> prior_sd;
}
parameters { vector[p] beta; }
model {
  vector[N] cs = cumulative_sum(exp(X * beta));
  beta ~ normal(0, prior_sd);
  target += sum(XS * beta) - dot_product(d, log(cs[last]));
}
"
cache <- file.path(dirname(lib), "stan")
dir.create(cache, showWarnings = FALSE, recursive = TRUE)
rds <- file.path(cache, "cox_breslow.rds")
compile_seconds <- 0
if (file.exists(rds)) {
  model <- readRDS(rds)
} else {
  compile_seconds <- system.time(model <- stan_model(model_code = model_code, model_name = "cox_breslow"))[["elapsed"]]
  saveRDS(model, rds)
}

draws <- NULL
run_times <- system.time({
  data <- breslow_data(a$file, a$p)
  sd <- list(N = data$N, p = data$p, K = data$K, X = data$X, XS = data$XS, last = data$last, d = data$d,
             prior_sd = sqrt(a$prior_var))
  fit <- sampling(model, data = sd, chains = a$chains, iter = a$burnin + a$draws,
                  warmup = a$burnin, seed = a$seed, init = 0, refresh = 0,
                  cores = if (a$cores > 0) a$cores else a$chains)
  arr <- as.array(fit, pars = "beta")
  draws <- lapply(seq_len(dim(arr)[2]), function(c) matrix(arr[, c, ], ncol = dim(arr)[3]))
})
run_seconds <- run_times[["elapsed"]]
bayes_report("stan NUTS", a, data, draws, compile_seconds, run_seconds)
# The run's CPU seconds, this process's and its chains' processes' (CORES > 1).
cat(sprintf("stan cpu: %.2f s\n", sum(run_times[c("user.self", "sys.self", "user.child", "sys.child")], na.rm = TRUE)))
