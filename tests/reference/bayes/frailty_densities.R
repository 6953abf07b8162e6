# Reference values of the frailty sampler's log densities, written to
# tests/data/bayes/frailty_densities.csv. Run from the repository root:
#   Rscript tests/reference/bayes/frailty_densities.R
#
# u are the log frailties of q = 4 clusters, theta the dispersion.
# GAMMA: w = exp(u) ~ Gamma(shape 1/theta, rate 1/theta); the density of u is
#   dgamma(exp(u)) * exp(u) (the Jacobian of w = exp(u)).
# LOGNORMAL: u ~ N(0, theta); the terms free of theta and u (-q/2 log 2 pi)
#   are left out of the sampler's form and taken off here.
# The dispersion priors up to their constants:
#   improper 1/theta:        -log theta
#   IG(a, b):                dgamma(1/theta, a, rate b) less the constant, i.e.
#                            -(a + 1) log theta - b / theta
#   Gamma(a, rate b):        (a - 1) log theta - b theta
out <- "tests/data/bayes"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
u <- c(-0.7, 0.15, 1.3, -0.2)
q <- length(u)
rows <- list()
for (theta in c(0.05, 0.4, 1, 2.5)) {
  w <- exp(u)
  gam <- sum(dgamma(w, shape = 1 / theta, rate = 1 / theta, log = TRUE) + u)
  logn <- sum(dnorm(u, 0, sqrt(theta), log = TRUE)) + q / 2 * log(2 * pi)
  a <- 2.001; b <- 0.001
  ig <- dgamma(1 / theta, shape = a, rate = b, log = TRUE) - 2 * log(theta) -
        (a * log(b) - lgamma(a))
  ga <- dgamma(theta, shape = 1e-4, rate = 1e-4, log = TRUE) - (1e-4 * log(1e-4) - lgamma(1e-4))
  rows[[length(rows) + 1]] <- data.frame(theta = theta, gamma = gam, lognormal = logn,
                                         improper = -log(theta), igamma = ig, gammaprior = ga)
}
df <- do.call(rbind, rows)
df[] <- lapply(df, function(v) sprintf("%.17g", v))
write.csv(df, file.path(out, "frailty_densities.csv"), row.names = FALSE, quote = FALSE)
