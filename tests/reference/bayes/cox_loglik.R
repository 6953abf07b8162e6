# The log partial likelihood of the Cox model under the four TIES= methods,
# evaluated at many coefficient vectors at once; sourced by the scripts of
# this folder (posterior quadrature, flat-prior fits) and by the functions
# that read a posterior sample (DIC needs the log likelihood at the
# posterior mean).
#
#   s <- cox_setup(time, status, X)      # X: n x p covariate matrix
#   cox_loglik(s, B, ties)               # B: G x p points; ties one of
#                                        # "breslow", "efron", "discrete", "exact"
#
# returns the G log partial likelihoods. With the rows in decreasing time
# order, the risk set of an event time t (the rows whose time is >= t) is a
# leading block of rows, so its sum of exp(eta) is a cumulative sum. An event
# time with events E (d of them), risk set R, w = exp(eta), S = sum_R w and
# D = sum_E w contributes
#   breslow:  sum_E eta - d log S
#   efron:    sum_E eta - sum_{j=0}^{d-1} log(S - (j/d) D)
#   discrete: sum_E eta - log e_d(w over R), e_d the d-th elementary
#             symmetric sum (the conditional-logistic likelihood, R's
#             coxph(ties = "exact")), grown row by row in time order;
#   exact:    log of integral_0^inf prod_E (1 - exp(-a_i s)) exp(-s) ds,
#             a_i = w_i / (S - D) (the continuous-time marginal likelihood of
#             Kalbfleisch and Prentice; DeLong, Guirguis and So's integral);
#             d = 1 reduces to Breslow's term, and a time at which only its
#             events are at risk contributes 0.
# Every term is unchanged when a constant is added to all eta, so each
# column of eta is shifted by its maximum before exponentiating.
#
# The exact-ties integral is summed in logs. When every a_i is at most 0.5
# the integrand times exp(s) is smooth on the scale of the weight exp(-s),
# and 32-point Gauss-Laguerre is exact to rounding; otherwise composite
# Gauss-Legendre rules in s: panels doubling in width from 2^-24 to 64, then
# 64..128, 16 nodes each, so that the rise of each factor at s ~ 1/a_i is
# resolved for any a_i from 1e-7 to 1e6 and the tail beyond 128 (below
# exp(-128)) is negligible beside every term. check_exact_rule() compares
# both with R's integrate() at rel.tol 1e-13, the rule of
# tests/reference/likelihood/exact_ties.R.

# Gauss-Legendre nodes and weights on (-1, 1) by the Golub-Welsch eigen
# problem of the Jacobi matrix.
gauss_legendre <- function(k) {
  j <- seq_len(k - 1)
  b <- j / sqrt(4 * j^2 - 1)
  J <- matrix(0, k, k)
  J[cbind(j, j + 1)] <- b
  J[cbind(j + 1, j)] <- b
  e <- eigen(J, symmetric = TRUE)
  o <- order(e$values)
  list(x = e$values[o], w = 2 * e$vectors[1, o]^2)
}

# Gauss-Laguerre nodes and weights (weight exp(-s) on (0, inf)).
gauss_laguerre <- function(k) {
  j <- seq_len(k - 1)
  J <- diag(2 * seq_len(k) - 1)
  J[cbind(j, j + 1)] <- j
  J[cbind(j + 1, j)] <- j
  e <- eigen(J, symmetric = TRUE)
  o <- order(e$values)
  list(x = e$values[o], w = e$vectors[1, o]^2)
}

# Nodes and log weights of the two exact-ties rules in s: the integrand is
# prod_i (1 - exp(-a_i s)) times exp(-s) (composite rule) or times nothing
# (Laguerre rule, whose weights carry exp(-s)).
exact_rules <- local({
  edges <- c(0, 2^(-24:6), 128)
  g <- gauss_legendre(16)
  lo <- head(edges, -1); hi <- edges[-1]
  s <- as.vector(outer(g$x, (hi - lo) / 2) + rep((hi + lo) / 2, each = 16))
  w <- as.vector(outer(g$w, (hi - lo) / 2))
  l <- gauss_laguerre(32)
  keep <- l$w > 0
  list(composite = list(s = s, logw = log(w) - s),
       laguerre = list(s = l$x[keep], logw = log(l$w[keep])))
})

cox_setup <- function(time, status, X) {
  X <- as.matrix(X)
  o <- order(-time)
  time <- time[o]
  status <- status[o]
  X <- X[o, , drop = FALSE]
  times <- sort(unique(time[status == 1]), decreasing = TRUE)
  events <- lapply(times, function(t) which(time == t & status == 1))
  list(X = X, time = time, status = status, times = times,
       last = vapply(times, function(t) sum(time >= t), 1),
       events = events, d = lengths(events),
       group = rep(seq_along(events), lengths(events)))
}

# log of sum(exp(v)) down the columns of a matrix.
col_logsumexp <- function(v) {
  m <- apply(v, 2, max)
  m + log(colSums(exp(sweep(v, 2, m))))
}

# log integral_0^inf prod_i (1 - exp(-a_i s)) exp(-s) ds for each column of
# a (d x G).
log_exact_term <- function(a) {
  rule_sum <- function(r, a) {
    lf <- matrix(r$logw, length(r$s), ncol(a))
    for (i in seq_len(nrow(a))) lf <- lf + log(-expm1(-outer(r$s, a[i, ])))
    col_logsumexp(lf)
  }
  small <- apply(a, 2, max) <= 0.5
  out <- numeric(ncol(a))
  if (any(small)) out[small] <- rule_sum(exact_rules$laguerre, a[, small, drop = FALSE])
  if (any(!small)) out[!small] <- rule_sum(exact_rules$composite, a[, !small, drop = FALSE])
  out
}

cox_loglik <- function(s, B, ties = c("breslow", "efron", "discrete", "exact")) {
  ties <- match.arg(ties)
  B <- matrix(B, ncol = ncol(s$X))
  eta <- s$X %*% t(B)
  eta <- sweep(eta, 2, apply(eta, 2, max))
  w <- exp(eta)
  ev <- unlist(s$events)
  total <- colSums(eta[ev, , drop = FALSE])
  S <- apply(w, 2, cumsum)[s$last, , drop = FALSE]
  D <- rowsum(w[ev, , drop = FALSE], s$group, reorder = FALSE)
  d <- s$d
  if (ties == "breslow") return(total - colSums(d * log(S)))
  if (ties == "efron") {
    k <- rep(seq_along(d), d)
    f <- unlist(lapply(d, function(m) (seq_len(m) - 1) / m))
    return(total - colSums(log(S[k, , drop = FALSE] - f * D[k, , drop = FALSE])))
  }
  single <- d == 1
  out <- total - colSums(log(S[single, , drop = FALSE]))
  if (ties == "discrete") {
    # e[j + 1, ] = e_j over the rows added so far.
    dmax <- max(d)
    e <- matrix(0, dmax + 1, ncol(w))
    e[1, ] <- 1
    at <- integer(nrow(w))
    at[s$last] <- seq_along(s$last)
    for (i in seq_len(nrow(w))) {
      for (j in dmax:1) e[j + 1, ] <- e[j + 1, ] + w[i, ] * e[j, ]
      k <- at[i]
      if (k > 0 && d[k] > 1) out <- out - log(e[d[k] + 1, ])
    }
    return(out)
  }
  # exact: the tied event times replace their Breslow-like event sums by
  # the log of the integral.
  for (k in which(!single)) {
    rows <- s$events[[k]]
    Sc <- S[k, ] - D[k, ]
    out <- out - colSums(eta[rows, , drop = FALSE])
    if (all(Sc <= 0)) next
    out <- out + log_exact_term(sweep(w[rows, , drop = FALSE], 2, Sc, "/"))
  }
  out
}

# The exact-ties rule against integrate(): the largest absolute difference
# of the log integral over a set of ratio vectors.
check_exact_rule <- function(cases) {
  ref <- function(a) {
    f <- function(s) {
      v <- -s
      for (ai in a) v <- v + log(-expm1(-ai * s))
      exp(v)
    }
    m <- length(a) + 1
    log(integrate(f, 0, m, rel.tol = 1e-13, abs.tol = 0, subdivisions = 1000L)$value +
          integrate(f, m, Inf, rel.tol = 1e-13, abs.tol = 0, subdivisions = 1000L)$value)
  }
  max(vapply(cases, function(a) abs(log_exact_term(matrix(a)) - ref(a)), 1))
}
