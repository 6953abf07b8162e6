# Peers of the Bayesian shared-frailty Cox analysis's speed goal (10^3
# clusters, 10^5 rows): Stan's NUTS and JAGS on the same posterior as the
# analysis with its default priors (flat coefficients, the improper 1/theta
# prior of the gamma frailty's variance theta, theta >= 1e-8), Breslow
# partial likelihood with the cluster's log frailty u_k added to each row's
# linear predictor, exp(u_k) ~ Gamma(1/theta, 1/theta).
# (tests/reference/frailty/bayes_frailty_nuts.R writes the model out.) With
# some 100 rows a cluster the data pin each frailty down, so the frailties
# are sampled as they are (centred), not scaled by sqrt(theta) as in the
# reference runs on small clusters.
#
# The data are those of the frailty fit's benchmark (bench/frailty_bench.cpp),
# written by bench/peers/frailty.R:
#   Rscript bench/peers/frailty.R 1000 100000 $TAVRO_BENCH_DIR/frailty_1000_100000.csv SPARSE_ONLY
# then, after bench/peers/bayes_setup.sh, from the repository root:
#   Rscript bench/peers/bayes_frailty.R FILE stan|jags [WARMUP] [DRAWS] [CHAINS]
# WARMUP and DRAWS default to 1000 and 1000 (Stan) or 2000 and 10000 (JAGS,
# the BAYES statement's NBI= and NMC=); CHAINS (default 1) run at once.
# Ours on the same file: bench/bayes_frailty_step.sh BUILD FILE.
#
# The report: wall time of the run (reading the CSV, preparing the data,
# sampling; Stan's compilation, done once and cached, is apart), the
# smallest effective sample size over the coefficients and theta (the
# analysis's ESS rule and coda's), ESS per second, and the posterior means
# of the coefficients and theta.
#
# JAGS: the frailties enter as w_k ~ dgamma(1/theta, 1/theta) with
# theta = exp(lt), lt ~ dunif(log 1e-8, 3) (the 1/theta prior, bounded
# above), and the partial likelihood through the zeros trick (see
# bayes_jags.R). Every update of one frailty recomputes the risk-set sums of
# all rows, so JAGS is O(q n) per sweep: run it at a reduced size
# (bench/peers/frailty.R 100 10000 ...).
source("bench/peers/bayes_models_common.R")
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 2) stop("usage: FILE stan|jags [WARMUP] [DRAWS] [CHAINS]")
file <- args[1]
engine <- args[2]
stan <- engine == "stan"
warmup <- if (length(args) > 2) as.integer(args[3]) else if (stan) 1000L else 2000L
draws <- if (length(args) > 3) as.integer(args[4]) else if (stan) 1000L else 10000L
chains <- if (length(args) > 4) as.integer(args[5]) else 1L
seed <- as.integer(Sys.getenv("SEED", "1"))
theta_min <- 1e-8

frailty_data <- function(file) {
  d <- fread(file)
  d <- d[order(-d$time), ]
  lv <- sort(unique(d$id))
  cl <- match(d$id, lv)
  X <- as.matrix(d[, c("x1", "x2")])
  ev <- d$status == 1
  times <- sort(unique(d$time[ev]), decreasing = TRUE)
  k <- match(d$time[ev], times)
  list(N = nrow(d), p = ncol(X), q = length(lv), K = length(times), X = X, cl = cl,
       xs = colSums(X[ev, , drop = FALSE]), ev = as.vector(tabulate(cl[ev], length(lv))),
       last = findInterval(-times, -d$time), d = as.vector(tabulate(k, length(times))),
       XS = rowsum(X[ev, , drop = FALSE], k, reorder = TRUE), evk = k, evcl = cl[ev])
}

stan_code <- "
data {
  int<lower=1> N; int<lower=1> p; int<lower=1> q; int<lower=1> K;
  matrix[N, p] X; int<lower=1, upper=q> cl[N];
  vector[p] xs; vector[q] ev;
  int<lower=1, upper=N> last[K]; vector[K] d;
  real log_theta_min;
}
parameters {
  vector[p] beta;
  vector[q] u;
  real<lower=log_theta_min> log_theta;
}
transformed parameters {
  real<lower=0> theta = exp(log_theta);
}
model {
  real r = 1 / theta;
  vector[N] cs = cumulative_sum(exp(X * beta + u[cl]));
  target += dot_product(xs, beta) + dot_product(ev, u) - dot_product(d, log(cs[last]));
  // the 1/theta prior and the Jacobian of theta = exp(log_theta) cancel
  target += r * (sum(u) - sum(exp(u))) + q * (r * log(r) - lgamma(r));
}
"

jags_code <- "
model {
  for (j in 1:p) { beta[j] ~ dnorm(0, 1e-12) }
  lt ~ dunif(ltmin, 3)
  theta <- exp(lt)
  for (k in 1:q) {
    w[k] ~ dgamma(1 / theta, 1 / theta)
    u[k] <- log(w[k])
  }
  for (i in 1:N) { e[i] <- exp(inprod(X[i, ], beta[]) + u[cl[i]]) }
  cs[1] <- e[1]
  for (i in 2:N) { cs[i] <- cs[i - 1] + e[i] }
  for (k in 1:K) {
    phi[k] <- d[k] * log(cs[last[k]]) - inprod(XS[k, ], beta[]) - inprod(EC[k, ], u[])
    zeros[k] ~ dpois(phi[k])
  }
}
"

peer <- peer_model(stan, stan_code, "frailty_bench")
model <- peer$model
compile_seconds <- peer$compile_seconds

draw_list <- NULL
run_seconds <- system.time({
  data <- frailty_data(file)
  if (stan) {
    sd <- data[c("N", "p", "q", "K", "X", "cl", "xs", "ev", "last", "d")]
    sd$log_theta_min <- log(theta_min)
    fit <- sampling(model, data = sd, chains = chains, iter = warmup + draws, warmup = warmup, seed = seed,
                    init = function() list(beta = rep(0, data$p), u = rep(0, data$q), log_theta = 0),
                    refresh = 0, cores = chains, pars = c("beta", "theta"))
    draw_list <- stan_draws(fit, c("beta", "theta"))
  } else {
    # EC[k, j]: events of cluster j at the k-th event time (their frailties' sum)
    EC <- matrix(0, data$K, data$q)
    for (r in seq_along(data$evk)) EC[data$evk[r], data$evcl[r]] <- EC[data$evk[r], data$evcl[r]] + 1
    jd <- list(N = data$N, p = data$p, q = data$q, K = data$K, X = data$X, cl = data$cl, XS = data$XS, EC = EC,
               last = data$last, d = data$d, ltmin = log(theta_min), zeros = rep(0, data$K))
    one_chain <- function(c) {
      m <- jags.model(textConnection(jags_code), data = jd, n.chains = 1, quiet = TRUE,
                      inits = list(beta = rep(0, data$p), w = rep(1, data$q), lt = 0,
                                   .RNG.name = "base::Mersenne-Twister", .RNG.seed = seed + c))
      update(m, warmup, progress.bar = "none")
      as.matrix(coda.samples(m, c("beta", "theta"), draws, progress.bar = "none")[[1]])
    }
    draw_list <- mclapply(seq_len(chains), one_chain, mc.cores = chains)
  }
})[["elapsed"]]

ess_report(sprintf("%s frailty: n=%d q=%d warm-up=%d", if (stan) "stan NUTS" else "jags", data$N, data$q, warmup),
           draw_list, run_seconds, compile_seconds)
