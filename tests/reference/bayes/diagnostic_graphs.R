# Reference values of the chain statistics that the trace, autocorrelation
# and density graphs of BAYES PLOTS= draw.
# The chain: 600 draws of a stationary AR(1) series (phi 0.8, seed 20261216)
# with a skewed marginal (x + 0.3 x^2), so that the autocorrelations decay
# slowly and the density is not symmetric.
# Autocorrelations: coda's autocorr() at lags 0 to 50 (the mean over the
# chain, the lag-k sum over n - k products divided by n, over the variance
# with divisor n).
# Density: Gaussian kernel with Silverman's rule (R's bw.nrd0:
# 0.9 min(sd, IQR / 1.34) n^(-1/5), quantiles of type 7), evaluated at the
# 512 points that density() uses (cut = 3: min - 3h to max + 3h). Both the
# exact kernel sum, mean(dnorm((x0 - x_i) / h)) / h, and density()'s binned
# values are written: the graph computes the exact sum.
# Run from the repository root:
#   Rscript tests/reference/bayes/diagnostic_graphs.R
# Output: tests/data/bayes/diagnostic_chain.csv (draw),
# tests/data/bayes/diagnostic_autocorr.csv (lag, acf),
# tests/data/bayes/diagnostic_density.csv (every eighth point and the last:
# point from 0, x, exact, binned) and
# tests/data/bayes/diagnostic_bandwidth.csv (key, value).
suppressMessages(library(coda))
set.seed(20261216)
n <- 600
z <- numeric(n)
z[1] <- rnorm(1)
for (t in 2:n) z[t] <- 0.8 * z[t - 1] + sqrt(1 - 0.64) * rnorm(1)
x <- z + 0.3 * z^2
x <- signif(x, 15)
dir.create("tests/data/bayes", showWarnings = FALSE)
write.csv(data.frame(draw = sprintf("%.15g", x)), "tests/data/bayes/diagnostic_chain.csv", row.names = FALSE, quote = FALSE)
ac <- as.vector(autocorr(mcmc(x), lags = 0:50))
write.csv(data.frame(lag = 0:50, acf = sprintf("%.17g", ac)), "tests/data/bayes/diagnostic_autocorr.csv",
          row.names = FALSE, quote = FALSE)
h <- bw.nrd0(x)
d <- density(x, bw = h, kernel = "gaussian", n = 512, cut = 3)
exact <- sapply(d$x, function(x0) mean(dnorm((x0 - x) / h)) / h)
keep <- c(seq(1, 512, by = 8), 512)
write.csv(data.frame(point = keep - 1, x = sprintf("%.17g", d$x[keep]), exact = sprintf("%.17g", exact[keep]),
                     binned = sprintf("%.17g", d$y[keep])),
          "tests/data/bayes/diagnostic_density.csv", row.names = FALSE, quote = FALSE)
write.csv(data.frame(key = c("bandwidth", "max_binned_error"),
                     value = sprintf("%.17g", c(h, max(abs(exact - d$y))))),
          "tests/data/bayes/diagnostic_bandwidth.csv", row.names = FALSE, quote = FALSE)
