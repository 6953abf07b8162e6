# Exact posteriors under priors that carry much information, written to
# tests/data/bayes/informative_prior_posteriors.csv. Run from the repository
# root:
#   Rscript tests/reference/bayes/informative_prior_posteriors.R
#
# The data: middle.csv (80 rows, 47 events, one covariate x; the cuts 0.4,
# 0.8, 1.2 and 2 leave [0.8, 1.2) without events) and veteran_years.csv (the
# veteran data in years with karno, uncentred, so that the baseline and its
# coefficient are strongly correlated a posteriori; the cuts of
# gamma_hazard_posteriors.R leave the fourth interval without events), and
# ni.csv (below).
#
# Piecewise model, one coefficient b with a flat or N(0, c) prior. With
# A_j(b) = sum_i exp(x_i b) E_ij (E_ij the time row i spends in interval
# j) and d_j the events of interval j:
#   - hazards under independent Gamma(a, r) priors: given b, hazard j is
#     Gamma(a + d_j, r + A_j(b)); integrating the hazards out,
#       log p(b) = b sum_events x - sum_j (a + d_j) log(1 + A_j(b) / r)
#                  (- b^2 / 2c),
#     a one-dimensional quadrature for the mean and SD of b, and of each
#     hazard by E[lambda_j] = E_b[m_j(b)], Var = E_b[m_j(b) / (r + A_j(b))]
#     + Var_b(m_j(b)), m_j(b) = (a + d_j) / (r + A_j(b));
#   - log hazards under independent N(0, v) priors: given b, log hazard j
#     has the density exp(d_j u - A_j(b) e^u - u^2 / 2v), integrated by
#     quadrature about its mode inside the quadrature over b.
# As a = r grows the hazards are held at 1 and b's posterior becomes that of
# the exponential model with rate 1 (case "limit"; a = r = 1e300 gives the
# same numbers to double precision).
#
# Cox model, one coefficient under a N(0, c) prior: the Breslow partial
# likelihood times the prior, by quadrature (the partial likelihood checked
# against survival::coxph at two points).
suppressPackageStartupMessages(library(survival))
source("tests/reference/bayes/key_rows.R")

# The mean and SD of the density exp(logf) (vectorised) and the means of the
# functions fs under it, integrated either side of its mode.
moments <- function(logf, lower, upper, fs = list()) {
  mode <- optimize(logf, c(lower, upper), maximum = TRUE, tol = 1e-13)
  top <- mode$objective
  f <- function(x) exp(logf(x) - top)
  both <- function(g) {
    sum(sapply(list(c(lower, mode$maximum), c(mode$maximum, upper)),
               function(r) integrate(function(x) g(x) * f(x), r[1], r[2], rel.tol = 1e-11, subdivisions = 5000L)$value))
  }
  z <- both(function(x) 1)
  m <- both(function(x) x) / z
  s <- sqrt(both(function(x) (x - m)^2) / z)
  list(mean = m, sd = s, means = sapply(fs, function(g) both(g) / z), mode = mode$maximum)
}

# The exposures of rows (t) in the intervals [lower_j, upper_j) and the
# events of each interval.
exposure_matrix <- function(t, lower, upper) sapply(seq_along(lower), function(j) pmax(0, pmin(t, upper[j]) - lower[j]))
events_in <- function(t, s, lower, upper) sapply(seq_along(lower), function(j) sum(s[t >= lower[j] & t < upper[j]]))

piecewise_data <- function(d, time, status, x, cuts) {
  lower <- c(0, cuts)
  upper <- c(cuts, Inf)
  list(E = exposure_matrix(d[[time]], lower, upper), d = events_in(d[[time]], d[[status]], lower, upper),
       x = d[[x]], sx = sum(d[[x]][d[[status]] == 1]))
}
A_of <- function(p, b) as.vector(crossprod(p$E, exp(p$x * b)))

# Hazards under Gamma(a, r), b under N(0, c) (c = Inf: flat); the hazards'
# moments unless hazards is FALSE (hazards near 1e-300, whose variances
# underflow).
gamma_case <- function(key, p, a, r, c = Inf, range = c(-4, 4), hazards = TRUE) {
  J <- length(p$d)
  logp <- function(b) sapply(b, function(v) v * p$sx - sum((a + p$d) * log1p(A_of(p, v) / r)) - if (is.finite(c)) v^2 / (2 * c) else 0)
  if (!hazards) {
    res <- moments(logp, range[1], range[2])
    put(key, "x_mean", res$mean)
    put(key, "x_sd", res$sd)
    return(invisible())
  }
  m <- function(j) function(b) sapply(b, function(v) (a + p$d[j]) / (r + A_of(p, v)[j]))
  w <- function(j) function(b) sapply(b, function(v) { A <- A_of(p, v)[j]; ((a + p$d[j]) / (r + A)) / (r + A) })
  res <- moments(logp, range[1], range[2], c(lapply(1:J, m), lapply(1:J, w)))
  mean_h <- res$means[1:J]
  # Var(m_j(b)) by a second pass about the means.
  vm <- sapply(1:J, function(j) moments(logp, range[1], range[2], list(function(b) (m(j)(b) - mean_h[j])^2))$means)
  put(key, "x_mean", res$mean)
  put(key, "x_sd", res$sd)
  put(key, "hazard_mean", mean_h)
  put(key, "hazard_sd", sqrt(res$means[(J + 1):(2 * J)] + vm))
}

# Log hazards under N(0, v), b under N(0, c): the log normaliser and the
# first two moments of log hazard j given b.
inner <- function(dj, A, v) {
  f <- function(u) dj * u - A * exp(u) - u^2 / (2 * v)
  u <- 0
  for (k in 1:200) {  # Newton's steps to the mode of the concave f
    g <- dj - A * exp(u) - u / v
    h <- A * exp(u) + 1 / v
    u <- u + g / h
    if (abs(g / h) < 1e-15 * (1 + abs(u))) break
  }
  s <- 1 / sqrt(A * exp(u) + 1 / v)
  top <- f(u)
  q <- function(k) integrate(function(z) z^k * exp(f(u + s * z) - top), -40, 40, rel.tol = 1e-12, subdivisions = 2000L)$value
  z0 <- q(0); z1 <- q(1) / z0; z2 <- q(2) / z0
  c(log = top + log(s * z0), mean = u + s * z1, var = s^2 * (z2 - z1^2))
}
log_hazard_case <- function(key, p, v, c = Inf, range = c(-4, 4)) {
  J <- length(p$d)
  at <- function(b) sapply(seq_len(J), function(j) inner(p$d[j], A_of(p, b)[j], v))
  logp <- function(b) sapply(b, function(w) w * p$sx + sum(at(w)["log", ]) - if (is.finite(c)) w^2 / (2 * c) else 0)
  cm <- function(j) function(b) sapply(b, function(w) at(w)["mean", j])
  cv <- function(j) function(b) sapply(b, function(w) at(w)["var", j])
  res <- moments(logp, range[1], range[2], c(lapply(1:J, cm), lapply(1:J, cv)))
  mean_a <- res$means[1:J]
  vm <- sapply(1:J, function(j) moments(logp, range[1], range[2], list(function(b) (cm(j)(b) - mean_a[j])^2))$means)
  put(key, "x_mean", res$mean)
  put(key, "x_sd", res$sd)
  put(key, "loghazard_mean", mean_a)
  put(key, "loghazard_sd", sqrt(res$means[(J + 1):(2 * J)] + vm))
}

# The Breslow log partial likelihood of one covariate.
breslow <- function(time, status, x) {
  ev <- sort(unique(time[status == 1]))
  function(b) sapply(b, function(v) {
    r <- exp(x * v)
    sum(sapply(ev, function(t) { e <- status == 1 & time == t; sum(x[e] * v) - sum(e) * log(sum(r[time >= t])) }))
  })
}
cox_case <- function(key, d, time, status, x, c, range) {
  ll <- breslow(d[[time]], d[[status]], d[[x]])
  for (b in c(0.1, -0.02)) {
    fit <- coxph(Surv(d[[time]], d[[status]]) ~ d[[x]], ties = "breslow", init = b, control = coxph.control(iter.max = 0))
    stopifnot(abs(fit$loglik[2] - ll(b)) < 1e-9 * abs(ll(b)))
  }
  res <- moments(function(b) ll(b) - b^2 / (2 * c), range[1], range[2])
  put(key, "x_mean", res$mean)
  put(key, "x_sd", res$sd)
}

middle <- read.csv(file.path(out, "middle.csv"))
pm <- piecewise_data(middle, "t", "s", "x", c(0.4, 0.8, 1.2, 2))
stopifnot(pm$d[3] == 0)
# x given every hazard at 1: the exponential model with rate 1.
limit <- moments(function(b) sapply(b, function(v) v * pm$sx - sum(exp(middle$x * v) * middle$t)), -4, 4)
put("limit", "x_mean", limit$mean)
put("limit", "x_sd", limit$sd)
gamma_case("middle_gamma_1e4", pm, 1e4, 1e4)
gamma_case("middle_gamma_1e6", pm, 1e6, 1e6)
gamma_case("middle_gamma_1e12", pm, 1e12, 1e12)
gamma_case("middle_gamma_1e4_coeff", pm, 1e4, 1e4, c = 0.01)
log_hazard_case("middle_normal_1e-6", pm, 1e-6)
log_hazard_case("middle_normal_1e-12", pm, 1e-12)

vet <- read.csv(file.path(out, "veteran_years.csv"))
pv <- piecewise_data(vet, "time", "status", "karno", c(0.27515400410677618, 1.0965092402464065, 1.6440793976728268, 2.4654346338124571))
stopifnot(pv$d[4] == 0)
gamma_case("veteran_gamma_2", pv, 2, 2, range = c(-0.2, 0.1))
log_hazard_case("veteran_normal_1", pv, 1, range = c(-0.2, 0.1))

# ni.csv (30 rows, 20 events; the cuts 0.5, 1 and 2 leave the first two
# intervals without events) under Gamma(1e-300, 1e300) on the hazards,
# which holds them near 1e-300: x's posterior lies where the linear
# predictors make up the factor of about 1e300 to the data's hazards.
ni <- read.csv(file.path(out, "ni.csv"))
gamma_case("ni_gamma_iscale_1e300", piecewise_data(ni, "t", "s", "x", c(0.5, 1, 2)), 1e-300, 1e300, range = c(-400, 0), hazards = FALSE)

cox_case("cox_middle_1e-4", middle, "t", "s", "x", 1e-4, c(-1, 1))
veteran <- read.csv(file.path(out, "veteran.csv"))
cox_case("cox_veteran_1e-6", veteran, "time", "status", "karno", 1e-6, c(-0.1, 0.1))
write_rows("informative_prior_posteriors.csv")
