# Maximum-likelihood fits of a Cox model with a few thousand rows, the
# reference of the Bayesian analysis under a flat prior
# (COEFFPRIOR=UNIFORM): with 571 events the posterior is close to normal
# about the estimate, so the sampled posterior means must lie within
# 0.1 standard errors + 4 Monte Carlo standard errors of these estimates
# and the posterior SDs within 5% of the standard errors. Run from the
# repository root:
#   Rscript tests/reference/bayes/flat_prior_coxph.R
#
# Data: R's survival::nwtco (National Wilms Tumor Study, 4028 children),
# time = edrel (days to relapse or last contact), status = rel, and the
# covariates histol (1 favourable, 2 unfavourable), instit (the same coding
# by the institution), age (months), study (3 or 4) and the CLASS variable
# stage (1 to 4); tie groups of up to 6 relapses. Written to
# tests/data/bayes/nwtco.csv.
#
# Model: time*status(0) = histol instit age study stage, CLASS stage with the
# default reference coding (the last level, 4, is the reference), so the
# parameters in design order are histol, instit, age, study, stage 1,
# stage 2, stage 3. Fits under the four TIES= methods by cox_mle (cox_fits.R:
# coxph, and Newton's method on the exact-ties likelihood of cox_loglik.R).
#
# Files (tests/data/bayes/):
#   flat_prior_coxph.csv        ties, parameter, estimate, stderr, loglik
#                               (the log partial likelihood at the estimate)
#   flat_prior_covariance.csv   ties, row, col, cov (the inverse
#                               information at the estimate)
source("tests/reference/bayes/cox_fits.R")

d <- data.frame(time = nwtco$edrel, status = nwtco$rel, histol = nwtco$histol, instit = nwtco$instit,
                age = nwtco$age, study = nwtco$study, stage = nwtco$stage)
write.csv(d, file.path(out, "nwtco.csv"), row.names = FALSE, quote = FALSE)
d <- read.csv(file.path(out, "nwtco.csv"))
d$stage <- factor(d$stage)
contrasts(d$stage) <- contr.treatment(4, base = 4)
f <- Surv(time, status) ~ histol + instit + age + study + stage
X <- model.matrix(f, d)[, -1]
names_p <- c("histol", "instit", "age", "study", "stage 1", "stage 2", "stage 3")
s <- cox_setup(d$time, d$status, X)

fits <- lapply(setNames(nm = c("breslow", "efron", "discrete", "exact")), function(t) cox_mle(s, f, d, t))

est <- do.call(rbind, lapply(names(fits), function(t)
  data.frame(ties = t, parameter = names_p, estimate = fits[[t]]$b, stderr = sqrt(diag(fits[[t]]$V)),
             loglik = fits[[t]]$loglik)))
cv <- do.call(rbind, lapply(names(fits), function(t) {
  ij <- expand.grid(i = seq_along(names_p), j = seq_along(names_p))
  data.frame(ties = t, row = names_p[ij$i], col = names_p[ij$j], cov = fits[[t]]$V[cbind(ij$i, ij$j)])
}))
save(est, "flat_prior_coxph.csv")
save(cv, "flat_prior_covariance.csv")
print(est)
