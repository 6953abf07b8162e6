# Effective sample sizes of chains that barely move: the engine's estimate
# (the autocorrelations summed up to the first lag that falls below
# min(0.01, 2 standard errors), ess_engine of engine_diagnostics.R), the
# chain's runs of equal draws (1 + the steps at which it moves), and, for
# comparison only, coda's effectiveSize (spectral density at zero of an AR
# fit), which the engine does not compute. Run from the repository root:
#   Rscript tests/reference/mcmc/stuck_chains.R
# Output: tests/data/mcmc/stuck_chains.csv (17 significant digits).
#
# The chains, each of 5000 draws of the values 1.5 and 1.75 (exact in
# binary), are given by their run lengths, the first run at 1.5:
#   constant    one run
#   late_jump   4994 then 6 (a random walk that moved once near its end)
#   mid_jump    2500 then 2500
#   flips       100 runs of 50 (a chain that moves every 50 steps)
source("tests/reference/mcmc/engine_diagnostics.R")
library(coda)
chain <- function(lengths) rep(rep_len(c(1.5, 1.75), length(lengths)), lengths)
chains <- list(constant = 5000, late_jump = c(4994, 6), mid_jump = c(2500, 2500), flips = rep(50, 100))
rows <- lapply(names(chains), function(name) {
  x <- chain(chains[[name]])
  runs <- 1 + sum(diff(x) != 0)
  # The engine's estimate; a constant chain has 1 by definition.
  estimate <- if (runs == 1) 1 else ess_engine(x)
  data.frame(chain = name, n = length(x), runs = runs, estimate = estimate,
             coda = unname(effectiveSize(mcmc(x))))
})
out <- do.call(rbind, rows)
print(out)
out[c("estimate", "coda")] <- lapply(out[c("estimate", "coda")], function(v) sprintf("%.17g", v))
write.csv(out, "tests/data/mcmc/stuck_chains.csv", row.names = FALSE, quote = FALSE)
