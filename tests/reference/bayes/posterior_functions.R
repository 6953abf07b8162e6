# What the Bayesian analysis prints about a posterior sample, as R functions
# on an OUTPOST= data set, for the reference scripts of the Bayesian tests:
# a script runs a step with a fixed seed, reads its OUTPOST= CSV with
# read_outpost() and commits what posterior_tables(), bayes_fit_statistics()
# and hazard_ratio_table() give, beside coda's own values (coda_tables()).
# Source from the repository root:
#   source("tests/reference/bayes/posterior_functions.R")
# posterior_functions_test.R checks every function on synthetic chains with
# known properties and against coda; run it after changing this file.
#
# The sample (OUTPOST=): an optional leading Chain column, Iteration, the
# sampled parameters, LogLike, LogPost, then optional nEval_ columns. The
# tables summarise the first chain (the first drawCount rows); the
# Gelman-Rubin diagnostic uses every chain.
#
# Definitions, and where they differ from coda's:
#   mean, SD        mean and the SD with divisor n - 1, as coda's summary.
#   percentiles     percentile definition 5 (the empirical distribution
#                   function with averaging: m = p n, j = floor(m); the mean
#                   of x_(j) and x_(j+1) when m is whole, else x_(j+1)),
#                   which is R's quantile type 2; coda's summary uses type
#                   7. The equal-tail interval at alpha is the pair of
#                   percentiles at alpha/2 and 1 - alpha/2 by the same rule.
#   HPD             the shortest window x_(j) .. x_(j+m) of the sorted draws
#                   with m = floor((1 - alpha) n + 0.5), the earliest of equal
#                   widths: coda's HPDinterval, except that coda rounds
#                   (1 - alpha) n half to even.
#   covariance      posterior covariance and correlation with divisor n
#                   (R's cov uses n - 1).
#   autocorrelation R's acf (mean-centred, divisor n), as coda's
#                   autocorr.diag; default lags 1, 5, 10, 50.
#   ESS             n / (1 + 2 sum rho_k), the sum stopping before the first
#                   lag k <= min(500, n - 1) whose |rho_k| is below
#                   min(0.01, 2 Bartlett standard errors); coda's
#                   effectiveSize is n var / spectrum0.ar (an AR spectrum).
#                   CorrTime = n / ESS, Efficiency = ESS / n.
#   MCSE            SD / sqrt(ESS) (coda's "Time-series SE" is
#                   sqrt(spectrum0.ar / n)); Ratio = MCSE / SD.
#   Geweke          first 10% against last 50% of the chain, segment ends
#                   floor(0.1 n + 0.5) and floor(0.5 n + 0.5); the variance of
#                   each segment's mean from coda's spectrum0 (the gamma GLM on
#                   the periodogram, fitted to convergence); coda's geweke.diag
#                   uses spectrum0.ar and window()'s segment ends.
#   Heidelberger    coda's procedure (starts at 0, 10, ..., 40% of the
#                   chain, Cramer-von Mises test of the bridge, half-width
#                   test) with the spectral density of spectrum0 instead of
#                   spectrum0.ar; the bridge at every start is scaled by the
#                   density of the second half of the whole chain.
#   Raftery-Lewis   the quantile estimate at (n + 1) q (R's type 6; coda uses
#                   type 7), the thinning search on triples, the first-order
#                   transitions from the triples (coda counts all pairs, one
#                   more), burn-in ceil(k x) and ceil(k y) (coda: ceil(x) k).
#   Gelman-Rubin    coda's gelman.diag (transform = FALSE, autoburnin = FALSE,
#                   the degrees-of-freedom corrected estimate and the upper
#                   limit at 1 - alpha/2) on the draws of each chain after
#                   iteration NBI + floor(NMC / 2): the sampler accumulates
#                   the second halves of its chains only.
#   DIC, pD         Dbar = -2 mean(LogLike) over the first chain, D(mean) =
#                   -2 loglik(posterior mean of the coefficients), DIC =
#                   2 Dbar - D(mean), pD = Dbar - D(mean) (Spiegelhalter et
#                   al.'s pD; coda has none, and rjags' dic.samples uses
#                   another).
#   hazard ratio    exp(L'beta) for every draw of the first chain, summarised
#                   as N, Mean, StdDev, the percentiles, the equal-tail and
#                   the HPD interval of the ratio itself.
source("tests/reference/mcmc/engine_diagnostics.R")

# The sample as a list: params (the draws, one column a parameter), iteration,
# loglike, logpost, chain (1 when there is no Chain column), and first (the
# rows of the first chain).
read_outpost <- function(path) {
  d <- read.csv(path, check.names = FALSE)
  nm <- names(d)
  it <- match("Iteration", nm)
  ll <- match("LogLike", nm)
  chain <- if ("Chain" %in% nm) d$Chain else rep(1, nrow(d))
  list(params = as.matrix(d[, (it + 1):(ll - 1), drop = FALSE]), iteration = d$Iteration,
       loglike = d$LogLike, logpost = d$LogPost, chain = chain, first = chain == chain[1])
}

# Percentile definition 5 at the levels p of the draws x.
percentile_def5 <- function(x, p) {
  x <- sort(x)
  n <- length(x)
  eps <- min(1e-6, 1.110223024625157e-13 * n)
  vapply(p, function(q) {
    m <- q * n
    j <- floor(m + eps)
    g <- m - j
    lo <- max(min(j, n) - 1, 0) + 1
    hi <- max(min(j + 1, n) - 1, 0) + 1
    if (g <= eps) (x[lo] + x[hi]) / 2 else x[hi]
  }, 1)
}

# The percentile columns' names: "P" and the percentage, "." made "_".
percent_names <- function(p) paste0("P", gsub(".", "_", sprintf("%.15g", 100 * p), fixed = TRUE))

hpd_part <- function(x, alpha) {
  x <- sort(x)
  n <- length(x)
  m <- floor((1 - alpha) * n + 0.5)
  g <- max(n - m, 1)
  j <- 0:(g - 1)
  width <- x[n - g + j + 1] - x[j + 1]
  k <- which.min(width)
  c(lower = x[k], upper = x[n - g + k])
}

ess_part <- function(x) ess_engine(x, if (length(x) > 500) 500 else length(x) - 1)

raftery_part <- function(x, q = 0.025, r = 0.005, s = 0.95, eps = 0.001) {
  n <- length(x)
  u <- qnorm((s + 1) / 2)
  nmin <- ceiling(q * (1 - q) * u^2 / r^2)
  na <- c(NBurn = NA, NTotal = NA, NMin = nmin, DepFactor = NA)
  if (n < nmin) return(na)
  xs <- sort(x)
  D <- (n + 1) * q
  k <- floor(D)
  f <- D - k
  value <- if (k >= n - 1) xs[n] else if (k == 0) xs[1] else (1 - f) * xs[k] + f * xs[k + 1]
  z <- as.integer(x <= value)
  counts <- function(y) {
    m <- length(y)
    tab <- array(0, c(2, 2, 2))
    if (m > 2) {
      t3 <- table(factor(y[1:(m - 2)], 0:1), factor(y[2:(m - 1)], 0:1), factor(y[3:m], 0:1))
      tab[] <- as.numeric(t3)
    }
    tab
  }
  thin <- 0
  repeat {
    thin <- thin + 1
    m <- floor(n / thin)
    y <- z[seq(1, by = thin, length.out = m)]
    tab <- counts(y)
    g2 <- 0
    for (a in 1:2) for (b in 1:2) for (c in 1:2) if (tab[a, b, c] > 0) {
      g2 <- g2 + tab[a, b, c] * log(tab[a, b, c] * sum(tab[, b, ]) / (sum(tab[a, b, ]) * sum(tab[, b, c])))
    }
    g2 <- 2 * g2
    crit <- suppressWarnings(g2 - 2 * log(m - 2))
    if (m < 2 || is.nan(crit) || !(crit > 0)) break
  }
  t2 <- apply(tab, c(1, 2), sum)
  den <- function(v) if (v == 0) 1e-8 else v
  a <- t2[1, 2] / den(t2[1, 1] + t2[1, 2])
  b <- t2[2, 1] / den(t2[2, 1] + t2[2, 2])
  if (a <= 1.110223024625157e-16 && b <= 1.110223024625157e-16) return(na)
  M <- ceiling(thin * log(eps * (a + b) / max(a, b)) / log(abs(1 - a - b)))
  N <- ceiling(thin * a * b * (2 - a - b) / (a + b)^3 * u^2 / r^2)
  c(NBurn = M, NTotal = M + N, NMin = nmin, DepFactor = (M + N) / nmin)
}

# Gelman-Rubin from the per-chain sums and sums of squares of the n
# accumulated draws (the formulas the sampler's summary applies).
gelman_part <- function(chains, alpha = 0.05) {
  n <- length(chains[[1]])
  m <- length(chains)
  xb <- vapply(chains, sum, 1) / n
  s2 <- (vapply(chains, function(v) sum(v^2), 1) - n * xb^2) / (n - 1)
  xbar <- mean(xb)
  B <- n / (m - 1) * sum((xbar - xb)^2)
  W <- mean(s2)
  V <- (n - 1) / n * W + (m + 1) / (m * n) * B
  var_s <- sum((s2 - W)^2) / (m - 1)
  cov_s_x2 <- sum((xb^2 - mean(xb^2)) * (s2 - W)) / (m - 1)
  cov_s_x <- sum((s2 - W) * (xb - xbar)) / (m - 1)
  varV <- ((n - 1) / n)^2 * var_s / m + ((m + 1) / (m * n))^2 * 2 * B^2 / (m - 1) +
    2 * (m + 1) * (n - 1) / (m^2 * n) * (cov_s_x2 - 2 * xbar * cov_s_x)
  dfv <- 2 * V^2 / varV
  cc <- (dfv + 3) / (dfv + 1)
  q <- qf(1 - alpha / 2, m - 1, 2 * W^2 / (var_s / m))
  c(Estimate = sqrt(V / W * cc), UpperBound = sqrt(((n - 1) / n + q * (m + 1) / (m * n) * B / W) * cc))
}

# The draws that the sampler accumulates for the Gelman-Rubin diagnostic:
# those after iteration nbi + floor(nmc / 2).
gelman_rows <- function(s, nbi, nmc) s$iteration - nbi > floor(nmc / 2)

one_parameter <- function(x, percents, alphas, lags) {
  n <- length(x)
  ess <- ess_part(x)
  sd <- sd(x)
  eqt <- do.call(rbind, lapply(sort(alphas), function(a) percentile_def5(x, c(a / 2, 1 - a / 2))))
  hpd <- do.call(rbind, lapply(sort(alphas), function(a) hpd_part(x, a)))
  ac <- acf(x, lag.max = max(lags), plot = FALSE, demean = TRUE)$acf[lags + 1]
  list(n = n, mean = mean(x), sd = sd, percentiles = percentile_def5(x, percents), eqt = eqt, hpd = hpd,
       autocorr = ac, ess = ess, geweke = geweke_engine(x), heidel = heidel_engine(x),
       raftery = raftery_part(x))
}

# The printed tables of the first chain, as data frames named like the
# tables and their columns. percents as fractions (PERCENT= / 100).
posterior_tables <- function(s, percents = c(0.25, 0.5, 0.75), alphas = 0.05, lags = c(1, 5, 10, 50),
                             nbi = NA, nmc = NA, gelman_alpha = 0.05) {
  P <- s$params[s$first, , drop = FALSE]
  names_p <- colnames(P)
  alphas <- sort(alphas)
  res <- lapply(names_p, function(v) one_parameter(P[, v], percents, alphas, lags))
  row <- function(f) do.call(rbind, lapply(seq_along(res), function(i) data.frame(Parameter = names_p[i], f(res[[i]]))))
  pct <- function(r) setNames(as.list(r$percentiles), percent_names(percents))
  out <- list(
    PostSumInt = row(function(r) data.frame(N = r$n, Mean = r$mean, StdDev = r$sd,
                                            HPDLower = r$hpd[1, 1], HPDUpper = r$hpd[1, 2])),
    PostSummaries = row(function(r) data.frame(N = r$n, Mean = r$mean, StdDev = r$sd, pct(r), check.names = FALSE)),
    PostIntervals = row(function(r) data.frame(Alpha = alphas, CredibleLower = r$eqt[, 1], CredibleUpper = r$eqt[, 2],
                                               HPDLower = r$hpd[, 1], HPDUpper = r$hpd[, 2])),
    AutoCorr = row(function(r) setNames(data.frame(t(r$autocorr)), paste0("Lag_", lags))),
    Geweke = row(function(r) data.frame(zScore = r$geweke[["z"]], pValue = r$geweke[["p"]])),
    Raftery = row(function(r) data.frame(t(r$raftery))),
    Heidelberger = row(function(r) data.frame(StationarityTest = r$heidel[["stest"]], Discarded = r$heidel[["discarded"]],
                                              CVMStat = r$heidel[["cvm"]], CVMpValue = r$heidel[["cvmp"]],
                                              HalfwidthTest = r$heidel[["htest"]], Halfwidth = r$heidel[["halfwidth"]],
                                              Mean = r$heidel[["mean"]], RelHalfwidth = r$heidel[["relhw"]])),
    ESS = row(function(r) data.frame(ESS = r$ess, CorrTime = r$n / r$ess, Efficiency = r$ess / r$n)),
    MCSE = row(function(r) data.frame(StdDev = r$sd, MCerror = r$sd / sqrt(r$ess), Ratio = 1 / sqrt(r$ess))))
  n <- nrow(P)
  cv <- crossprod(sweep(P, 2, colMeans(P))) / n
  out$Cov <- cv
  out$Corr <- cov2cor(cv)
  chains <- unique(s$chain)
  if (length(chains) > 1 && !is.na(nbi) && !is.na(nmc)) {
    keep <- gelman_rows(s, nbi, nmc)
    out$Gelman <- do.call(rbind, lapply(names_p, function(v) {
      g <- gelman_part(lapply(chains, function(ch) s$params[s$chain == ch & keep, v]), gelman_alpha)
      data.frame(Parameter = v, Estimate = g[["Estimate"]], UpperBound = g[["UpperBound"]])
    }))
  }
  out
}

# DIC and pD from the first chain's LogLike column and the log likelihood
# at the posterior mean (loglik_fn: a function of the vector of posterior
# means of the sampled parameters).
bayes_fit_statistics <- function(s, loglik_fn) {
  mean_ll <- mean(s$loglike[s$first])
  at_mean <- loglik_fn(colMeans(s$params[s$first, , drop = FALSE]))
  dbar <- -2 * mean_ll
  dhat <- -2 * at_mean
  c(DIC = 2 * dbar - dhat, pD = dbar - dhat, mean_loglik = mean_ll, loglik_at_mean = at_mean)
}

# One row of the Bayesian hazard-ratio table: exp(L'beta) per draw of the
# first chain (L over the sampled coefficients, in their column order).
hazard_ratio_table <- function(s, L, percents = c(0.25, 0.5, 0.75), alpha = 0.05) {
  v <- exp(drop(s$params[s$first, , drop = FALSE] %*% L))
  eqt <- percentile_def5(v, c(alpha / 2, 1 - alpha / 2))
  hpd <- hpd_part(v, alpha)
  data.frame(N = length(v), Mean = mean(v), StdDev = sd(v),
             setNames(as.list(percentile_def5(v, percents)), percent_names(percents)),
             CredibleLower = eqt[1], CredibleUpper = eqt[2], HPDLower = hpd[[1]], HPDUpper = hpd[[2]],
             check.names = FALSE)
}

# coda's own summaries of the first chain (and gelman.diag over all chains,
# on the same second halves), for the record beside the tables above.
coda_tables <- function(s, alphas = 0.05, lags = c(1, 5, 10, 50), nbi = NA, nmc = NA, gelman_alpha = 0.05) {
  mc <- mcmc(s$params[s$first, , drop = FALSE])
  out <- list(summary = summary(mc, quantiles = c(0.025, 0.25, 0.5, 0.75, 0.975)),
              hpd = lapply(alphas, function(a) HPDinterval(mc, 1 - a)),
              autocorr = autocorr.diag(mc, lags = lags), ess = effectiveSize(mc), geweke = geweke.diag(mc),
              heidel = heidel.diag(mc), raftery = raftery.diag(mc))
  chains <- unique(s$chain)
  if (length(chains) > 1 && !is.na(nbi) && !is.na(nmc)) {
    keep <- gelman_rows(s, nbi, nmc)
    ml <- mcmc.list(lapply(chains, function(ch) mcmc(s$params[s$chain == ch & keep, , drop = FALSE])))
    out$gelman <- gelman.diag(ml, confidence = 1 - gelman_alpha, transform = FALSE, autoburnin = FALSE,
                              multivariate = FALSE)
  }
  out
}
