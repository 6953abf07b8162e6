# References for the Bayesian shared-frailty Cox model on rats (rx, male,
# cluster litter; 300 rows, 100 litters) and kidney (age, female, cluster
# id; 76 rows, 38 patients), Breslow ties, GAMMA and LOGNORMAL frailties;
# and on ln20 (x1, x2, cluster cl; 100 rows, 20 clusters of 5, 60 events,
# simulated with a lognormal frailty of variance 0.5), GAMMA and LOGNORMAL,
# and survival's bladder (rx, number, cluster id; 340 rows, 85 patients,
# 112 recurrences, the stop times of its four rows a patient as the time,
# rx 1 for thiotepa; written to tests/data/frailty/bladder.csv here),
# LOGNORMAL.
#
# 1. The classical fits of R's survival package, coxph(... + frailty(...)):
#    gamma by R's default method (EM on the gamma marginal likelihood),
#    gaussian by REML; the coefficients, their standard errors and theta.
#    Written to tests/data/frailty/bayes_classical.csv
#    (case, parameter, estimate, se; theta's se empty where R gives none).
#
# 2. A long run of Stan's NUTS on the Bayesian model with the analysis's
#    default priors:
#      log posterior = l(beta, u) + F(u, theta) + G(theta) (+ constants)
#    l the Breslow log partial likelihood with the frailty u_k of a row's
#    cluster added to its linear predictor:
#      sum over events of eta_i - sum over event times t of
#          d_t log sum_{j in R(t)} exp(eta_j),   eta = X beta + u[cluster];
#    F the frailties' log density on the log scale:
#      GAMMA (w_k = exp(u_k) ~ Gamma(shape 1/theta, rate 1/theta)):
#          sum_k (1/theta)(u_k - exp(u_k)) + q ((1/theta) log(1/theta) - lgamma(1/theta)),
#      LOGNORMAL (u_k ~ N(0, theta)): -(q log theta + sum u_k^2 / theta) / 2;
#    G(theta) = -log theta, the improper 1/theta prior (the default without
#    DISPERSIONPRIOR=), on theta >= 1e-8, the sampler's lower bound of
#    theta; the coefficients' prior is flat (the default without
#    COEFFPRIOR=).
#    Stan samples (beta, z, log theta) with u = sqrt(theta) z, an exact
#    change of variables (Jacobian (q/2) log theta, plus log theta for theta
#    itself, which cancels the prior's -log theta): without it the region of
#    small theta, where the frailties shrink to 0, is a funnel NUTS cannot
#    enter. With the improper prior the data decide how far the posterior
#    of theta reaches towards its lower bound (the likelihood is flat there,
#    the prior flat in log theta), so these runs, not a normal
#    approximation, are the reference of theta's mean and SD.
#    Written to tests/data/frailty/bayes_nuts.csv (case, parameter, mean,
#    sd, mcse, ess, q05, q50, q95): posterior means and SDs over all kept
#    draws, the MCSE sd / sqrt(ess) with ess coda's effectiveSize summed
#    over the chains, and the 5%, 50% and 95% points; the row "Theta<0.001"
#    is the indicator of theta below 0.001 (its mean the posterior
#    probability).
#
# After bench/peers/bayes_setup.sh; run from this folder:
#   Rscript bayes_frailty_nuts.R [CHAINS] [DRAWS] [CORES] [CASES]
# CASES, a comma-separated list of the cases below, redoes only those: the
# other cases' rows of the two files are kept.
# (default 4 chains of 1000 warm-up and 20000 kept draws, 4 at a time; on a
# loaded machine a chain took some 9 minutes of one core on rats with GAMMA
# frailties, 3 on rats with LOGNORMAL ones, 1 to 2 on kidney).
lib <- Sys.getenv("TAVRO_R_LIB", file.path(Sys.getenv("HOME"), ".cache/tavro-bench/Rlib"))
if (!dir.exists(file.path(lib, "BH", "include", "boost"))) stop("run bench/peers/bayes_setup.sh first")
.libPaths(c(lib, .libPaths()))
suppressMessages({
  library(survival)
  library(coda)
  library(rstan)
})
out <- "../../data/frailty"
a <- commandArgs(trailingOnly = TRUE)
chains <- if (length(a) > 0) as.integer(a[1]) else 4L
draws <- if (length(a) > 1) as.integer(a[2]) else 20000L
cores <- if (length(a) > 2) as.integer(a[3]) else 4L
only <- if (length(a) > 3) strsplit(a[4], ",")[[1]] else NULL
warmup <- 1000L
theta_min <- 1e-8

rats <- read.csv(file.path(out, "rats.csv"))
kidney <- read.csv(file.path(out, "kidney.csv"))
ln20 <- read.csv(file.path(out, "ln20.csv"))
bladder <- data.frame(id = survival::bladder$id, time = survival::bladder$stop, status = survival::bladder$event,
                      rx = survival::bladder$rx - 1L, number = survival::bladder$number)
write.csv(bladder, file.path(out, "bladder.csv"), row.names = FALSE, quote = FALSE)
cases <- list(
  rats_gamma = list(d = rats, x = c("rx", "male"), cl = "litter", dist = "gamma"),
  rats_lognormal = list(d = rats, x = c("rx", "male"), cl = "litter", dist = "gaussian"),
  kidney_gamma = list(d = kidney, x = c("age", "female"), cl = "id", dist = "gamma"),
  kidney_lognormal = list(d = kidney, x = c("age", "female"), cl = "id", dist = "gaussian"),
  ln20_gamma = list(d = ln20, x = c("x1", "x2"), cl = "cl", dist = "gamma"),
  ln20_lognormal = list(d = ln20, x = c("x1", "x2"), cl = "cl", dist = "gaussian"),
  bladder_lognormal = list(d = bladder, x = c("rx", "number"), cl = "id", dist = "gaussian"))
if (!is.null(only)) {
  stopifnot(all(only %in% names(cases)))
  cases <- cases[only]
}

# Writes the rows of the cases run into file, keeping the other cases' rows
# of the file when only some cases are run.
write_rows <- function(rows, file) {
  path <- file.path(out, file)
  if (!is.null(only) && file.exists(path)) {
    kept <- read.csv(path, colClasses = "character")
    rows <- rbind(kept[!(kept$case %in% only), ], rows)
  }
  write.csv(rows, path, row.names = FALSE, quote = FALSE)
}

num <- function(v) ifelse(is.na(v), "", sprintf("%.10g", v))

# 1. Classical fits.
classical <- data.frame()
for (name in names(cases)) {
  k <- cases[[name]]
  d <- k$d
  d$cl <- d[[k$cl]]
  f <- as.formula(paste("Surv(time, status) ~", paste(k$x, collapse = " + "),
                        "+ frailty(cl, distribution = '", k$dist, "')", sep = ""))
  fit <- coxph(f, data = d, ties = "breslow")
  p <- length(k$x)
  theta <- fit$history[[1]]$theta
  # R's gaussian frailty reports no standard error of theta; the gamma one
  # neither. Both are left empty.
  classical <- rbind(classical,
                     data.frame(case = name, parameter = c(k$x, "Theta"),
                                estimate = num(c(coef(fit)[1:p], theta)),
                                se = num(c(sqrt(diag(fit$var))[1:p], NA))))
}
write_rows(classical, "bayes_classical.csv")
print(classical)

# 2. NUTS.
model_code <- "
data {
  int<lower=1> N; int<lower=1> p; int<lower=1> q; int<lower=1> K;
  matrix[N, p] X; int<lower=1, upper=q> cl[N];
  vector[p] xs; vector[q] ev;
  int<lower=1, upper=N> last[K]; vector[K] d;
  int<lower=1, upper=2> dist;
  real log_theta_min;
}
parameters {
  vector[p] beta;
  vector[q] z;
  real<lower=log_theta_min> log_theta;
}
transformed parameters {
  real<lower=0> theta = exp(log_theta);
  vector[q] u = sqrt(theta) * z;
}
model {
  vector[N] cs = cumulative_sum(exp(X * beta + u[cl]));
  target += dot_product(xs, beta) + dot_product(ev, u) - dot_product(d, log(cs[last]));
  if (dist == 1) {
    // r (u - e^u) summed, plus q (r log r - lgamma(r)), with the terms of
    // size r taken out of both: -r (e^u - 1 - u) and q (r log r - r -
    // lgamma(r)); for large r by Stirling's series. Written directly, the
    // two parts are some q r apart and their gradients cancel to noise as
    // theta nears its lower bound.
    real r = 1 / theta;
    real c;
    if (r > 10) {
      c = 0.5 * log(r) - 0.5 * log(2 * pi()) - (1 / (12 * r) - 1 / (360 * r^3) + 1 / (1260 * r^5));
    } else {
      c = r * log(r) - r - lgamma(r);
    }
    target += -r * sum(expm1(u) - u) + q * c;
  } else {
    target += -0.5 * (q * log_theta + dot_self(u) / theta);
  }
  // Jacobians of u = sqrt(theta) z and theta = exp(log_theta), and the
  // improper prior -log(theta).
  target += 0.5 * q * log_theta + log_theta - log_theta;
}
"
cache <- file.path(dirname(lib), "stan")
dir.create(cache, showWarnings = FALSE, recursive = TRUE)
rds <- file.path(cache, "frailty_breslow.rds")
if (file.exists(rds)) model <- readRDS(rds) else {
  model <- stan_model(model_code = model_code, model_name = "frailty_breslow")
  saveRDS(model, rds)
}

stan_data <- function(k) {
  d <- k$d
  o <- order(-d$time)
  d <- d[o, ]
  lv <- sort(unique(d[[k$cl]]))
  cl <- match(d[[k$cl]], lv)
  X <- as.matrix(d[, k$x])
  ev <- d$status == 1
  times <- sort(unique(d$time[ev]), decreasing = TRUE)
  list(N = nrow(d), p = ncol(X), q = length(lv), K = length(times), X = X, cl = cl,
       xs = colSums(X[ev, , drop = FALSE]), ev = as.vector(tabulate(cl[ev], length(lv))),
       last = findInterval(-times, -d$time),
       d = as.vector(tabulate(match(d$time[ev], times), length(times))),
       dist = if (k$dist == "gamma") 1L else 2L, log_theta_min = log(theta_min))
}

abind_small <- function(a) {
  d <- dim(a)
  out <- array(0, c(d[1], d[2], d[3] + 1))
  out[, , 1:d[3]] <- a
  out[, , d[3] + 1] <- as.numeric(a[, , d[3]] < 0.001)
  out
}

nuts <- data.frame()
for (name in names(cases)) {
  k <- cases[[name]]
  sd <- stan_data(k)
  seconds <- system.time(
    fit <- sampling(model, data = sd, chains = chains, iter = warmup + draws, warmup = warmup,
                    seed = 20261216, refresh = 0, cores = cores,
                    control = list(adapt_delta = 0.99)))[["elapsed"]]
  arr <- as.array(fit, pars = c("beta", "theta"))
  # the indicator of theta below 0.001: its mean is the posterior mass near
  # the lower bound, the part of the posterior a sampler finds hardest
  arr <- abind_small(arr)
  labels <- c(k$x, "Theta", "Theta<0.001")
  chain_list <- mcmc.list(lapply(seq_len(dim(arr)[2]), function(c) mcmc(matrix(arr[, c, ], ncol = dim(arr)[3]))))
  all <- do.call(rbind, chain_list)
  ess <- effectiveSize(chain_list)
  s <- apply(all, 2, sd)
  qs <- apply(all, 2, quantile, c(0.05, 0.5, 0.95))
  sp <- get_sampler_params(fit, inc_warmup = FALSE)
  divergent <- sum(sapply(sp, function(m) sum(m[, "divergent__"])))
  rhat <- summary(fit, pars = c("beta", "theta"))$summary[, "Rhat"]
  cat(sprintf("%s: %d chains x %d draws, %.0f s (wall, %d at a time), divergent %d, max Rhat %.4f, min ESS %.0f\n",
              name, chains, draws, seconds, cores, divergent, max(rhat), min(ess)))
  nuts <- rbind(nuts, data.frame(case = name, parameter = labels, mean = num(colMeans(all)), sd = num(s),
                                 mcse = num(s / sqrt(ess)), ess = sprintf("%.0f", ess),
                                 q05 = num(qs[1, ]), q50 = num(qs[2, ]), q95 = num(qs[3, ])))
}
write_rows(nuts, "bayes_nuts.csv")
print(nuts)
