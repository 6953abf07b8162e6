# Exact one-coefficient posteriors whose scale is not the maximum-likelihood
# standard error, the references of the Gibbs sampler's range of each draw
# (the sampled summaries must fall within about 4 Monte Carlo standard
# errors of these). Run from the repository root:
#   Rscript tests/reference/bayes/support_quadrature.R
#
# Cases (data written to tests/data/bayes/):
#   one_event  support_one_event.csv: rows 21-40 of survival::veteran,
#              follow-up stopped at day 17 (a later time is censored at 17),
#              which leaves one death (day 16); time*status = diagtime under
#              the flat prior. The posterior is exp(beta x_e) / sum over the
#              risk set of exp(beta x_i): its left tail falls as exp(3 beta)
#              only (the death's diagtime 4 against the smallest, 1), so that
#              3.7% of its mass lies more than 5 standard errors below the
#              estimate.
#   zellner    support_zellner.csv: rows 1-40 of survival::lung (status 1 =
#              dead), time*status = sex (numeric 1, 2) under
#              COEFFPRIOR=ZELLNER(GAMMA), Tau ~ Gamma(shape 1e-4, rate 1e-4),
#              beta | Tau ~ N(0, 1 / (Tau A)), A = sum of sex^2 over the rows
#              (76). Integrated over Tau the prior of beta is
#              (b + A beta^2 / 2)^-(a + 1/2): a spike at 0 of width
#              sqrt(2 b / A) ~ 0.0016 that holds 40% of the posterior within
#              0.01 of 0, beside the likelihood's bulk.
#   hazard, loghazard
#              support_one_event.csv without covariates and with a
#              piecewise-exponential baseline of one interval
#              (PIECEWISE=HAZARD(N=1), PIECEWISE=LOGHAZARD(N=1)) under the
#              default priors (density 1 / lambda on the hazard, flat on
#              the log hazard): lambda ~ Gamma(1, E), E the time at risk, in
#              closed form. The log hazard's estimate is -log E with standard
#              error 1 (one event); its conditional falls as e^alpha to the
#              left, so that 1 - exp(-e^-5) = 0.67% of the mass lies more
#              than 5 standard errors below.
# The data have no tied event times, so every TIES= method gives the same
# partial likelihood.
#
# Output tests/data/bayes/support_quadrature.csv, one row a case: the
# maximum-likelihood estimate and standard error (coxph), the posterior
# mean and SD, and the posterior probability of (lower, upper] for two
# intervals (tail_*: a tail beyond what the estimate +- 5 standard errors
# hold, or the spike; body_*: an interval about the bulk), 17 significant
# digits.
#
# Method: one-dimensional quadrature of likelihood x prior, on beta itself
# for the flat prior and on u with beta = c sinh(u), c = sqrt(2 b / A), for
# the Zellner prior (the spike becomes smooth: the prior density of u is
# cosh(u)^(-2a)): adaptive Gauss-Kronrod (integrate) split at the
# intervals' ends, the mean and SD checked against the trapezoid rule on
# two steps (summaries below).
suppressMessages(library(survival))
out <- "tests/data/bayes"
dir.create(out, showWarnings = FALSE, recursive = TRUE)

save <- function(df, name) {
  df[] <- lapply(df, function(v) if (is.numeric(v)) sprintf("%.17g", v) else v)
  write.csv(df, file.path(out, name), row.names = FALSE, quote = FALSE)
}

# The log partial likelihood of one covariate, no tied event times.
log_partial <- function(time, status, x) {
  events <- which(status == 1)
  function(b) vapply(b, function(bb) {
    s <- 0
    for (i in events) {
      r <- bb * x[time >= time[i]]
      m <- max(r)
      s <- s + bb * x[i] - (m + log(sum(exp(r - m))))
    }
    s
  }, 1)
}

# Summaries of beta = g(u), u with log density lg on [lo, hi] (g increasing,
# ginv its inverse): integrate() over pieces split at the intervals' ends
# (relative accuracy 1e-12), the mean and SD checked against the trapezoid
# rule on steps h and h / 2 (exponentially accurate for these smooth
# integrands, which vanish at both ends) to 1e-9.
summaries <- function(lg, g, ginv, lo, hi, h, tail, body) {
  top <- max(lg(seq(lo, hi, by = h)))
  f <- function(u) exp(lg(u) - top)
  cuts <- sort(unique(pmin(pmax(ginv(c(lo, hi, tail, body)[is.finite(c(lo, hi, tail, body))]), lo), hi)))
  over <- function(k, a, b) integrate(function(u) g(u)^k * f(u), a, b, rel.tol = 1e-12, subdivisions = 2000)$value
  whole <- function(k) sum(vapply(seq_len(length(cuts) - 1), function(i) over(k, cuts[i], cuts[i + 1]), 1))
  Z <- whole(0)
  m <- whole(1) / Z
  sd <- sqrt(whole(2) / Z - m^2)
  share <- function(iv) {
    a <- max(ginv(iv[1]), lo)
    b <- min(ginv(iv[2]), hi)
    sum(vapply(seq_len(length(cuts) - 1), function(i) {
      l <- max(cuts[i], a)
      r <- min(cuts[i + 1], b)
      if (r > l) over(0, l, r) else 0
    }, 1)) / Z
  }
  for (step in c(h, h / 2)) {
    u <- seq(lo, hi, by = step)
    w <- f(u)
    w <- w / sum(w)
    tm <- sum(w * g(u))
    stopifnot(abs(tm - m) < 1e-9 * sd, abs(sqrt(sum(w * (g(u) - tm)^2)) - sd) < 1e-9 * sd)
  }
  c(mean = m, sd = sd, tail_p = share(tail), body_p = share(body))
}

# ---------------------------------------------------------------- one event, flat prior
vet <- veteran[21:40, ]
one <- data.frame(time = pmin(vet$time, 17), status = ifelse(vet$time <= 17, vet$status, 0), diagtime = vet$diagtime)
stopifnot(sum(one$status) == 1)
save(one, "support_one_event.csv")
one <- read.csv(file.path(out, "support_one_event.csv"))
fit1 <- coxph(Surv(time, status) ~ diagtime, data = one, control = coxph.control(eps = 1e-12, iter.max = 100, toler.chol = 1e-13))
est1 <- unname(coef(fit1))
se1 <- sqrt(vcov(fit1)[1, 1])
ll1 <- log_partial(one$time, one$status, one$diagtime)
stopifnot(abs(ll1(est1) - fit1$loglik[2]) < 1e-9)
tail1 <- c(-Inf, est1 - 5 * se1)
body1 <- c(est1 - se1, est1 + se1)
lo1 <- est1 - 40
hi1 <- est1 + 10
s1 <- summaries(ll1, identity, identity, lo1, hi1, 1e-3, tail1, body1)

# ---------------------------------------------------------------- Zellner's g-prior, Tau sampled
zl <- lung[1:40, ]
zel <- data.frame(time = zl$time, status = as.integer(zl$status == 2), sex = zl$sex)
save(zel, "support_zellner.csv")
zel <- read.csv(file.path(out, "support_zellner.csv"))
shape <- 1e-4
rate <- 1e-4
A <- sum(zel$sex^2)
c0 <- sqrt(2 * rate / A)
fit2 <- coxph(Surv(time, status) ~ sex, data = zel, control = coxph.control(eps = 1e-12, iter.max = 100, toler.chol = 1e-13))
est2 <- unname(coef(fit2))
se2 <- sqrt(vcov(fit2)[1, 1])
ll2 <- log_partial(zel$time, zel$status, zel$sex)
lg2 <- function(u) ll2(c0 * sinh(u)) - 2 * shape * log(cosh(u))
tail2 <- c(-0.01, 0.01)
body2 <- c(-0.3, -0.1)
s2 <- summaries(lg2, function(u) c0 * sinh(u), function(b) asinh(b / c0), -14, 14, 2e-3, tail2, body2)

# ---------------------------------------------------------------- one interval, closed form
E <- sum(one$time)
euler <- -digamma(1)
p_below <- function(t) pgamma(exp(t) * E, 1)  # P(log lambda <= t)
a_hat <- -log(E)

save(data.frame(case = c("one_event", "zellner", "hazard", "loghazard"),
                estimate = c(est1, est2, 1 / E, a_hat), stderr = c(se1, se2, 1 / E, 1),
                mean = c(s1[["mean"]], s2[["mean"]], 1 / E, -euler - log(E)),
                sd = c(s1[["sd"]], s2[["sd"]], 1 / E, pi / sqrt(6)),
                tail_lower = c(tail1[1], tail2[1], 0, -Inf), tail_upper = c(tail1[2], tail2[2], exp(a_hat - 5), a_hat - 5),
                tail_p = c(s1[["tail_p"]], s2[["tail_p"]], p_below(a_hat - 5), p_below(a_hat - 5)),
                body_lower = c(body1[1], body2[1], exp(a_hat - 1), a_hat - 1),
                body_upper = c(body1[2], body2[2], exp(a_hat + 1), a_hat + 1),
                body_p = c(s1[["body_p"]], s2[["body_p"]], p_below(a_hat + 1) - p_below(a_hat - 1),
                           p_below(a_hat + 1) - p_below(a_hat - 1))),
     "support_quadrature.csv")
