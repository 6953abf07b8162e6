# Reference values of the claims that docs/guide.md makes about R:
#   logrank         survdiff(Surv(time, status) ~ sex, lung)$chisq, which
#                   equals the score test of coxph(... ~ factor(sex),
#                   ties = "exact"), TAVRO's TIES=DISCRETE
#   logrank_strata  the same within the strata of ph.ecog (rows with a
#                   missing ph.ecog left out, as survdiff does)
#   efron:NAME      coef(coxph(Surv(time, status) ~ age + sex + ph.ecog,
#                   lung)) at R's default convergence (eps = 1e-9)
#   wald_age_sex    car::linearHypothesis(that fit, c("age = 0", "sex = 0"))
# Run from the repository root:
#   Rscript tests/reference/docs/guide_claims.R > tests/data/docs/guide_claims.csv
suppressMessages({library(survival); library(car)})
lung <- survival::lung
out <- function(key, value) cat(sprintf("%s,%.15g\n", key, value))
cat("key,value\n")
out("logrank", survdiff(Surv(time, status) ~ sex, data = lung)$chisq)
out("logrank_strata", survdiff(Surv(time, status) ~ sex + strata(ph.ecog), data = lung)$chisq)
fit <- coxph(Surv(time, status) ~ age + sex + ph.ecog, data = lung)
for (name in names(coef(fit))) out(paste0("efron:", name), coef(fit)[[name]])
out("wald_age_sex", linearHypothesis(fit, c("age = 0", "sex = 0"))$Chisq[2])
