# Numerical quadrature of a posterior density on a tensor grid of composite
# Gauss-Legendre rules, and the exact summaries of a one-dimensional
# density known at the nodes of such a rule; sourced by
# posterior_quadrature.R.
#
# A coordinate's range [lo, hi] is cut into P equal panels with K
# Gauss-Legendre nodes each (grid_axis). Along one axis, a density known at
# the nodes is, on each panel, the polynomial of degree K - 1 through its K
# values; its Legendre coefficients come from the rule itself (exact for
# that degree), so the CDF inside a panel is the exact integral of the
# polynomial, and quantiles and HPD limits are roots of those polynomials
# (marginal_1d). For a smooth density over panels no wider than about two
# standard deviations this interpolation error is below 1e-12; the scripts
# check the whole chain by refining the grid.

# Legendre polynomials P_0 .. P_m at the points y (length(y) x (m + 1)).
legendre_values <- function(y, m) {
  out <- matrix(0, length(y), m + 2)
  out[, 1] <- 1
  out[, 2] <- y
  if (m >= 1) for (j in 1:m) out[, j + 2] <- ((2 * j + 1) * y * out[, j + 1] - j * out[, j]) / (j + 1)
  out[, 1:(m + 1), drop = FALSE]
}

grid_axis <- function(lo, hi, P, gl) {
  edges <- seq(lo, hi, length.out = P + 1)
  h <- diff(edges) / 2
  mid <- (head(edges, -1) + edges[-1]) / 2
  list(edges = edges, K = length(gl$x), gl = gl,
       x = as.vector(outer(gl$x, h) + rep(mid, each = length(gl$x))),
       w = as.vector(outer(gl$w, h)))
}

# The exact summaries of the density whose values at the nodes of axis are
# v (unnormalised). shift: HPD limits are those of the density of
# exp(shift * x) (0: of x itself), found on the x scale, where that density
# is the density of x times exp(-shift * x).
marginal_1d <- function(axis, v) {
  K <- axis$K
  P <- length(axis$edges) - 1
  h <- diff(axis$edges) / 2
  V <- matrix(v, K, P)
  L <- legendre_values(axis$gl$x, K - 1)
  C <- (t(L * axis$gl$w) %*% V) * ((2 * (0:(K - 1)) + 1) / 2)
  mass <- 2 * C[1, ] * h
  Z <- sum(mass)
  C <- C / Z
  cum <- c(0, cumsum(mass / Z))
  panel <- function(x) pmin(pmax(findInterval(x, axis$edges, rightmost.closed = TRUE), 1), P)
  local_y <- function(x, k) (x - (axis$edges[k] + h[k])) / h[k]
  dens <- function(x) {
    k <- panel(x)
    rowSums(legendre_values(local_y(x, k), K - 1) * t(C[, k, drop = FALSE]))
  }
  cdf <- function(x) {
    k <- panel(x)
    y <- local_y(x, k)
    Lx <- legendre_values(y, K)
    # integral_{-1}^{y} P_j = (P_{j+1}(y) - P_{j-1}(y)) / (2j + 1), j >= 1
    I <- cbind(y + 1, (Lx[, 3:(K + 1), drop = FALSE] - Lx[, 1:(K - 1), drop = FALSE]) /
                 rep(2 * (1:(K - 1)) + 1, each = length(y)))
    cum[k] + h[k] * rowSums(I * t(C[, k, drop = FALSE]))
  }
  quantile <- function(p) {
    vapply(p, function(q) {
      k <- min(max(findInterval(q, cum), 1), P)
      uniroot(function(x) cdf(x) - q, axis$edges[k:(k + 1)], tol = 1e-14 * h[k], extendInt = "yes")$root
    }, 1)
  }
  hpd <- function(prob = 0.95, shift = 0) {
    d <- function(x) dens(x) * exp(-shift * (x - axis$edges[1]))
    gap <- function(u) {
      lo <- quantile(u)
      hi <- quantile(u + prob)
      d(lo) - d(hi)
    }
    a <- 1 - prob
    u <- uniroot(gap, c(a * 1e-9, a * (1 - 1e-9)), tol = 1e-15)$root
    c(lower = quantile(u), upper = quantile(u + prob))
  }
  # The density at the nodes must rise to one peak and fall: a second mode
  # would make the HPD region more than one interval.
  unimodal <- function(shift = 0) {
    s <- sign(diff(v * exp(-shift * axis$x)))
    s <- s[s != 0]
    sum(diff(s) != 0) <= 1
  }
  list(dens = dens, cdf = cdf, quantile = quantile, hpd = hpd, unimodal = unimodal)
}
