# Reference values for the exact marginal likelihood of tied event times
# (TIES=EXACT), computed independently of the engine by numerical
# integration, with the score and the information by finite differences.
# Run from the repository root, after coxph.R (it reads the data files that
# script writes):
#   Rscript tests/reference/likelihood/exact_ties.R
#
# The likelihood (Kalbfleisch & Prentice 1973, Biometrika 60:267-278,
# "Marginal likelihoods based on Cox's regression and life model"; the
# integral form of DeLong, Guirguis & So 1994, Biometrika 81:607-611,
# "Efficient computation of subset selection probabilities with application
# to Cox regression"): an event time t with tied events D and risk set R
# contributes the probability that exactly the members of D fail first out
# of R, which equals
#     L = integral over (0, inf) of  prod_{i in D} (1 - exp(-r_i s / S_c)) exp(-s) ds,
# r_i = exp(x_i'b + offset_i), S_c = sum of r_j over the censored remainder
# R \ D. A single event gives L = a/(1 + a), a = r_i/S_c: Cox's term
# r_i / sum_R r_j. A row of frequency W is W identical members: the rows are
# replicated here, so that the frequency rule is checked, not assumed.
# The log likelihood is the sum of log L over the event times of every
# stratum. integrate() is run with rel.tol 1e-13 and no absolute tolerance
# (the terms can be far below 1); the score and the information are
# Richardson-extrapolated central differences of that sum.
#
# Files (tests/data/likelihood/), in the format of coxph.R: point (0 zero,
# 1 coxph's Efron optimum, 2 a far point), kind (0 beta, 1 log likelihood,
# 2 score, 3 information packed by rows), i, j, value.
#   lung_exact, lung_offset_exact, ovarian_freq_exact, bladder_strata_exact
#     (tie groups of up to 8 events), heart_exact ((start, stop] data);
#   lung_untied_breslow: coxph(ties = "breslow") on lung with its times
#     made distinct (lung_untied.csv), where the exact likelihood is
#     Breslow's.
suppressMessages(library(survival))
out <- "tests/data/likelihood"
num <- function(df) {
  df[] <- lapply(df, function(v) sprintf("%.17g", as.numeric(v)))
  df
}
rd <- function(name) read.csv(file.path(out, name))

# log L of one event time: ratios a of its event members (one per copy).
log_term <- function(a) {
  f <- function(s) {
    v <- -s
    for (ai in a) v <- v + log(-expm1(-ai * s))
    exp(v)
  }
  d <- length(a)
  m <- d + 1
  # The integrand rises like s^d near 0 and falls like exp(-s): split at
  # its bulk so that integrate() sees both ends.
  lo <- integrate(f, 0, m, rel.tol = 1e-13, abs.tol = 0, subdivisions = 1000L)$value
  hi <- integrate(f, m, Inf, rel.tol = 1e-13, abs.tol = 0, subdivisions = 1000L)$value
  log(lo + hi)
}

# The log likelihood at b. d: data frame with start (or none), time,
# status, stratum, offset; X: model matrix.
exact_loglik <- function(b, d, X) {
  eta <- drop(X %*% b) + d$offset
  start <- if (is.null(d$start)) rep(-Inf, nrow(d)) else d$start
  total <- 0
  for (s in unique(d$stratum)) {
    ins <- d$stratum == s
    for (t in unique(d$time[ins & d$status == 1])) {
      risk <- ins & d$time >= t & start < t
      ev <- risk & d$time == t & d$status == 1
      Sc <- sum(exp(eta[risk & !ev]))
      if (Sc <= 0) next  # only the events are at risk: L = 1
      total <- total + log_term(exp(eta[ev]) / Sc)
    }
  }
  total
}

# Richardson-extrapolated central differences: score and information
# (minus the Hessian). h: one step per coefficient, in its own units.
richardson <- function(g, h) (4 * g(h / 2) - g(h)) / 3
fd_score <- function(ll, b, h) {
  sapply(seq_along(b), function(k) {
    e <- replace(numeric(length(b)), k, 1)
    richardson(function(s) (ll(b + s * e) - ll(b - s * e)) / (2 * s), h[k])
  })
}
fd_information <- function(ll, b, h) {
  p <- length(b)
  info <- matrix(0, p, p)
  for (k in 1:p) for (l in 1:k) {
    ek <- replace(numeric(p), k, 1) * h[k]
    el <- replace(numeric(p), l, 1) * h[l]
    mixed <- function(s) {
      (ll(b + s * (ek + el)) - ll(b + s * (ek - el)) - ll(b - s * (ek - el)) + ll(b - s * (ek + el))) / (4 * s * s)
    }
    info[k, l] <- info[l, k] <- -richardson(mixed, 1) / (h[k] * h[l])
  }
  info
}

write_points <- function(name, points) {
  rows <- list()
  for (k in 0:2) {
    r <- points[[k + 1]]
    p <- length(r$b)
    rows[[length(rows) + 1]] <- data.frame(point = k, kind = 0, i = seq_len(p) - 1, j = 0, value = r$b)
    rows[[length(rows) + 1]] <- data.frame(point = k, kind = 1, i = 0, j = 0, value = r$loglik)
    rows[[length(rows) + 1]] <- data.frame(point = k, kind = 2, i = seq_len(p) - 1, j = 0, value = r$score)
    for (i in 1:p) for (j in 1:i)
      rows[[length(rows) + 1]] <- data.frame(point = k, kind = 3, i = i - 1, j = j - 1, value = r$info[i, j])
  }
  write.csv(num(do.call(rbind, rows)), file.path(out, paste0(name, ".csv")), row.names = FALSE, quote = FALSE)
}

# The three points: zero, coxph's Efron optimum and three standard errors
# away from it, alternating in sign.
exact_case <- function(name, formula, d, columns) {
  X <- as.matrix(d[, columns, drop = FALSE])
  opt <- coxph(formula, data = d, ties = "efron")
  b1 <- unname(coef(opt))
  p <- length(b1)
  b2 <- b1 + 3 * sqrt(diag(vcov(opt))) * rep(c(1, -1), length.out = p)
  ll <- function(b) exact_loglik(b, d, X)
  sdx <- apply(X, 2, sd)
  points <- lapply(list(rep(0, p), b1, b2), function(b) {
    list(b = b, loglik = ll(b), score = fd_score(ll, b, 1e-3 / sdx), info = fd_information(ll, b, 2e-2 / sdx))
  })
  write_points(name, points)
}

rep_rows <- function(d) d[rep(seq_len(nrow(d)), d$freq), ]

lungc <- rd("lung.csv")
lung0 <- transform(lungc, offset = 0, stratum = 0)
f3 <- c("age", "sex", "ph_ecog")
exact_case("lung_exact", Surv(time, status) ~ age + sex + ph_ecog, lung0, f3)
exact_case("lung_offset_exact", Surv(time, status) ~ age + sex + ph_ecog + offset(offset),
           transform(lungc, stratum = 0), f3)
ov <- rep_rows(rd("ovarian.csv"))
exact_case("ovarian_freq_exact", Surv(time, status) ~ age + ecog_ps + rx, ov, c("age", "ecog_ps", "rx"))
bl <- transform(rd("bladder.csv"), offset = 0)
exact_case("bladder_strata_exact", Surv(time, status) ~ rx + size + number + strata(stratum), bl,
           c("rx", "size", "number"))
hr <- rd("heart.csv")
exact_case("heart_exact", Surv(start, time, status) ~ age + year + surgery + transplant, hr,
           c("age", "year", "surgery", "transplant"))

# No ties: lung with each time moved by a distinct thousandth (the times
# are whole days, so their order is kept and every tie broken).
untied <- transform(lung0, time = time + seq_len(nrow(lung0)) / 1000)
write.csv(num(untied), file.path(out, "lung_untied.csv"), row.names = FALSE, quote = FALSE)
fu <- Surv(time, status) ~ age + sex + ph_ecog
opt <- coxph(fu, data = untied, ties = "breslow")
b1 <- unname(coef(opt))
b2 <- b1 + 3 * sqrt(diag(vcov(opt))) * c(1, -1, 1)
points <- lapply(list(rep(0, 3), b1, b2), function(b) {
  fit <- coxph(fu, data = untied, ties = "breslow", init = b, control = coxph.control(iter.max = 0))
  list(b = b, loglik = fit$loglik[2], score = colSums(residuals(fit, "score")), info = solve(vcov(fit)))
})
write_points("lung_untied_breslow", points)
# The exact reference on the same untied data, as a check of the
# integration against coxph: every term is a/(1 + a).
X <- as.matrix(untied[, f3])
stopifnot(abs(exact_loglik(b2, untied, X) - points[[3]]$loglik) < 1e-9 * abs(points[[3]]$loglik))
