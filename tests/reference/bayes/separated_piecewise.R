# Exact posteriors of piecewise-exponential models whose data separate a
# covariate, written to tests/data/bayes/separated_piecewise.csv. Run from
# the repository root:
#   Rscript tests/reference/bayes/separated_piecewise.R
#
# The data (in tests/data/bayes):
#   separated_lung.csv: 57 rows of survival::lung (time, status 2 = dead,
#     age, sex 1 or 2) in which every sex = 2 row is censored, so that the
#     likelihood rises to a limit as the sex coefficient falls (kept as it
#     is, not made here). Since every event has sex = 1, the hazards move
#     with it by exp(-beta_sex): the posterior is a ridge in (log hazard,
#     beta_sex), and the log hazards reach beta_sex's own spread (about 800
#     under VAR=1e6, beyond the largest double's log on the hazard scale).
#   separated_veteran.csv (written here): survival::veteran (time, status,
#     karno, prior 0 or 10) with every prior = 10 row censored: prior's
#     coefficient falls likewise, but the hazards stay where the prior = 0
#     rows hold them.
#   separated_ni.csv (written here): ni.csv (30 rows, no event before t =
#     1.0074) with z = 1 - s beside x, so that z's coefficient falls; under
#     the cuts 1, 1.5, 2 the interval [0, 1) has time at risk and no
#     events, its hazard held by its Gamma(2, 2) prior alone.
#
# Model: interval j of [c_(j-1), c_j) (c_0 = 0, the last open) has hazard
# lambda_j; an event at t falls in the interval with c_(j-1) <= t < c_j. The
# two coefficients (a on the continuous covariate z, b on the separated x)
# have independent N(0, V) priors; each hazard has the prior density
# lambda^(shape - 1) exp(-rate lambda): shape 0, rate 0 for the improper
# prior 1 / lambda (the same as a uniform prior on the log hazard), or a
# gamma. With A_j(a, b) = sum_i exp(a z_i + b x_i) E_ij (E_ij the time row i
# spends in interval j) and d_j the events of interval j, integrating the
# hazards out:
#   log p(a, b) = a sum_events z + b sum_events x
#                 - sum_j (shape + d_j) log(rate + A_j) - (a^2 + b^2) / 2V,
# and given (a, b) each hazard is Gamma(shape + d_j, rate + A_j), so that
# E[log lambda_j] = E[digamma(shape + d_j) - log(rate + A_j)].
# A_j is formed by the values of x: A_j = sum_l exp(b v_l) B_jl(a), B_jl(a)
# the sum over the rows with x = v_l, its log by log-sum-exp (b v_l reaches
# -8000).
#
# Method: the trapezoid rule on a grid in (a, b) over the box where the log
# density lies within 60 of its top (found along each axis from the mode),
# N_a points in a, N_b in b (half of them within 40 of the mode, half over
# the prior's tail below); the summaries again on a grid twice as fine in
# each direction must agree to 1e-5 of each SD (checked below), far within
# the Monte Carlo errors they are checked against.
suppressPackageStartupMessages(library(survival))
source("tests/reference/bayes/key_rows.R")

veteran_rows <- function() {
  d <- survival::veteran[, c("time", "status", "karno", "prior")]
  d$status[d$prior == 10] <- 0
  d
}

ni_rows <- function() {
  d <- read.csv(file.path(out, "ni.csv"))[, c("t", "s", "x")]
  d$z <- 1 - d$s
  d
}

cases <- list(
  list(name = "lung", file = "separated_lung.csv", rows = NULL, time = "time", event = function(d) d$status == 2,
       z = "age", x = "sex", cuts = c(179.5, 489.5)),
  list(name = "veteran", file = "separated_veteran.csv", rows = veteran_rows, time = "time",
       event = function(d) d$status == 1, z = "karno", x = "prior", cuts = c(30.5, 100.5)),
  list(name = "ni", file = "separated_ni.csv", rows = ni_rows, time = "t", event = function(d) d$s == 1, z = "x", x = "z",
       cuts = c(1, 1.5, 2))
)

log_sum_exp <- function(m) {
  top <- apply(m, 1, max)
  top + log(rowSums(exp(m - top)))
}

model <- function(case) {
  if (is.null(case$rows)) {
    d <- read.csv(file.path(out, case$file))
  } else {
    d <- case$rows()
    write.csv(d, file.path(out, case$file), row.names = FALSE, quote = FALSE)
  }
  t <- d[[case$time]]
  ev <- case$event(d)
  lower <- c(0, case$cuts)
  upper <- c(case$cuts, Inf)
  E <- sapply(seq_along(lower), function(j) pmax(0, pmin(t, upper[j]) - lower[j]))
  dj <- sapply(seq_along(lower), function(j) sum(ev & t >= lower[j] & t < upper[j]))
  z <- d[[case$z]]
  x <- d[[case$x]]
  list(E = E, d = dj, z = z, x = x, levels = sort(unique(x)), sz = sum(z[ev]), sx = sum(x[ev]))
}

# log A_j at a (one value) and the vector b: one row per b, one column per
# interval.
log_exposures <- function(m, a, b) {
  matrix(vapply(seq_len(ncol(m$E)), function(j) {
    logB <- sapply(m$levels, function(v) log(sum(m$E[m$x == v, j] * exp(a * m$z[m$x == v]))))
    log_sum_exp(outer(b, m$levels) + matrix(logB, length(b), length(m$levels), byrow = TRUE))
  }, numeric(length(b))), nrow = length(b))
}

log_rate <- function(logA, rate) if (rate > 0) pmax(logA, log(rate)) + log1p(exp(-abs(logA - log(rate)))) else logA

log_density <- function(m, V, shape, rate, a, b) {
  L <- log_exposures(m, a, b)
  s <- a * m$sz + b * m$sx - (a^2 + b^2) / (2 * V)
  for (j in seq_len(ncol(L))) s <- s - (shape + m$d[j]) * log_rate(L[, j], rate)
  s
}

# The edge of the box along one axis: from the mode, steps growing by half
# until the log density has fallen by 60.
edge <- function(f, from, top, step) {
  x <- from
  repeat {
    x <- x + step
    if (f(x) < top - 60) return(x)
    step <- step * 1.5
  }
}

summaries <- function(m, V, shape, rate, Na, Nb) {
  f <- function(p) log_density(m, V, shape, rate, p[1], p[2])
  mode <- optim(c(0, -1), function(p) -f(p), method = "BFGS", control = list(reltol = 1e-14))$par
  top <- f(mode)
  a_lo <- edge(function(a) f(c(a, mode[2])), mode[1], top, -1e-3)
  a_hi <- edge(function(a) f(c(a, mode[2])), mode[1], top, 1e-3)
  b_lo <- edge(function(b) f(c(mode[1], b)), mode[2], top, -0.1)
  b_hi <- edge(function(b) f(c(mode[1], b)), mode[2], top, 0.1)
  # The a range holds the conditional of a at every b of the box: widened
  # to its edges at both ends of b.
  ga <- seq(a_lo - (a_hi - a_lo), a_hi + (a_hi - a_lo), length.out = Na)
  # Fine within 40 of the mode, where the likelihood falls from its limit;
  # coarse over the prior's tail below.
  split <- max(b_lo, mode[2] - 40)
  gb <- unique(c(seq(b_lo, split, length.out = Nb %/% 2), seq(split, b_hi, length.out = Nb %/% 2)))
  Nb <- length(gb)
  trap <- function(g) c(diff(g)[1] / 2, (diff(g)[-1] + head(diff(g), -1)) / 2, tail(diff(g), 1) / 2)
  wa <- trap(ga)
  wb <- trap(gb)
  J <- ncol(m$E)
  logP <- matrix(0, Na, Nb)
  elog <- array(0, c(Na, Nb, J))
  for (i in seq_len(Na)) {
    L <- log_exposures(m, ga[i], gb)
    s <- ga[i] * m$sz + gb * m$sx - (ga[i]^2 + gb^2) / (2 * V)
    for (j in seq_len(J)) {
      lr <- log_rate(L[, j], rate)
      s <- s - (shape + m$d[j]) * lr
      elog[i, , j] <- digamma(shape + m$d[j]) - lr
    }
    logP[i, ] <- s
  }
  W <- exp(logP - max(logP)) * outer(wa, wb)
  W <- W / sum(W)
  pa <- rowSums(W)
  pb <- colSums(W)
  ma <- sum(pa * ga)
  mb <- sum(pb * gb)
  stopifnot(max(pa[c(1, Na)]) < 1e-12, max(pb[c(1, Nb)]) < 1e-12)
  list(a_mean = ma, a_sd = sqrt(sum(pa * (ga - ma)^2)), b_mean = mb, b_sd = sqrt(sum(pb * (gb - mb)^2)),
       loghazard = sapply(seq_len(J), function(j) sum(W * elog[, , j])))
}

runs <- list(
  list(case = 1, key = "lung_v1", V = 1, shape = 0, rate = 0),
  list(case = 1, key = "lung_v100", V = 100, shape = 0, rate = 0),
  list(case = 1, key = "lung_v1e4", V = 1e4, shape = 0, rate = 0),
  list(case = 1, key = "lung_v1e6", V = 1e6, shape = 0, rate = 0),
  list(case = 2, key = "veteran_v1e6", V = 1e6, shape = 0, rate = 0),
  list(case = 2, key = "veteran_gamma_v1e4", V = 1e4, shape = 0.5, rate = 10),
  list(case = 3, key = "ni_gamma_v100", V = 100, shape = 2, rate = 2)
)
models <- lapply(cases, model)
for (r in runs) {
  m <- models[[r$case]]
  s <- summaries(m, r$V, r$shape, r$rate, 201, 4001)
  fine <- summaries(m, r$V, r$shape, r$rate, 401, 8001)
  stopifnot(abs(s$a_mean - fine$a_mean) < 1e-5 * fine$a_sd, abs(s$b_mean - fine$b_mean) < 1e-5 * fine$b_sd,
            abs(s$a_sd / fine$a_sd - 1) < 1e-5, abs(s$b_sd / fine$b_sd - 1) < 1e-5,
            max(abs(s$loghazard - fine$loghazard)) < 1e-5 * (1 + max(abs(fine$loghazard))))
  put(r$key, "z_mean", fine$a_mean)
  put(r$key, "z_sd", fine$a_sd)
  put(r$key, "x_mean", fine$b_mean)
  put(r$key, "x_sd", fine$b_sd)
  put(r$key, "loghazard_mean", fine$loghazard)
  cat(sprintf("%-20s z %.6g / %.6g   x %.6g / %.6g   log hazards %s\n", r$key, fine$a_mean, fine$a_sd, fine$b_mean,
              fine$b_sd, paste(sprintf("%.5g", fine$loghazard), collapse = " ")))
}
write_rows("separated_piecewise.csv")
