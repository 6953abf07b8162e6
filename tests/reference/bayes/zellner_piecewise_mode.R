# The posterior mode of a piecewise-exponential model under Zellner's
# g-prior, where the Gibbs sampler's chains start. Run from the repository
# root:
#   Rscript tests/reference/bayes/zellner_piecewise_mode.R
#
# Log likelihood in the Poisson form on the data split at the cut points
# (survSplit): sum over events of (alpha_j + x'beta) minus sum over split
# rows of exp(alpha_j + x'beta) times the exposure, alpha_j = log lambda_j.
# Baseline prior term N (subtracted): improper 1/lambda: sum log lambda_j;
# GAMMA(SHAPE=a ISCALE=b): b sum lambda_j - (a - 1) sum log lambda_j;
# log hazards NORMAL(VAR=v): sum alpha_j^2 / (2 v); UNIFORM: 0.
# Zellner: beta given Tau normal with mean 0 and precision Tau A, A = X'X
# the uncentred cross-products of the observations' design rows.
#   fixed g: - g beta'A beta / 2;
#   random Tau ~ Gamma(shape a, rate b), on t = log Tau with its Jacobian:
#   + (a + q/2) t - b e^t - e^t beta'A beta / 2.
# The mode is taken over the baseline parameters as the model holds them
# (hazards or log hazards: the objective is a function of the point, not a
# density, so maximising over log lambda finds the same lambda), beta and t.
# BFGS with the analytic gradient, then Newton steps on a numDeriv Hessian
# until the gradient's largest entry is below 1e-9; the gradient is checked
# against numDeriv at the mode.
#
# File (tests/data/bayes/zellner_piecewise_mode.csv): case, scale, prior
# (the baseline prior's option text), zellner (the option text), parameter
# (Alpha1..AlphaJ or Lambda1..LambdaJ, karno, trt, then Tau when sampled),
# mode (17 significant digits).
suppressPackageStartupMessages({ library(survival); library(numDeriv) })
out <- "tests/data/bayes"
vet <- read.csv(file.path(out, "veteran.csv"))
cuts <- c(30.37, 90.37, 180.37, 365.37)
cols <- c("karno", "trt")
J <- length(cuts) + 1
q <- length(cols)
X0 <- as.matrix(vet[, cols])
A <- crossprod(X0)
vet$tstart0 <- 0
s <- survSplit(Surv(tstart0, time, status) ~ ., data = vet, cut = cuts, episode = "interval", start = "tstart")
s$exposure <- s$time - s$tstart
X <- as.matrix(s[, cols])
iv <- s$interval

cases <- list(
  list(case = "loguniform_gamma", scale = "loghazard", prior = "uniform", zellner = "zellner(gamma(shape=3 iscale=100))",
       shape = 3, iscale = 100),
  list(case = "lognormal_g", scale = "loghazard", prior = "normal(var=100)", var = 100, zellner = "zellner(g=0.01)", g = 0.01),
  list(case = "improper_g", scale = "hazard", prior = "improper", zellner = "zellner(g=0.001)", g = 0.001),
  list(case = "gamma_gamma", scale = "hazard", prior = "gamma(shape=2 iscale=5)", ga = 2, gb = 5,
       zellner = "zellner(gamma(shape=2 iscale=10))", shape = 2, iscale = 10))

# The log posterior over u = (alpha, beta, t): alpha always the log hazards.
log_posterior <- function(cs, u) {
  alpha <- u[1:J]
  beta <- u[J + 1:q]
  eta <- drop(X %*% beta)
  ll <- sum(s$status * (alpha[iv] + eta)) - sum(exp(alpha[iv] + eta) * s$exposure)
  lambda <- exp(alpha)
  N <- switch(cs$prior,
              "uniform" = 0,
              "normal(var=100)" = sum(alpha^2) / (2 * cs$var),
              "improper" = sum(alpha),
              "gamma(shape=2 iscale=5)" = cs$gb * sum(lambda) - (cs$ga - 1) * sum(alpha))
  Q <- sum(beta * (A %*% beta))
  if (is.null(cs$g)) {
    t <- u[J + q + 1]
    ll + (cs$shape + q / 2) * t - cs$iscale * exp(t) - exp(t) * Q / 2 - N
  } else {
    ll - cs$g * Q / 2 - N
  }
}
gradient <- function(cs, u) {
  alpha <- u[1:J]
  beta <- u[J + 1:q]
  eta <- drop(X %*% beta)
  mu <- exp(alpha[iv] + eta) * s$exposure
  ga <- tapply(s$status - mu, iv, sum)
  gb <- drop(crossprod(X, s$status - mu))
  lambda <- exp(alpha)
  gN <- switch(cs$prior,
               "uniform" = rep(0, J),
               "normal(var=100)" = alpha / cs$var,
               "improper" = rep(1, J),
               "gamma(shape=2 iscale=5)" = cs$gb * lambda - (cs$ga - 1))
  w <- drop(A %*% beta)
  if (is.null(cs$g)) {
    t <- u[J + q + 1]
    c(ga - gN, gb - exp(t) * w, (cs$shape + q / 2) - (cs$iscale + sum(beta * w) / 2) * exp(t))
  } else {
    c(ga - gN, gb - cs$g * w)
  }
}

rows <- list()
for (cs in cases) {
  n <- J + q + is.null(cs$g)
  u <- c(rep(log(sum(s$status) / sum(s$exposure)), J), rep(0, q), if (is.null(cs$g)) log(cs$shape / cs$iscale))
  stopifnot(max(abs(gradient(cs, u + 0.01) - grad(function(v) log_posterior(cs, v), u + 0.01))) < 1e-4)
  o <- optim(u, function(v) -log_posterior(cs, v), function(v) -gradient(cs, v), method = "BFGS",
             control = list(reltol = 1e-16, maxit = 10000))
  u <- o$par
  for (it in 1:50) {
    g <- gradient(cs, u)
    if (max(abs(g)) < 1e-9) break
    H <- jacobian(function(v) gradient(cs, v), u)
    u <- u - solve(H, g)
  }
  stopifnot(max(abs(gradient(cs, u))) < 1e-9)
  stopifnot(max(abs(grad(function(v) log_posterior(cs, v), u))) < 1e-5)
  baseline <- if (cs$scale == "hazard") exp(u[1:J]) else u[1:J]
  values <- c(baseline, u[J + 1:q], if (is.null(cs$g)) exp(u[n]))
  names <- c(paste0(if (cs$scale == "hazard") "Lambda" else "Alpha", 1:J), cols, if (is.null(cs$g)) "Tau")
  rows[[length(rows) + 1]] <- data.frame(case = cs$case, scale = cs$scale, prior = cs$prior, zellner = cs$zellner,
                                         parameter = names, mode = sprintf("%.17g", values))
  cat(cs$case, sprintf("%.10g", values), "\n")
}
write.csv(do.call(rbind, rows), file.path(out, "zellner_piecewise_mode.csv"), row.names = FALSE, quote = FALSE)
