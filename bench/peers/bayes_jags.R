# Peer of the Bayesian Cox analysis's speed goals: JAGS (Debian's jags and
# r-cran-rjags), a Gibbs sampler like the analysis's default, on the
# Breslow partial likelihood with independent normal priors of variance
# PRIOR_VAR (bayes_common.R says which data and what is printed):
#   Rscript bench/peers/bayes_jags.R FILE P [BURNIN] [DRAWS] [CHAINS]
# BURNIN and DRAWS default to the BAYES statement's NBI=2000 and NMC=10000;
# CHAINS (default 1) run as separate processes, CORES at a time (default
# all), since JAGS samples one chain on one thread.
#
# JAGS has no Cox likelihood: each event time's term enters through the
# "zeros trick", a Poisson observation 0 with mean
# phi_k = d_k log S_k - XS_k' beta >= 0, whose likelihood exp(-phi_k) is the
# term; the risk-set sums S_k are read off a chain of cumulative-sum nodes
# over the rows in decreasing time order. JAGS updates each coefficient by
# slice sampling; every update recomputes the n linear predictors.
source("bench/peers/bayes_common.R")
suppressMessages({
  library(rjags)
  library(parallel)
})
a <- bayes_args(2000L, 10000L)

model_code <- "
model {
  for (j in 1:p) { beta[j] ~ dnorm(0, prec) }
  for (i in 1:N) { w[i] <- exp(inprod(X[i, ], beta[])) }
  cs[1] <- w[1]
  for (i in 2:N) { cs[i] <- cs[i - 1] + w[i] }
  for (k in 1:K) {
    phi[k] <- d[k] * log(cs[last[k]]) - inprod(XS[k, ], beta[])
    zeros[k] ~ dpois(phi[k])
  }
}
"
draws <- NULL
run_seconds <- system.time({
  data <- breslow_data(a$file, a$p)
  jd <- list(N = data$N, p = data$p, K = data$K, X = data$X, XS = data$XS, last = data$last, d = data$d,
             prec = 1 / a$prior_var, zeros = rep(0, data$K))
  one_chain <- function(c) {
    m <- jags.model(textConnection(model_code), data = jd, n.chains = 1, quiet = TRUE,
                    inits = list(beta = rep(0, data$p), .RNG.name = "base::Mersenne-Twister", .RNG.seed = a$seed + c))
    update(m, a$burnin, progress.bar = "none")
    as.matrix(coda.samples(m, "beta", a$draws, progress.bar = "none")[[1]])
  }
  draws <- mclapply(seq_len(a$chains), one_chain, mc.cores = if (a$cores > 0) a$cores else a$chains)
})[["elapsed"]]
bayes_report("jags slice", a, data, draws, 0, run_seconds)
