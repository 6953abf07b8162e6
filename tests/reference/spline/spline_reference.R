# References of the spline-baseline (Royston-Parmar) model: the log
# cumulative hazard of a row is s(log t) + x'beta, s a restricted cubic
# spline in log time with K knots (two boundary knots, K - 2 interior ones).
#
# Written independently of the engine from the model's definition:
#   basis   z0 = 1, z1 = u, z_j = (u - k_{j-1})+^3 - l_j (u - k_0)+^3
#           - (1 - l_j) (u - k_{K-1})+^3, l_j = (k_{K-1} - k_{j-1}) / (k_{K-1} - k_0),
#           j = 2 .. K-1, the knots k on the log-time scale;
#   knots   from the D distinct event times t_(1) < ... < t_(D): the first and
#           the last; knot i (i = 1 .. K-2) with pos = i / (K - 1) * D and
#           q = floor(pos) is the mean of t_(max(q,1)) and the next time when
#           pos is whole (pos - q <= 1.110223024625157e-13), else the time
#           after t_(max(q,1));
#   loglik  sum w [ d (eta - log t + log s'(log t)) - exp(eta) + exp(eta0) ],
#           eta = s(log t) + x'b, eta0 at the entry time t0 (only for t0 > 0).
# The log likelihood is that of the times themselves, -log t the Jacobian of
# u = log t: the density of t is h(t) S(t) with h(t) = H(t) s'(log t) / t.
# survreg's Weibull log likelihood is also that of the times (it adds the
# Jacobian of its log transform), so with two knots, where the model is
# Weibull (gamma1 = 1/sigma, gamma0 = -mu/sigma, beta = -b/sigma), the two
# agree with no constant between them; the script checks that.
#
# Outputs (tests/data/spline/): the data sets lung.csv (R's lung, status 0/1,
# ph.ecog complete, with a weight column and a copy of age), few.csv (its
# rows before day 30) and heart.csv (R's Stanford heart
# transplant rows, (start, stop] with delayed entry); knots.csv (per case
# the knots in time units); mle.csv (per case the estimates, standard
# errors from the inverse of the information and the log likelihood at the
# estimate); points.csv (per case and point the parameter vector, the log
# likelihood, the analytic gradient, checked against numDeriv's (Richardson
# extrapolation) to 1e-7 of the log likelihood, and the information as minus
# numDeriv's Jacobian of that gradient, symmetrised); weibull.csv (survreg's fit mapped
# to the spline parameters and its log likelihood).
# Run from the repository's root: Rscript tests/reference/spline/spline_reference.R
suppressMessages({
  library(survival)
  library(numDeriv)
})
out <- "tests/data/spline"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
fmt <- function(v) sprintf("%.17g", v)
save <- function(df, name) {
  df[] <- lapply(df, function(v) if (is.numeric(v)) fmt(v) else v)
  write.csv(df, file.path(out, name), row.names = FALSE, quote = FALSE)
}

# ---------------------------------------------------------------- data
lung2 <- lung[!is.na(lung$ph.ecog), c("time", "status", "age", "sex", "ph.ecog")]
names(lung2)[5] <- "ecog"
lung2$status <- lung2$status - 1
lung2$wt <- 0.5 + (seq_len(nrow(lung2)) %% 4) / 4
lung2$age2 <- lung2$age  # a copy: the estimability screen leaves it out
rownames(lung2) <- NULL
save(lung2, "lung.csv")
save(lung2[lung2$time < 30, ], "few.csv")  # three events
heart2 <- heart[, c("start", "stop", "event", "age", "year", "surgery", "transplant")]
heart2$transplant <- as.numeric(as.character(heart2$transplant))
rownames(heart2) <- NULL
save(heart2, "heart.csv")

# ---------------------------------------------------------------- model
place_knots <- function(event_times, K) {
  t <- sort(unique(event_times))
  D <- length(t)
  k <- numeric(K)
  k[1] <- t[1]
  k[K] <- t[D]
  if (K > 2) for (i in 1:(K - 2)) {
    pos <- (i / (K - 1)) * D
    q <- floor(pos)
    j <- max(q, 1)
    k[i + 1] <- if (pos - q <= 1.110223024625157e-13) (t[j] + t[j + 1]) / 2 else t[j + 1]
  }
  stopifnot(all(diff(k) > 0))
  k
}

pos3 <- function(v) ifelse(v > 0, v^3, 0)
pos2 <- function(v) ifelse(v > 0, v^2, 0)
basis <- function(u, lk) {
  K <- length(lk)
  z <- cbind(1, u)
  d <- cbind(0 * u, 1 + 0 * u)
  if (K > 2) for (j in 2:(K - 1)) {
    l <- (lk[K] - lk[j]) / (lk[K] - lk[1])
    z <- cbind(z, pos3(u - lk[j]) - l * pos3(u - lk[1]) - (1 - l) * pos3(u - lk[K]))
    d <- cbind(d, 3 * (pos2(u - lk[j]) - l * pos2(u - lk[1]) - (1 - l) * pos2(u - lk[K])))
  }
  list(z = z, d = d)
}

# A case: times, status, entry times (or NULL), weights, covariates, knots.
make_case <- function(time, status, entry, w, X, knots) {
  lk <- log(knots)
  b <- basis(log(time), lk)
  b0 <- if (!is.null(entry)) basis(log(pmax(entry, 1e-300)), lk) else NULL
  list(time = time, status = status, entry = entry, w = w, X = as.matrix(X), K = length(knots),
       knots = knots, z = b$z, d = b$d, z0 = if (is.null(b0)) NULL else b0$z)
}

loglik <- function(cs, theta) {
  K <- cs$K
  g <- theta[1:K]
  b <- theta[-(1:K)]
  xb <- drop(cs$X %*% b)
  eta <- drop(cs$z %*% g) + xb
  s1 <- drop(cs$d %*% g)
  ev <- cs$status == 1
  if (any(s1[ev] <= 0)) return(NA)
  ll <- sum(cs$w * (-exp(eta)))
  ll <- ll + sum(cs$w[ev] * (eta[ev] - log(cs$time[ev]) + log(s1[ev])))
  if (!is.null(cs$entry)) {
    use <- cs$entry > 1.491668147e-154
    eta0 <- drop(cs$z0 %*% g) + xb
    ll <- ll + sum(cs$w[use] * exp(eta0[use]))
  }
  ll
}

gradient <- function(cs, theta) {
  K <- cs$K
  g <- theta[1:K]
  b <- theta[-(1:K)]
  xb <- drop(cs$X %*% b)
  Z <- cbind(cs$z, cs$X)
  H <- cs$w * exp(drop(cs$z %*% g) + xb)
  gr <- -colSums(H * Z)
  ev <- cs$status == 1
  s1 <- drop(cs$d %*% g)
  gr <- gr + colSums(cs$w[ev] * Z[ev, , drop = FALSE])
  gr[1:K] <- gr[1:K] + colSums((cs$w[ev] / s1[ev]) * cs$d[ev, , drop = FALSE])
  if (!is.null(cs$entry)) {
    use <- cs$entry > 1.491668147e-154
    Z0 <- cbind(cs$z0, cs$X)
    H0 <- cs$w * exp(drop(cs$z0 %*% g) + xb)
    gr <- gr + colSums((H0 * Z0)[use, , drop = FALSE])
  }
  gr
}

information <- function(cs, theta) -jacobian(function(t) gradient(cs, t), theta)

start_values <- function(cs) {
  ev <- cs$status == 1
  tpe <- sum(cs$w * cs$time) / sum(cs$w[ev])
  c(-log(tpe), 1, rep(0, cs$K - 2), rep(0, ncol(cs$X)))
}

mle <- function(cs) {
  th <- start_values(cs)
  for (it in 1:200) {
    gr <- gradient(cs, th)
    I <- information(cs, th)
    step <- solve(I, gr)
    # halve the step while the log likelihood does not increase
    l0 <- loglik(cs, th)
    a <- 1
    while (is.na(loglik(cs, th + a * step)) || loglik(cs, th + a * step) < l0 - 1e-12) a <- a / 2
    th <- th + a * step
    if (max(abs(a * step)) < 1e-13) break
  }
  I <- information(cs, th)
  list(theta = th, se = sqrt(diag(solve(I))), loglik = loglik(cs, th))
}

# ---------------------------------------------------------------- cases
lung_case <- function(K, weighted = FALSE, listed = NULL) {
  ev <- lung2$time[lung2$status == 1]
  knots <- if (is.null(listed)) place_knots(ev, K) else listed
  make_case(lung2$time, lung2$status, NULL, if (weighted) lung2$wt else rep(1, nrow(lung2)),
            lung2[, c("age", "sex", "ecog")], knots)
}
heart_case <- function(K) {
  ev <- heart2$stop[heart2$event == 1]
  make_case(heart2$stop, heart2$event, heart2$start, rep(1, nrow(heart2)),
            heart2[, c("age", "year", "surgery", "transplant")], place_knots(ev, K))
}

cases <- list(
  lung_k2 = lung_case(2),
  lung_k3 = lung_case(3),
  lung_k5_weighted = lung_case(5, weighted = TRUE),
  lung_listed = lung_case(4, listed = c(20, 150, 400, 900)),
  heart_k4_entry = heart_case(4)
)

knot_rows <- list()
mle_rows <- list()
point_rows <- list()
for (name in names(cases)) {
  cs <- cases[[name]]
  knot_rows[[name]] <- data.frame(case = name, knot = seq_along(cs$knots), value = cs$knots)
  m <- mle(cs)
  n <- length(m$theta)
  mle_rows[[name]] <- data.frame(case = name, parameter = seq_len(n), estimate = m$theta, stderr = m$se,
                                 loglik = m$loglik)
  # The points: the start values, the estimate and two points off it.
  # (a point off it moves half as far until every event's slope keeps at
  # least half its smallest value at the estimate, where differences of
  # the log likelihood stay accurate)
  min_slope <- function(th) min(drop(cs$d %*% th[1:cs$K])[cs$status == 1])
  off <- function(dir) {
    a <- 1
    while (min_slope(m$theta + a * dir) < 0.5 * min_slope(m$theta)) a <- a / 2
    m$theta + a * dir
  }
  pts <- list(start_values(cs), m$theta, off(0.5 * m$se * rep(c(1, -1), length.out = n)),
              off(-2 * m$se * cos(seq_len(n))))
  for (p in seq_along(pts)) {
    th <- pts[[p]]
    ll <- loglik(cs, th)
    stopifnot(!is.na(ll))
    gr <- grad(function(t) loglik(cs, t), th, method.args = list(r = 6))
    ga <- gradient(cs, th)
    # differences carry an error of about 1e-9 of the log likelihood's terms
    stopifnot(max(abs(gr - ga)) < 1e-7 * max(1, abs(ll)))
    I <- information(cs, th)
    I <- (I + t(I)) / 2
    packed <- unlist(lapply(seq_len(n), function(i) I[i, 1:i]))
    point_rows[[paste(name, p)]] <- data.frame(
      case = name, point = p, kind = c(rep("theta", n), "loglik", rep("gradient", n), rep("information", length(packed))),
      index = c(seq_len(n), 1, seq_len(n), seq_along(packed)), value = c(th, ll, ga, packed))
  }
}
save(do.call(rbind, knot_rows), "knots.csv")
save(do.call(rbind, mle_rows), "mle.csv")
save(do.call(rbind, point_rows), "points.csv")

# ---------------------------------------------------------------- Weibull
sr <- survreg(Surv(time, status) ~ age + sex + ecog, data = lung2, dist = "weibull",
              control = survreg.control(rel.tolerance = 1e-13, iter.max = 100))
sigma <- sr$scale
wb <- c(-coef(sr)[1] / sigma, 1 / sigma, -coef(sr)[-1] / sigma)
stopifnot(abs(loglik(cases$lung_k2, wb) - sr$loglik[2]) < 1e-8)
stopifnot(max(abs(wb - mle(cases$lung_k2)$theta)) < 1e-8)
save(data.frame(parameter = seq_along(wb), estimate = unname(wb), loglik = sr$loglik[2]), "weibull.csv")
