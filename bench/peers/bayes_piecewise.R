# Peers of the Bayesian piecewise-exponential analysis's speed goal (10^5
# rows, 10 intervals): Stan's NUTS and JAGS on the model in its Poisson
# form. Each row is split at the cuts c_1 < ... < c_{J-1} into one record
# per interval (c_{j-1}, c_j] that it reaches, with exposure
# e = min(t, c_j) - c_{j-1} and y = 1 when the row's event falls in that
# interval; then
#   y ~ Poisson(e exp(alpha_j + x' beta)),
# whose likelihood is the piecewise-exponential one (as the analysis's
# PIECEWISE=LOGHAZARD: alpha_j the log hazard of interval j) up to a
# constant. Priors flat, as the analysis's defaults without PRIOR= and
# COEFFPRIOR=.
#
# Data: tavro_cox_ROWS.csv (build/bin/tavro_bench_data ROWS; whole times
# 1 .. 2000, covariates x1 .. x10), the first P covariates. The cuts: the
# deciles of the event times plus 0.5, so that no time falls on a cut,
# printed for the matching program of the analysis:
#   bayes piecewise=loghazard(interval=(c_1 ... c_9)) ...
# After bench/peers/bayes_setup.sh, from the repository root:
#   Rscript bench/peers/bayes_piecewise.R FILE P stan|jags [WARMUP] [DRAWS] [CHAINS]
# WARMUP and DRAWS default to 1000 and 1000 (Stan) or 2000 and 10000 (JAGS);
# CHAINS (default 1) run at once. JAGS uses its glm module (block updates
# of the Poisson regression); it holds every split record as a node, so at
# 10^5 rows it needs some GB: run it at 10^4 first.
# The report: as bayes_frailty.R, over the coefficients and log hazards.
source("bench/peers/bayes_models_common.R")
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 3) stop("usage: FILE P stan|jags [WARMUP] [DRAWS] [CHAINS]")
file <- args[1]
p <- as.integer(args[2])
stan <- args[3] == "stan"
warmup <- if (length(args) > 3) as.integer(args[4]) else if (stan) 1000L else 2000L
draws <- if (length(args) > 4) as.integer(args[5]) else if (stan) 1000L else 10000L
chains <- if (length(args) > 5) as.integer(args[6]) else 1L
seed <- as.integer(Sys.getenv("SEED", "1"))
J <- 10L

# The split records of the Poisson form.
split_data <- function(file, p) {
  d <- fread(file)
  X <- as.matrix(d[, paste0("x", seq_len(p)), with = FALSE])
  cuts <- unname(quantile(d$time[d$status == 1], (1:(J - 1)) / J, type = 1)) + 0.5
  lo <- c(0, cuts)
  hi <- c(cuts, Inf)
  reach <- findInterval(d$time, cuts) + 1L  # interval holding each row's time
  r <- rep(seq_len(nrow(d)), reach)
  j <- sequence(reach)
  e <- pmin(d$time[r], hi[j]) - lo[j]
  y <- as.integer(d$status[r] == 1 & j == reach[r])
  list(N = nrow(d), p = p, J = J, S = length(r), X = X, r = r, j = j, off = log(e), y = y, cuts = cuts)
}

stan_code <- "
data {
  int<lower=1> N; int<lower=1> p; int<lower=1> J; int<lower=1> S;
  matrix[N, p] X; int<lower=1, upper=N> r[S]; int<lower=1, upper=J> j[S];
  vector[S] off; int<lower=0, upper=1> y[S];
}
parameters { vector[p] beta; vector[J] alpha; }
model {
  vector[N] xb = X * beta;
  target += poisson_log_lpmf(y | off + alpha[j] + xb[r]);
}
"
jags_code <- "
model {
  for (k in 1:p) { beta[k] ~ dnorm(0, 1e-12) }
  for (k in 1:J) { alpha[k] ~ dnorm(0, 1e-12) }
  for (s in 1:S) {
    log(mu[s]) <- off[s] + alpha[j[s]] + inprod(X[r[s], ], beta[])
    y[s] ~ dpois(mu[s])
  }
}
"

peer <- peer_model(stan, stan_code, "piecewise_poisson")
model <- peer$model
compile_seconds <- peer$compile_seconds
if (!stan) load.module("glm", quiet = TRUE)

draw_list <- NULL
run_seconds <- system.time({
  data <- split_data(file, p)
  if (stan) {
    # start at the exponential model's log hazard
    a0 <- log(sum(data$y) / sum(exp(data$off)))
    fit <- sampling(model, data = data[c("N", "p", "J", "S", "X", "r", "j", "off", "y")], chains = chains,
                    iter = warmup + draws, warmup = warmup, seed = seed, refresh = 0, cores = chains,
                    init = function() list(beta = rep(0, p), alpha = rep(a0, J)))
    draw_list <- stan_draws(fit, c("alpha", "beta"))
  } else {
    jd <- data[c("p", "J", "S", "X", "r", "j", "off", "y")]
    a0 <- log(sum(data$y) / sum(exp(data$off)))
    one_chain <- function(c) {
      m <- jags.model(textConnection(jags_code), data = jd, n.chains = 1, quiet = TRUE,
                      inits = list(beta = rep(0, p), alpha = rep(a0, J),
                                   .RNG.name = "base::Mersenne-Twister", .RNG.seed = seed + c))
      update(m, warmup, progress.bar = "none")
      as.matrix(coda.samples(m, c("alpha", "beta"), draws, progress.bar = "none")[[1]])
    }
    draw_list <- mclapply(seq_len(chains), one_chain, mc.cores = chains)
  }
})[["elapsed"]]

cat(sprintf("cuts: %s\n", paste(data$cuts, collapse = " ")))
ess_report(sprintf("%s piecewise: n=%d p=%d J=%d split records=%d warm-up=%d", if (stan) "stan NUTS" else "jags glm",
                   data$N, p, J, data$S, warmup), draw_list, run_seconds, compile_seconds)
