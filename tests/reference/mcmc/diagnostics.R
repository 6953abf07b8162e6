# Reference values of the posterior summaries and convergence diagnostics,
# computed with R's coda package on committed chains; written to
# tests/data/mcmc/*.csv. Run from the repository root:
#   Rscript tests/reference/mcmc/diagnostics.R
#
# The chains are generated here, written with ten significant digits, and
# read back, so that R and the tests summarise exactly the same numbers.
#
# Where coda's procedure and the engine's differ (coda's Geweke and
# Heidelberger-Welch diagnostics take the spectral density from an AR fit,
# spectrum0.ar; the engine uses the gamma-GLM periodogram fit of
# coda::spectrum0), the diagnostic is computed from coda's own building
# blocks (spectrum0, quantiles, the Cramer-von Mises series), with the
# engine's segment boundaries and bridge statistic, by the functions of
# engine_diagnostics.R.
out <- "tests/data/mcmc"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
save <- function(df, name) {
  df[] <- lapply(df, function(v) if (is.numeric(v)) sprintf("%.17g", v) else v)
  write.csv(df, file.path(out, name), row.names = FALSE, quote = FALSE)
}
source("tests/reference/mcmc/engine_diagnostics.R")

# ---------------------------------------------------------------- chains
set.seed(20261213)
n <- 1000
ar1 <- function(n, phi, mu = 0) {
  x <- numeric(n); x[1] <- rnorm(1) / sqrt(1 - phi^2)
  for (t in 2:n) x[t] <- phi * x[t - 1] + rnorm(1)
  x + mu
}
chains <- data.frame(a1 = ar1(n, 0.6), a2 = ar1(n, 0.6), a3 = ar1(n, 0.6),
                     a4 = ar1(n, 0.6, 0.15), wn = rnorm(n, 3, 2),
                     ar95 = ar1(n, 0.95, 10), anti = ar1(n, -0.5, 1),
                     gam = rgamma(n, 2.5, 1))
chains[] <- lapply(chains, function(v) sprintf("%.10g", v))
write.csv(chains, file.path(out, "chains.csv"), row.names = FALSE, quote = FALSE)
chains <- read.csv(file.path(out, "chains.csv"))

# ---------------------------------------------------------------- single chains
single <- c("a1", "wn", "ar95", "anti", "gam")
rows <- list()
for (name in single) {
  x <- chains[[name]]
  mc <- mcmc(x)
  q <- quantile(x, c(0.025, 0.25, 0.5, 0.75, 0.975), type = 2)
  hpd95 <- HPDinterval(mc, 0.95); hpd50 <- HPDinterval(mc, 0.5)
  ac <- autocorr.diag(mc, lags = c(1, 2, 10, 25, 50))
  g <- geweke_engine(x)
  hw <- heidel_engine(x)
  r1 <- raftery.diag(mc, q = 0.1, r = 0.025, s = 0.95)$resmatrix
  r2 <- raftery.diag(mc, q = 0.5, r = 0.05, s = 0.95)$resmatrix
  ess <- ess_engine(x)
  rows[[name]] <- data.frame(
    chain = name, mean = mean(x), sd = sd(x),
    p025 = q[1], p25 = q[2], p50 = q[3], p75 = q[4], p975 = q[5],
    hpd95lo = hpd95[1], hpd95hi = hpd95[2], hpd50lo = hpd50[1], hpd50hi = hpd50[2],
    ac1 = ac[1], ac2 = ac[2], ac10 = ac[3], ac25 = ac[4], ac50 = ac[5],
    spectrum0 = sp0(x), spectrum0_coda = sp0_coda(x),
    geweke_z = g[["z"]], geweke_p = g[["p"]],
    hw_stest = hw[["stest"]], hw_discarded = hw[["discarded"]], hw_cvm = hw[["cvm"]],
    hw_cvmp = hw[["cvmp"]], hw_htest = hw[["htest"]], hw_mean = hw[["mean"]],
    hw_halfwidth = hw[["halfwidth"]], hw_relhw = hw[["relhw"]],
    rl1_burn = r1[1, "M"], rl1_total = r1[1, "N"], rl1_min = r1[1, "Nmin"], rl1_dep = r1[1, "I"],
    rl2_burn = r2[1, "M"], rl2_total = r2[1, "N"], rl2_min = r2[1, "Nmin"], rl2_dep = r2[1, "I"],
    ess = ess, coda_ess = effectiveSize(mc)[[1]], mcse = sd(x) / sqrt(ess))
}
save(do.call(rbind, rows), "summaries.csv")

# ---------------------------------------------------------------- Gelman-Rubin
gr <- function(cols, conf = 0.95) {
  g <- gelman.diag(mcmc.list(lapply(cols, function(c) mcmc(chains[[c]]))), confidence = conf,
                   transform = FALSE, autoburnin = FALSE, multivariate = FALSE)$psrf
  c(estimate = unname(g[1, 1]), upper = unname(g[1, 2]))
}
g4 <- gr(c("a1", "a2", "a3", "a4")); g2 <- gr(c("a1", "a2")); g3 <- gr(c("a1", "a2", "a4"), 0.9)
save(data.frame(set = c("a1a2a3a4", "a1a2", "a1a2a4"), alpha = c(0.05, 0.05, 0.1),
                estimate = c(g4[["estimate"]], g2[["estimate"]], g3[["estimate"]]),
                upper = c(g4[["upper"]], g2[["upper"]], g3[["upper"]])), "gelman.csv")

# ---------------------------------------------------------------- spectrum0 by length
# Lengths on both sides of the batching threshold, one (199) prime above 23.
lens <- c(8, 9, 50, 128, 199, 200, 201, 210, 1000)
sp <- sapply(lens, function(m) sp0(chains$a1[1:m]))
spc <- sapply(lens, function(m) sp0_coda(chains$a1[1:m]))
save(data.frame(n = lens, spectrum0 = sp, spectrum0_coda = spc), "spectrum0.csv")

# ---------------------------------------------------------------- Cramer-von Mises, K_1/4
xs <- c(0.01, 0.02, 0.05, 0.1, 0.2, 0.3, 0.34730, 0.46136, 0.5, 0.74346, 1, 1.5, 2, 3)
save(data.frame(x = xs, cdf = sapply(xs, pcvm)), "cramer_von_mises.csv")
ks <- c(1e-6, 1e-3, 0.01, 0.1, 0.5, 0.999999, 1, 1.000001, 2, 3.5, 4.999999, 5, 5.000001, 10, 50, 200, 700)
save(data.frame(x = ks, k = besselK(ks, 0.25), kscaled = besselK(ks, 0.25, expon.scaled = TRUE)), "bessel_k14.csv")

# ---------------------------------------------------------------- correlation analysis
# R's acf and pacf (Durbin-Levinson on the sample autocorrelations), the
# Ljung-Box test with 2 fitted parameters, and the inverse autocorrelations
# of the Yule-Walker autoregression of order 10.
ca <- do.call(rbind, lapply(c("a1", "anti"), function(name) {
  x <- chains[[name]][1:200]
  L <- 10
  rho <- acf(x, lag.max = L, plot = FALSE, demean = TRUE)$acf[-1]
  pac <- pacf(x, lag.max = L, plot = FALSE, demean = TRUE)$acf
  phi <- ar.yw(x, aic = FALSE, order.max = L, demean = TRUE)$ar
  a <- c(1, -phi)
  iacf <- sapply(1:L, function(k) sum(a[1:(L + 1 - k)] * a[(1 + k):(L + 1)]) / sum(a^2))
  lb <- t(sapply(1:L, function(k) {
    b <- Box.test(x, lag = k, type = "Ljung-Box", fitdf = if (k > 2) 2 else 0)
    c(b$statistic, if (k > 2) b$p.value else NA)
  }))
  data.frame(chain = name, lag = 1:L, acf = rho, pacf = pac, iacf = iacf, q = lb[, 1], p = lb[, 2])
}))
save(ca, "correlation_analysis.csv")
