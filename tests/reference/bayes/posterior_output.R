# Reference tables of the posterior output on a committed sample, written to
# tests/data/bayes/posterior_output/. Run from the repository root:
#   Rscript tests/reference/bayes/posterior_output.R
#
# The sample: three chains of three parameters (AR(1) chains of known means,
# NBI=1000, NMC=1000, THIN=1), laid out as an OUTPOST= data set with every
# chain kept (Chain, Iteration, the parameters, LogLike, LogPost). The
# draws are written with ten significant digits and read back, so that R
# and the tests summarise the same numbers. LogLike is a known function of
# the draws (loglik below), so that the fit statistics can be checked.
#
# The printed tables follow the definitions of posterior_functions.R; where
# those are coda's (mean and SD as coda's summary; HPD intervals as
# HPDinterval, (1 - alpha) n being whole here; autocorrelations as
# autocorr.diag; Gelman-Rubin as gelman.diag), coda's own values are written
# beside them (coda_*.csv) and the tests check both. Where the definitions
# differ (percentile definition 5, covariance divisor n, the engine's ESS,
# MCSE and spectral density at zero), posterior_functions.R says how.
source("tests/reference/bayes/posterior_functions.R")

out <- "tests/data/bayes/posterior_output"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
save <- function(df, name) {
  df[] <- lapply(df, function(v) if (is.numeric(v)) sprintf("%.17g", v) else v)
  write.csv(df, file.path(out, name), row.names = FALSE, quote = FALSE, na = "NA")
}

nbi <- 1000
nmc <- 1000
set.seed(20260705)
ar1 <- function(n, phi, mu, sd) {
  x <- numeric(n)
  x[1] <- rnorm(1) / sqrt(1 - phi^2)
  for (t in 2:n) x[t] <- phi * x[t - 1] + rnorm(1)
  mu + sd * sqrt(1 - phi^2) * x
}
centre <- c(age = 0.02, trt = -0.3, karno = -0.03)
spread <- c(age = 0.01, trt = 0.2, karno = 0.005)
loglik <- function(theta) -100 - 0.5 * sum(((theta - centre) / spread)^2)
chains <- do.call(rbind, lapply(1:3, function(ch) {
  d <- data.frame(Chain = ch, Iteration = nbi + seq_len(nmc),
                  age = ar1(nmc, 0.5, 0.02 + 0.002 * (ch - 2), 0.01),
                  trt = ar1(nmc, 0.9, -0.3, 0.2),
                  karno = rnorm(nmc, -0.03, 0.005))
  d[, 3:5] <- lapply(d[, 3:5], function(v) as.numeric(sprintf("%.8g", v)))
  d$LogLike <- apply(d[, 3:5], 1, loglik)
  d$LogPost <- d$LogLike - 3
  d
}))
chains$LogLike <- as.numeric(sprintf("%.12g", chains$LogLike))
chains$LogPost <- as.numeric(sprintf("%.12g", chains$LogPost))
write.csv(chains, file.path(out, "sample.csv"), row.names = FALSE, quote = FALSE)
s <- read_outpost(file.path(out, "sample.csv"))

percents <- c(0.025, 0.25, 0.5, 0.75, 0.975)
alphas <- c(0.05, 0.1)
lags <- c(1, 5, 10, 50)
tables <- posterior_tables(s, percents = percents, alphas = alphas, lags = lags, nbi = nbi, nmc = nmc)
for (name in c("PostSumInt", "PostSummaries", "PostIntervals", "AutoCorr", "Geweke", "Raftery", "Heidelberger",
               "ESS", "MCSE")) save(tables[[name]], paste0(name, ".csv"))
# Raftery-Lewis at QUANTILE=0.1 ACCURACY=0.025, for which the chains are long
# enough (at the defaults they are not: Raftery.csv holds only NMin).
first <- s$params[s$first, , drop = FALSE]
save(do.call(rbind, lapply(colnames(first), function(v)
  data.frame(Parameter = v, t(raftery_part(first[, v], q = 0.1, r = 0.025))))), "Raftery_q10.csv")
# Gelman-Rubin as the Gibbs sampler feeds it (the second halves of the
# chains) and as the random-walk sampler does (the whole chains).
save(tables$Gelman, "Gelman_half.csv")
P <- colnames(s$params)
save(do.call(rbind, lapply(P, function(v) {
  g <- gelman_part(lapply(1:3, function(ch) s$params[s$chain == ch, v]))
  data.frame(Parameter = v, Estimate = g[["Estimate"]], UpperBound = g[["UpperBound"]])
})), "Gelman_full.csv")
matrix_frame <- function(m) data.frame(Parameter = rownames(m), m, check.names = FALSE)
save(matrix_frame(tables$Cov), "Cov.csv")
save(matrix_frame(tables$Corr), "Corr.csv")

# coda's values where the definitions are coda's.
coda <- coda_tables(s, alphas = alphas, lags = lags, nbi = nbi, nmc = nmc)
st <- coda$summary$statistics
save(data.frame(Parameter = P, Mean = st[, "Mean"], StdDev = st[, "SD"]), "coda_summary.csv")
save(do.call(rbind, lapply(seq_along(alphas), function(k) {
  h <- coda$hpd[[k]]
  data.frame(Parameter = rownames(h), Alpha = alphas[k], HPDLower = h[, "lower"], HPDUpper = h[, "upper"])
})), "coda_hpd.csv")
ac <- coda$autocorr
save(data.frame(Parameter = P, setNames(as.data.frame(t(ac)), paste0("Lag_", lags)), check.names = FALSE),
     "coda_autocorr.csv")
save(data.frame(Parameter = P, Estimate = coda$gelman$psrf[, 1], UpperBound = coda$gelman$psrf[, 2]),
     "coda_gelman_half.csv")
ml_full <- mcmc.list(lapply(1:3, function(ch) mcmc(s$params[s$chain == ch, , drop = FALSE])))
gf <- gelman.diag(ml_full, transform = FALSE, autoburnin = FALSE, multivariate = FALSE)$psrf
save(data.frame(Parameter = P, Estimate = gf[, 1], UpperBound = gf[, 2]), "coda_gelman_full.csv")

# DIC and pD of the first chain, the log likelihood known at every point.
fs <- bayes_fit_statistics(s, loglik)
save(data.frame(Criterion = names(fs), Value = unname(fs)), "fit_statistics.csv")
