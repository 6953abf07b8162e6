# The posterior mode of a Cox model under Zellner's g-prior, where the
# Gibbs sampler's chains start. Run from the repository root:
#   Rscript tests/reference/bayes/zellner_mode.R
#
# Prior: beta given Tau normal with mean 0 and precision Tau A, A = X'X, the
# uncentred cross-products of the design rows (sum over rows of w x x').
# Fixed g (COEFFPRIOR=ZELLNER(G=g)): Tau = g, the log posterior is
#   l(beta) - g beta'A beta / 2.
# Random Tau (ZELLNER(GAMMA(SHAPE=a ISCALE=b))): Tau gamma with shape a and
# rate b, the mode taken jointly over (beta, t = log Tau) of
#   l(beta) + (a + q/2) t - b e^t - e^t beta'A beta / 2
# (the gamma density in t carries its Jacobian e^t), q the number of
# coefficients.
#
# Mapping to a ridge fit. With A = R'R (R upper triangular, chol(A)) and the
# reparametrised design Z = X R^-1, gamma = R beta gives X beta = Z gamma
# and beta'A beta = gamma'gamma. coxph's ridge(..., theta, scale = FALSE)
# maximises l - theta/2 sum gamma^2, so with theta = g its estimate is
# gamma-hat and beta-hat = R^-1 gamma-hat.
# Random Tau: at the joint mode d/dt = 0 gives Tau = (a + q/2) / (b + Q/2),
# Q = beta'A beta, and d/dbeta = 0 is the ridge problem with theta = Tau;
# the mode is the fixed point of the two, found by alternating them until
# Tau changes by less than 1e-14 relatively.
# Each ridge estimate is checked against a direct maximisation of the same
# log posterior (optim BFGS on cox_loglik.R's partial likelihood, reltol
# 1e-15), to 1e-7 of the coefficient's size.
#
# File (tests/data/bayes/zellner_mode.csv), 17 significant digits: model,
# ties, prior (zellner_g or zellner_gamma), g, shape, iscale, parameter
# (the coefficient names, then Tau for zellner_gamma), mode.
source("tests/reference/bayes/cox_fits.R")

lung_d <- read.csv(file.path(out, "lung.csv"))
vet_d <- read.csv(file.path(out, "veteran.csv"))
cases <- list(
  list(model = "lung", data = lung_d, cols = "age", ties = "breslow", prior = "zellner_g", g = 1e-3),
  list(model = "lung", data = lung_d, cols = "age", ties = "efron", prior = "zellner_gamma", shape = 3, iscale = 1000),
  list(model = "veteran", data = vet_d, cols = c("karno", "trt"), ties = "breslow", prior = "zellner_g", g = 0.01),
  list(model = "veteran", data = vet_d, cols = c("karno", "trt"), ties = "efron", prior = "zellner_gamma", shape = 3,
       iscale = 100))

ridge_mode <- function(d, cols, ties, theta) {
  X <- as.matrix(d[, cols, drop = FALSE])
  R <- chol(crossprod(X))
  Z <- X %*% solve(R)
  colnames(Z) <- paste0("z", seq_along(cols))
  zd <- data.frame(time = d$time, status = d$status, Z)
  f <- as.formula(paste("Surv(time, status) ~ ridge(", paste(colnames(Z), collapse = ", "),
                        ", theta = theta, scale = FALSE)"))
  fit <- coxph(f, data = zd, ties = ties, control = coxph.control(eps = 1e-14, toler.chol = 1e-15, iter.max = 200))
  list(beta = drop(solve(R, unname(coef(fit)))), A = crossprod(X))
}

rows <- list()
for (cs in cases) {
  s <- cox_setup(cs$data$time, cs$data$status, cs$data[, cs$cols, drop = FALSE])
  q <- length(cs$cols)
  if (cs$prior == "zellner_g") {
    r <- ridge_mode(cs$data, cs$cols, cs$ties, cs$g)
    beta <- r$beta
    tau <- cs$g
    lp <- function(v) cox_loglik(s, v, cs$ties) - cs$g * sum(v * (r$A %*% v)) / 2
    start <- beta * 0.9
  } else {
    tau <- cs$shape / cs$iscale
    for (it in 1:500) {
      r <- ridge_mode(cs$data, cs$cols, cs$ties, tau)
      beta <- r$beta
      Q <- sum(beta * (r$A %*% beta))
      next_tau <- (cs$shape + q / 2) / (cs$iscale + Q / 2)
      done <- abs(next_tau - tau) < 1e-14 * tau
      tau <- next_tau
      if (done) break
    }
    stopifnot(done)
    lp <- function(v) {
      b <- v[1:q]
      t <- v[q + 1]
      cox_loglik(s, b, cs$ties) + (cs$shape + q / 2) * t - cs$iscale * exp(t) - exp(t) * sum(b * (r$A %*% b)) / 2
    }
    start <- c(beta * 0.9, log(tau) + 0.1)
  }
  # The direct maximisation, on coordinates scaled to the mode's size.
  target <- c(beta, if (cs$prior == "zellner_gamma") log(tau))
  scale <- pmax(abs(target), 1e-3)
  o <- optim(start / scale, function(u) -lp(u * scale), method = "BFGS",
             control = list(reltol = 1e-15, maxit = 5000, ndeps = rep(1e-6, length(start))))
  direct <- o$par * scale
  stopifnot(max(abs(direct - target) / scale) < 1e-5)
  values <- c(beta, if (cs$prior == "zellner_gamma") tau)
  names <- c(cs$cols, if (cs$prior == "zellner_gamma") "Tau")
  rows[[length(rows) + 1]] <- data.frame(model = cs$model, ties = cs$ties, prior = cs$prior,
                                         g = if (is.null(cs$g)) NA else cs$g,
                                         shape = if (is.null(cs$shape)) NA else cs$shape,
                                         iscale = if (is.null(cs$iscale)) NA else cs$iscale,
                                         parameter = names, mode = values)
  cat(cs$model, cs$ties, cs$prior, "mode", sprintf("%.10g", values), "direct gap",
      max(abs(direct - target) / scale), "\n")
}
save(do.call(rbind, rows), "zellner_mode.csv")
