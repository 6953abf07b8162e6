# The maximum-likelihood fits and the output files shared by the reference
# scripts of this folder (posterior_quadrature.R, flat_prior_coxph.R).
#
# cox_mle(s, formula, data, ties): the estimate b, its covariance V (the
# inverse information) and the log partial likelihood at b. BRESLOW, EFRON
# and DISCRETE by coxph (DISCRETE is R's ties = "exact"), to a relative
# change of 1e-12, checked against cox_loglik at the estimate; EXACT by
# Newton's method on cox_loglik(s, ., "exact") from the Efron estimate, the
# gradient and Hessian by numDeriv (Richardson extrapolation), until a step
# is below 1e-10 standard errors (two runs agree on the covariance to about
# 1e-8 of the standard errors' product). s is cox_setup() of the same
# design.
suppressMessages({
  library(survival)
  library(numDeriv)
})
source("tests/reference/bayes/cox_loglik.R")
out <- "tests/data/bayes"
dir.create(out, showWarnings = FALSE, recursive = TRUE)

save <- function(df, name) {
  df[] <- lapply(df, function(v) if (is.numeric(v)) sprintf("%.17g", v) else v)
  write.csv(df, file.path(out, name), row.names = FALSE, quote = FALSE)
}

cox_mle <- function(s, formula, data, ties) {
  ctl <- coxph.control(eps = 1e-12, iter.max = 100, toler.chol = 1e-13)
  fit <- coxph(formula, data = data, ties = if (ties == "efron" || ties == "exact") "efron" else
    if (ties == "discrete") "exact" else "breslow", control = ctl)
  b <- unname(coef(fit))
  if (ties != "exact") {
    stopifnot(abs(cox_loglik(s, b, ties) - fit$loglik[2]) < 1e-8)
    return(list(b = b, V = unname(vcov(fit)), loglik = fit$loglik[2]))
  }
  ll <- function(b) cox_loglik(s, b, "exact")
  se <- sqrt(diag(vcov(fit)))
  for (it in 1:20) {
    step <- solve(-hessian(ll, b), grad(ll, b))
    b <- b + step
    if (max(abs(step) / se) < 1e-10) break
  }
  stopifnot(max(abs(grad(ll, b)) * se) < 1e-6)
  list(b = b, V = solve(-hessian(ll, b)), loglik = ll(b))
}
