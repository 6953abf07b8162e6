# Reference of the spline-baseline (Royston-Parmar) maximum-likelihood fit
# on ordinary data whose maximum lies far from the exponential start:
# tests/data/spline/far_start.csv, 47 simulated rows (43 events, times from
# 0.0015 to 5.74; dummies a and b of a three-level factor and a covariate
# x; coxph fits a = 2.81, SE 0.70, without a warning). From the exponential
# start a whole Newton step of this likelihood overshoots far.
#
# The default three knots (the first, the median and the last distinct
# event time, in log time), the model of spline_reference.R:
#   log H(t) = g0 + g1 u + g2 z2(u) + a ba + b bb + x bx,  u = log t,
#   ll = sum d (eta - u + log s'(u)) - exp(eta).
# The maximum by R's optim (BFGS, Nelder-Mead, BFGS again, relative
# tolerance 1e-15); standard errors from numDeriv's Hessian at it.
# Outputs (tests/data/spline/): far_start_knots.csv (the knots in time
# units) and far_start_mle.csv (the estimates, standard errors and the log
# likelihood at the estimates), in the layout of knots.csv and mle.csv.
# Run from the repository's root: Rscript tests/reference/spline/far_start.R
suppressMessages(library(numDeriv))
out <- "tests/data/spline"
d <- read.csv(file.path(out, "far_start.csv"))
et <- sort(unique(d$t[d$s == 1]))
knots <- c(min(et), median(et), max(et))
k <- log(knots)
X <- as.matrix(d[, c("a", "b", "x")])
u <- log(d$t)
lam <- (k[3] - k[2]) / (k[3] - k[1])
pos <- function(v, p) ifelse(v > 0, v^p, 0)
B <- cbind(1, u, pos(u - k[2], 3) - lam * pos(u - k[1], 3) - (1 - lam) * pos(u - k[3], 3))
D <- cbind(0, 1, 3 * (pos(u - k[2], 2) - lam * pos(u - k[1], 2) - (1 - lam) * pos(u - k[3], 2)))
loglik <- function(p) {
  eta <- drop(B %*% p[1:3] + X %*% p[4:6])
  slope <- drop(D %*% p[1:3])
  if (any(slope[d$s == 1] <= 0)) return(-1e10)
  sum(d$s * (log(slope) - u + eta)) - sum(exp(eta))
}
o <- optim(c(0, 1, 0, 0, 0, 0), function(p) -loglik(p), method = "BFGS", control = list(maxit = 10000, reltol = 1e-15))
o <- optim(o$par, function(p) -loglik(p), method = "Nelder-Mead", control = list(maxit = 20000, reltol = 1e-15))
o <- optim(o$par, function(p) -loglik(p), method = "BFGS", control = list(maxit = 10000, reltol = 1e-15))
stopifnot(o$convergence == 0)
se <- sqrt(diag(solve(-hessian(loglik, o$par))))
fmt <- function(v) sprintf("%.17g", v)
write.csv(data.frame(case = "far_start", knot = 1:3, value = fmt(knots)),
          file.path(out, "far_start_knots.csv"), row.names = FALSE, quote = FALSE)
write.csv(data.frame(case = "far_start", parameter = 1:6, estimate = fmt(o$par), stderr = fmt(se), loglik = fmt(loglik(o$par))),
          file.path(out, "far_start_mle.csv"), row.names = FALSE, quote = FALSE)
