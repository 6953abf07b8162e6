# Exact posteriors of two small Cox models by numerical quadrature of
# partial likelihood x prior, the references of the Bayesian analysis's
# sampled summaries (the sampled values must fall within about 4 Monte Carlo
# standard errors of these). Run from the repository root:
#   Rscript tests/reference/bayes/posterior_quadrature.R
# (about ten minutes, most of it the exact-ties likelihood on the 2-D grids).
#
# Models (data written to tests/data/bayes/):
#   lung:    time*status = age            (R's survival::lung, 228 rows,
#            status 1 = dead; tie groups of up to 3 events)
#   veteran: time*status = karno trt      (survival::veteran, 137 rows; trt
#            numeric 1 or 2; tie groups of up to 4 events)
# under TIES=BRESLOW, EFRON, DISCRETE and EXACT (cox_loglik.R says which
# partial likelihood each is) and five coefficient priors, as the BAYES
# statement defines them (prior log densities up to a constant):
#   uniform            COEFFPRIOR=UNIFORM: 0 (the posterior is proper: the
#                      partial likelihoods are log-concave and no covariate
#                      separates)
#   normal_var         COEFFPRIOR=NORMAL(VAR=v): -sum(beta^2) / (2 v)
#   normal_relvar      COEFFPRIOR=NORMAL(RELVAR=r): -sum(beta_j^2 / (2 r V_jj)),
#                      V the covariance of the maximum-likelihood fit under
#                      the same TIES= (mle.csv)
#   zellner_g          COEFFPRIOR=ZELLNER(G=g): -g beta'A beta / 2, A = X'X,
#                      the uncentred cross-products of the design rows
#   zellner_gamma      COEFFPRIOR=ZELLNER(GAMMA(SHAPE=a ISCALE=b)): beta
#                      given Tau normal with precision Tau A, Tau gamma with
#                      shape a and rate b; the Gibbs sampler draws Tau from
#                      Gamma(a + k/2, b + beta'A beta / 2), k = p. Integrated
#                      over Tau, the prior of beta is
#                      -(a + k/2) log(b + beta'A beta / 2), and Tau's
#                      posterior is that gamma mixed over beta's posterior.
# The prior settings of each case are columns of the summary file.
#
# Files (tests/data/bayes/), numbers with 17 significant digits:
#   lung.csv, veteran.csv              the data (time, status, covariates)
#   mle.csv                            model, ties, parameter, estimate,
#                                      stderr: the maximum-likelihood fit
#                                      (cox_mle of cox_fits.R)
#   loglik_points.csv                  model, ties, point (0 zero, 1 the
#                                      maximum-likelihood estimate, 2 three
#                                      standard errors away, alternating in
#                                      sign), the coefficients, loglik
#   quadrature_summaries.csv           one row a case and parameter: mean,
#                                      sd (divisor: the exact posterior
#                                      variance), quantiles p2_5 ... p97_5,
#                                      the equal-tail 95% interval
#                                      (eqt_lower, eqt_upper: the 2.5 and
#                                      97.5% quantiles) and the HPD 95%
#                                      interval (the shortest interval of
#                                      posterior mass 0.95); the rows
#                                      "Tau" (zellner_gamma) and the hazard
#                                      ratios "HR age 10" (exp(10 beta_age)),
#                                      "HR karno 10", "HR trt 1" (HAZARDRATIO
#                                      with UNITS=), whose HPD limits are those
#                                      of the ratio's own density
#   quadrature_covariance.csv          the posterior covariance and
#                                      correlation over the sampled
#                                      parameters (Tau last when sampled)
#   quadrature_fit.csv                 mean_loglik (posterior mean of the
#                                      log partial likelihood), loglik_at_mean
#                                      (at the posterior mean of beta),
#                                      DIC = 2 Dbar - D(mean), pD = Dbar -
#                                      D(mean), D = -2 loglik
#
# Method: the posterior is found at its mode (BFGS on the log posterior,
# Hessian by numDeriv), and the density exp(log posterior - max) is summed
# on a tensor grid over the mode +- R Laplace standard deviations, each
# axis P panels of K Gauss-Legendre nodes (quadrature_tools.R). Moments and
# the covariance come from the joint grid; each coefficient's marginal
# density at its axis nodes is the joint summed over the other axis, and its
# quantiles and HPD limits are roots of the panel polynomials. Tau's
# posterior is represented the same way on a grid in log Tau.
#
# Accuracy: every case is computed twice, on (R, P, K) = (12, 20, 12) and on
# (14, 30, 12) (wider range, 1.5 times finer panels); the column
# refine_change holds the largest difference between the two of any
# location statistic of the row divided by the row's posterior SD, or of
# the SD relatively, and the script stops when any exceeds 1e-7. The log
# likelihoods are checked against coxph (BRESLOW, EFRON, DISCRETE as
# ties = "exact") and against the integrate()-based exact-ties values
# committed in tests/data/likelihood/lung_exact.csv, to 1e-9.
source("tests/reference/bayes/cox_fits.R")
source("tests/reference/bayes/quadrature_tools.R")
ties_all <- c("breslow", "efron", "discrete", "exact")

# ---------------------------------------------------------------- data
lung_d <- data.frame(time = lung$time, status = as.integer(lung$status == 2), age = lung$age)
vet_d <- data.frame(time = veteran$time, status = veteran$status, karno = veteran$karno, trt = veteran$trt)
save(lung_d, "lung.csv")
save(vet_d, "veteran.csv")
lung_d <- read.csv(file.path(out, "lung.csv"))
vet_d <- read.csv(file.path(out, "veteran.csv"))

models <- list(
  lung = list(data = lung_d, cols = "age",
              priors = list(uniform = list(), normal_var = list(var = 1e-4), normal_relvar = list(relvar = 1),
                            zellner_g = list(g = 1e-3), zellner_gamma = list(shape = 3, iscale = 1000)),
              hr = list("HR age 10" = c(10))),
  veteran = list(data = vet_d, cols = c("karno", "trt"),
                 priors = list(uniform = list(), normal_var = list(var = 0.01), normal_relvar = list(relvar = 1),
                               zellner_g = list(g = 0.01), zellner_gamma = list(shape = 3, iscale = 100)),
                 hr = list("HR karno 10" = c(10, 0), "HR trt 1" = c(0, 1))))

# ---------------------------------------------------------------- maximum likelihood
formula_of <- function(cols) as.formula(paste("Surv(time, status) ~", paste(cols, collapse = " + ")))

# The log-likelihood evaluator against coxph and the integrate() values.
check_loglik <- function(s, d, cols, ties, b) {
  if (ties == "exact") return(invisible())
  r <- coxph(formula_of(cols), data = d, ties = if (ties == "discrete") "exact" else ties, init = b,
             control = coxph.control(iter.max = 0))$loglik[2]
  stopifnot(abs(cox_loglik(s, b, ties) - r) < 1e-9)
}
local({
  d <- read.csv("tests/data/likelihood/lung.csv")
  ref <- read.csv("tests/data/likelihood/lung_exact.csv")
  s <- cox_setup(d$time, d$status, d[, c("age", "sex", "ph_ecog")])
  for (k in 0:2) {
    b <- ref$value[ref$point == k & ref$kind == 0]
    stopifnot(abs(cox_loglik(s, b, "exact") - ref$value[ref$point == k & ref$kind == 1]) < 1e-9)
  }
})

# ---------------------------------------------------------------- priors
log_prior <- function(kind, set, B, A, V) {
  B <- matrix(B, ncol = ncol(A))
  Q <- rowSums((B %*% A) * B)
  switch(kind,
         uniform = rep(0, nrow(B)),
         normal_var = -rowSums(B^2) / (2 * set$var),
         normal_relvar = -colSums(t(B^2) / (set$relvar * diag(V))) / 2,
         zellner_g = -set$g * Q / 2,
         zellner_gamma = -(set$shape + ncol(A) / 2) * log(set$iscale + Q / 2))
}

# ---------------------------------------------------------------- one posterior on one grid
gl12 <- gauss_legendre(12)
posterior_on_grid <- function(s, ties, lp_fn, mode, sd, R, P, hr, A, tau_set) {
  p <- length(mode)
  axes <- lapply(seq_len(p), function(j) grid_axis(mode[j] - R * sd[j], mode[j] + R * sd[j], P, gl12))
  idx <- expand.grid(lapply(axes, function(a) seq_along(a$x)))
  pts <- sapply(seq_len(p), function(j) axes[[j]]$x[idx[[j]]])
  wts <- Reduce(`*`, lapply(seq_len(p), function(j) axes[[j]]$w[idx[[j]]]))
  ll <- numeric(nrow(pts))
  for (ch in split(seq_len(nrow(pts)), ceiling(seq_len(nrow(pts)) / 20000)))
    ll[ch] <- cox_loglik(s, pts[ch, , drop = FALSE], ties)
  lp <- ll + lp_fn(pts)
  f <- exp(lp - max(lp))
  W <- f * wts / sum(f * wts)
  mu <- colSums(W * pts)
  cen <- sweep(pts, 2, mu)
  cov <- crossprod(cen * W, cen)
  rows <- list()
  summ <- function(name, m, mean, sd, shift = 0, transform = identity, c = 1) {
    stopifnot(m$unimodal(shift))
    q <- m$quantile(c(0.025, 0.25, 0.5, 0.75, 0.975))
    h <- m$hpd(0.95, shift)
    q <- transform(q)
    h <- sort(transform(h))
    if (c < 0) q <- rev(q)
    data.frame(parameter = name, mean = mean, sd = sd, p2_5 = q[1], p25 = q[2], p50 = q[3], p75 = q[4],
               p97_5 = q[5], eqt_lower = q[1], eqt_upper = q[5], hpd_lower = h[1], hpd_upper = h[2])
  }
  # marginal density of coordinate j at its nodes
  marg <- lapply(seq_len(p), function(j) {
    other <- Reduce(`*`, lapply(setdiff(seq_len(p), j), function(k) axes[[k]]$w[idx[[k]]]), rep(1, nrow(pts)))
    marginal_1d(axes[[j]], as.vector(tapply(f * other, idx[[j]], sum)))
  })
  for (j in seq_len(p)) rows[[length(rows) + 1]] <- summ(colnames(A)[j], marg[[j]], mu[j], sqrt(cov[j, j]))
  for (name in names(hr)) {
    cvec <- hr[[name]]
    j <- which(cvec != 0)
    y <- exp(drop(pts %*% cvec))
    my <- sum(W * y)
    rows[[length(rows) + 1]] <- summ(name, marg[[j]], my, sqrt(sum(W * (y - my)^2)), shift = cvec[j],
                                     transform = function(x) exp(cvec[j] * x), c = cvec[j])
  }
  tau <- NULL
  if (!is.null(tau_set)) {
    shape <- tau_set$shape + p / 2
    rate <- tau_set$iscale + rowSums((pts %*% A) * pts) / 2
    et <- sum(W * shape / rate)
    et2 <- sum(W * shape * (shape + 1) / rate^2)
    ctau <- colSums(W * pts * shape / rate) - mu * et
    live <- W > 1e-25 * max(W)
    lo <- log(qgamma(1e-13, shape, max(rate[live])))
    hi <- log(qgamma(1 - 1e-13, shape, min(rate[live])))
    tax <- grid_axis(lo, hi, 2 * P, gl12)
    # density of log Tau at the nodes: the gamma densities mixed over beta
    dt <- vapply(tax$x, function(u) sum(W * dgamma(exp(u), shape, rate)) * exp(u), 1)
    rows[[length(rows) + 1]] <- summ("Tau", marginal_1d(tax, dt), et, sqrt(et2 - et^2), shift = 1, transform = exp)
    cov <- rbind(cbind(cov, ctau), c(ctau, et2 - et^2))
    tau <- et
  }
  names_cov <- c(colnames(A), if (!is.null(tau_set)) "Tau")
  dimnames(cov) <- list(names_cov, names_cov)
  list(summary = do.call(rbind, rows), cov = cov,
       fit = c(mean_loglik = sum(W * ll), loglik_at_mean = cox_loglik(s, mu, ties)))
}

# ---------------------------------------------------------------- all cases
mle_rows <- list(); point_rows <- list(); sum_rows <- list(); cov_rows <- list(); fit_rows <- list()
worst <- 0
for (mname in names(models)) {
  m <- models[[mname]]
  d <- m$data
  X <- as.matrix(d[, m$cols, drop = FALSE])
  s <- cox_setup(d$time, d$status, X)
  A <- crossprod(X)
  for (ties in ties_all) {
    mle <- cox_mle(s, formula_of(m$cols), d, ties)
    se <- sqrt(diag(mle$V))
    mle_rows[[length(mle_rows) + 1]] <- data.frame(model = mname, ties = ties, parameter = m$cols,
                                                   estimate = mle$b, stderr = se)
    pts <- rbind(0, mle$b, mle$b + 3 * se * rep(c(1, -1), length.out = length(se)))
    for (k in 1:3) check_loglik(s, d, m$cols, ties, pts[k, ])
    point_rows[[length(point_rows) + 1]] <- data.frame(model = mname, ties = ties, point = 0:2,
                                                       b1 = pts[, 1], b2 = if (ncol(pts) > 1) pts[, 2] else NA,
                                                       loglik = cox_loglik(s, pts, ties))
    for (pname in names(m$priors)) {
      set <- m$priors[[pname]]
      lp_fn <- function(B) log_prior(pname, set, B, A, mle$V)
      nlp <- function(b) -(cox_loglik(s, b, ties) + lp_fn(b))
      mode <- optim(mle$b, nlp, method = "BFGS", control = list(reltol = 1e-14, parscale = se))$par
      sd <- sqrt(diag(solve(hessian(nlp, mode))))
      tau_set <- if (pname == "zellner_gamma") set else NULL
      a <- posterior_on_grid(s, ties, lp_fn, mode, sd, 12, 20, m$hr, A, tau_set)
      b <- posterior_on_grid(s, ties, lp_fn, mode, sd, 14, 30, m$hr, A, tau_set)
      loc <- c("mean", paste0("p", c("2_5", "25", "50", "75", "97_5")), "eqt_lower", "eqt_upper", "hpd_lower", "hpd_upper")
      change <- apply(abs(as.matrix(a$summary[, loc]) - as.matrix(b$summary[, loc])), 1, max) / b$summary$sd
      change <- pmax(change, abs(a$summary$sd / b$summary$sd - 1))
      cov_change <- max(abs(a$cov - b$cov) / sqrt(outer(diag(b$cov), diag(b$cov))))
      fit_change <- max(abs(a$fit - b$fit))
      worst <- max(worst, change, cov_change, fit_change)
      settings <- data.frame(model = mname, ties = ties, prior = pname,
                             var = if (is.null(set$var)) NA else set$var,
                             relvar = if (is.null(set$relvar)) NA else set$relvar,
                             g = if (is.null(set$g)) NA else set$g,
                             shape = if (is.null(set$shape)) NA else set$shape,
                             iscale = if (is.null(set$iscale)) NA else set$iscale)
      sum_rows[[length(sum_rows) + 1]] <- cbind(settings, b$summary, refine_change = change)
      cv <- b$cov
      cr <- cov2cor(cv)
      ij <- expand.grid(i = seq_len(nrow(cv)), j = seq_len(nrow(cv)))
      cov_rows[[length(cov_rows) + 1]] <- data.frame(model = mname, ties = ties, prior = pname,
                                                     row = rownames(cv)[ij$i], col = colnames(cv)[ij$j],
                                                     cov = cv[cbind(ij$i, ij$j)], corr = cr[cbind(ij$i, ij$j)])
      ml <- b$fit[["mean_loglik"]]; lm <- b$fit[["loglik_at_mean"]]
      fit_rows[[length(fit_rows) + 1]] <- data.frame(model = mname, ties = ties, prior = pname,
                                                     mean_loglik = ml, loglik_at_mean = lm,
                                                     dic = 2 * (-2 * ml) - (-2 * lm), pd = (-2 * ml) - (-2 * lm))
      cat(sprintf("%-8s %-9s %-14s refinement %.1e\n", mname, ties, pname, max(change, cov_change, fit_change)))
    }
  }
}
stopifnot(worst < 1e-7)
save(do.call(rbind, mle_rows), "mle.csv")
save(do.call(rbind, point_rows), "loglik_points.csv")
save(do.call(rbind, sum_rows), "quadrature_summaries.csv")
save(do.call(rbind, cov_rows), "quadrature_covariance.csv")
save(do.call(rbind, fit_rows), "quadrature_fit.csv")
cat(sprintf("largest change on refinement: %.2e\n", worst))
