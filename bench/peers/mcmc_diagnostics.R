# The peer of bench/mcmc_diagnostics_bench.cpp: coda's summaries and
# diagnostics of the same 4 chains of 10^6 draws for 20 parameters, one
# parameter at a time (an mcmc.list of its 4 chains):
#   Rscript bench/peers/mcmc_diagnostics.R
suppressMessages(library(coda))
primes <- c(2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71)
n <- 1e6
chain <- function(j, c) {
  a <- sqrt(primes[j]) - floor(sqrt(primes[j])); b <- c / 7
  u <- (1:n) * a + b
  as.numeric(stats::filter(qnorm(u - floor(u)), 0.5, method = "recursive"))
}
elapsed <- 0
for (j in seq_along(primes)) {
  chains <- mcmc.list(lapply(1:4, function(c) mcmc(chain(j, c))))
  elapsed <- elapsed + system.time({
    s <- summary(chains, quantiles = c(0.025, 0.25, 0.5, 0.75, 0.975))
    h <- lapply(chains, HPDinterval)
    a <- autocorr.diag(chains)
    e <- lapply(chains, effectiveSize)
    g <- geweke.diag(chains)
    hw <- heidel.diag(chains)
    rl <- raftery.diag(chains)
    gr <- gelman.diag(chains, autoburnin = FALSE)
  })[["elapsed"]]
}
cat(sprintf("coda, 4 chains x 20 parameters x 1e6 draws: %.1f s\n", elapsed))
