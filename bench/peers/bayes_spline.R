# Peer of the Bayesian spline-baseline (Royston-Parmar) analysis's speed
# goal (10^5 rows, 5 knots, p = 10): Stan's NUTS on the same likelihood,
#   l = sum over rows of status (eta - log t + log s'(log t)) - exp(eta),
#   eta = s(log t) + x' beta,  s(u) = sum_j gamma_j z_j(u),
# z the restricted cubic spline basis in log time with knots
# k_0 < ... < k_{K-1} (log scale): z_0 = 1, z_1 = u, and for j = 2 .. K-1
#   z_j = (u - k_{j-1})+^3 - l_j (u - k_0)+^3 - (1 - l_j) (u - k_{K-1})+^3,
#   l_j = (k_{K-1} - k_{j-1}) / (k_{K-1} - k_0),
# s' its derivative; a point with s' <= 0 at some event is refused. Flat
# priors, as the analysis's defaults. Starts at gamma_0 = log(events /
# total time), gamma_1 = 1, the rest 0, as the analysis's maximum-
# likelihood fit does.
#
# Data: tavro_cox_ROWS.csv (build/bin/tavro_bench_data ROWS), the first P
# covariates. The knots, as times, from the environment variable KNOTS
# (blank-separated; take them from the analysis's Knots table so that both
# fit the same model), else the 0, 25, 50, 75 and 100% points of the event
# times. After bench/peers/bayes_setup.sh, from the repository root:
#   KNOTS="..." Rscript bench/peers/bayes_spline.R FILE P [WARMUP] [DRAWS] [CHAINS]
# WARMUP and DRAWS default to 1000 and 1000; CHAINS (default 1) run at once.
# The report: as bayes_frailty.R, over the spline and regression
# coefficients.
source("bench/peers/bayes_models_common.R")
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 2) stop("usage: FILE P [WARMUP] [DRAWS] [CHAINS]")
file <- args[1]
p <- as.integer(args[2])
warmup <- if (length(args) > 2) as.integer(args[3]) else 1000L
draws <- if (length(args) > 3) as.integer(args[4]) else 1000L
chains <- if (length(args) > 4) as.integer(args[5]) else 1L
seed <- as.integer(Sys.getenv("SEED", "1"))

# Basis (value and derivative) at the log times u with log knots k.
spline_basis <- function(u, k) {
  K <- length(k)
  pos <- function(v) pmax(v, 0)
  Z <- cbind(1, u)
  D <- cbind(0, rep(1, length(u)))
  for (j in seq_len(K - 2) + 1) {
    l <- (k[K] - k[j]) / (k[K] - k[1])
    Z <- cbind(Z, pos(u - k[j])^3 - l * pos(u - k[1])^3 - (1 - l) * pos(u - k[K])^3)
    D <- cbind(D, 3 * (pos(u - k[j])^2 - l * pos(u - k[1])^2 - (1 - l) * pos(u - k[K])^2))
  }
  list(Z = Z, D = D)
}

spline_data <- function(file, p) {
  d <- fread(file)
  ev <- d$status == 1
  env <- Sys.getenv("KNOTS", "")
  knots <- if (nzchar(env)) as.numeric(strsplit(trimws(env), "[ ,]+")[[1]]) else
    unname(quantile(d$time[ev], c(0, 0.25, 0.5, 0.75, 1), type = 7))
  u <- log(d$time)
  b <- spline_basis(u, log(knots))
  list(N = nrow(d), p = p, K = length(knots), E = sum(ev), X = as.matrix(d[, paste0("x", seq_len(p)), with = FALSE]),
       Z = b$Z, De = b$D[ev, , drop = FALSE], ev = which(ev), logt_events = sum(u[ev]), knots = knots,
       g0 = log(sum(ev) / sum(d$time)))
}

# NUTS samples the coefficients of the QR-decomposed design [Z X] = Q R
# (theta* = R theta, Stan's usual reparameterisation): on the raw basis the
# spline coefficients are so correlated (the cubic terms reach some 400 at
# log 2000) that its trees run to their maximum depth.
stan_code <- "
data {
  int<lower=1> N; int<lower=1> p; int<lower=2> K; int<lower=1> E;
  matrix[N, K + p] Q; matrix[K + p, K + p] Rinv; matrix[E, K] De; int<lower=1, upper=N> ev[E];
  real logt_events;
}
parameters { vector[K + p] tstar; }
transformed parameters { vector[K + p] coef = Rinv * tstar; }
model {
  vector[N] eta = Q * tstar;
  vector[E] slope = De * coef[1:K];
  if (min(slope) <= 0) reject(\"non-increasing cumulative hazard\");
  target += sum(eta[ev]) - logt_events + sum(log(slope)) - sum(exp(eta));
}
"

cached <- cached_stan_model(stan_code, "royston_parmar_qr")

draw_list <- NULL
run_seconds <- system.time({
  data <- spline_data(file, p)
  g <- c(data$g0, 1, rep(0, data$K - 2), rep(0, p))
  qrd <- qr(cbind(data$Z, data$X))
  scale <- sqrt(data$N - 1)
  R <- qr.R(qrd) / scale
  sd <- list(N = data$N, p = p, K = data$K, E = data$E, Q = qr.Q(qrd) * scale, Rinv = solve(R), De = data$De,
             ev = data$ev, logt_events = data$logt_events)
  fit <- sampling(cached$model, data = sd, chains = chains, iter = warmup + draws, warmup = warmup, seed = seed,
                  refresh = 0, cores = chains, init = function() list(tstar = drop(R %*% g)))
  draw_list <- stan_draws(fit, "coef")
})[["elapsed"]]

cat(sprintf("knots: %s\n", paste(data$knots, collapse = " ")))
ess_report(sprintf("stan NUTS spline: n=%d p=%d K=%d warm-up=%d", data$N, p, data$K, warmup), draw_list, run_seconds,
           cached$compile_seconds)
