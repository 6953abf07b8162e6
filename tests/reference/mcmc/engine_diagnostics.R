# The engine's definitions of the spectral density at zero and of the
# convergence diagnostics built on it, as R functions on coda's building
# blocks; sourced by tests/reference/mcmc/diagnostics.R and by
# tests/reference/bayes/posterior_functions.R.
#
# Where coda's procedure and the engine's differ (coda's Geweke and
# Heidelberger-Welch diagnostics take the spectral density from an AR fit,
# spectrum0.ar; the engine uses the gamma-GLM periodogram fit of
# coda::spectrum0), the diagnostic is computed from coda's own building
# blocks (spectrum0, quantiles, the Cramer-von Mises series), with the
# engine's segment boundaries and bridge statistic; the effective sample
# size is the engine's cut-off sum of autocorrelations (coda's
# effectiveSize uses the AR spectrum).
suppressMessages(library(coda))

# The Cramer-von Mises limiting distribution (Anderson and Darling's series)
# with as many terms as the precision needs.
pcvm <- function(x) {
  if (x <= 0) return(0)
  s <- 0
  for (j in 0:200) {
    u <- (4 * j + 1)^2 / (16 * x)
    if (u > 740) break
    term <- exp(lgamma(j + 0.5) - lgamma(0.5) - lgamma(j + 1)) * sqrt(4 * j + 1) *
      besselK(u, 0.25, expon.scaled = TRUE) * exp(-2 * u)
    s <- s + term
  }
  s / (pi * sqrt(x))
}
# exp(-u) K(u) = exp(-2u) * (exp(u) K(u)): the scaled Bessel function
# avoids underflow for large u.

# coda::spectrum0 stops its gamma GLM at glm's default relative deviance
# change of 1e-8, which leaves the estimate about 1e-4 from the maximum
# likelihood fit. sp0 is the same estimator (coda's batching, periodogram and
# model) with the GLM run to convergence; sp0_coda is coda's own value.
sp0 <- function(y) {
  if (var(y) == 0) return(0)
  y <- as.matrix(y)
  batch.size <- 1
  if (nrow(y) > 200) {
    batch.size <- ceiling(nrow(y) / 200)
    y <- aggregate(ts(y, frequency = batch.size), nfrequency = 1, FUN = mean)
  }
  N <- nrow(y); K <- floor(N / 2)
  f1 <- sqrt(3) * (4 * seq(1 / N, by = 1 / N, length = K) - 1)
  spec <- (Mod(fft(as.vector(y)))^2 / N)[1 + (1:K)]
  # The GLM's iteratively reweighted least squares can oscillate (the first
  # 100 draws of ar95); a quasi-Newton search (optim's BFGS) on the gamma
  # log likelihood of the means, which does not involve the shape, from the
  # least-squares fit of the log ordinates, converges in every case.
  nll <- function(a) { eta <- a[1] + a[2] * f1; sum(eta + spec * exp(-eta)) }
  grad <- function(a) { r <- 1 - spec * exp(-(a[1] + a[2] * f1)); c(sum(r), sum(f1 * r)) }
  start <- coef(lm(log(spec) ~ f1))
  fit <- optim(start, nll, grad, method = "BFGS", control = list(reltol = 1e-16, maxit = 1000))
  fit <- optim(fit$par, nll, grad, method = "BFGS", control = list(reltol = 1e-16, maxit = 1000))
  unname(exp(fit$par[1] - sqrt(3) * fit$par[2])) * batch.size
}
sp0_coda <- function(y) if (var(y) == 0) 0 else suppressWarnings(spectrum0(y)$spec)

geweke_engine <- function(x, f1 = 0.1, f2 = 0.5) {
  n <- length(x)
  e1 <- floor(f1 * n + 0.5); s2 <- floor(n * (1 - f2) + 0.5)
  y1 <- x[1:e1]; y2 <- x[(s2 + 1):n]
  v <- sp0(y1) / length(y1) + sp0(y2) / length(y2)
  z <- (mean(y1) - mean(y2)) / sqrt(v)
  c(z = z, p = 2 * pnorm(-abs(z)))
}

bridge_statistic <- function(y, S0) {
  m <- length(y); ybar <- mean(y)
  B <- (cumsum(y) - (1:m) * ybar)^2 / (S0 * m)
  M <- floor(m / 2)
  mid <- 0
  if (M > 1) for (i in 1:(M - 1)) mid <- mid + 2 * B[2 * i] + 4 * B[2 * i + 1]
  E <- if (m %% 2 == 0) B[m] else 0
  (B[1] + mid + E) / (3 * m)
}

heidel_engine <- function(x, alpha = 0.05, eps = 0.1, hwalpha = 0.05) {
  n <- length(x)
  h <- floor(n / 2)
  S0 <- sp0(x[(h + 1):n])
  starts <- c(); s <- 0
  while (s < n / 2) { starts <- c(starts, s); s <- s + n / 10 }
  for (sp in starts) {
    b <- floor(sp); y <- x[(b + 1):n]; m <- length(y)
    W <- bridge_statistic(y, S0)
    P <- pcvm(W)
    if (P < 1 - alpha) {
      S1 <- sp0(y)
      hw <- qnorm(1 - hwalpha / 2) * sqrt(S1 / m)
      return(c(stest = 1, discarded = b, cvm = W, cvmp = 1 - P, htest = as.numeric(abs(hw / mean(y)) <= eps),
               mean = mean(y), halfwidth = hw, relhw = hw / mean(y)))
    }
  }
  c(stest = 0, discarded = NA, cvm = NA, cvmp = NA, htest = -1, mean = NA, halfwidth = NA, relhw = NA)
}

# Effective sample size by the summed autocorrelations up to the first lag
# whose autocorrelation is negligible (below min(0.01, 2 Bartlett standard
# errors)), from R's acf.
ess_engine <- function(x, maxlag = 500) {
  n <- length(x)
  L <- min(maxlag, n - 1)
  rho <- acf(x, lag.max = L, plot = FALSE, demean = TRUE)$acf[-1]
  se <- sqrt((1 + 2 * c(0, cumsum(rho^2))[1:L]) / n)
  k <- which(abs(rho) < pmin(0.01, 2 * se))
  S <- if (length(k) == 0) sum(rho) else sum(rho[seq_len(k[1] - 1)])
  tau <- 1 + 2 * S
  n / tau
}

