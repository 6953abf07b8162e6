# Reference values of the claims that docs/guide.md makes about R:
#   logrank         survdiff(Surv(time, status) ~ sex, lung)$chisq, which
#                   equals the score test of coxph(... ~ factor(sex),
#                   ties = "exact"), TAVRO's TIES=DISCRETE
#   logrank_strata  the same within the strata of ph.ecog (rows with a
#                   missing ph.ecog left out, as survdiff does)
#   efron:NAME      coef(coxph(Surv(time, status) ~ age + sex + ph.ecog,
#                   lung)) at R's default convergence (eps = 1e-9)
#   wald_age_sex    car::linearHypothesis(that fit, c("age = 0", "sex = 0"))
#   survfit_se:SEX  summary(survfit(coxph(Surv(time, status) ~ age + sex,
#                   lung, ties = "breslow"), newdata = age 60 and that sex),
#                   times = 365)$std.err: the standard error of the survival
#                   at one year
#   hr_trt:NAME     summary(coxph(Surv(time, status) ~ factor(trt) + karno,
#                   veteran))$conf.int: the hazard ratio of treatment 2
#                   against 1 (R's reference, the first level) with its 95%
#                   Wald limits (NAME ratio, lower, upper)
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
breslow <- coxph(Surv(time, status) ~ age + sex, data = lung, ties = "breslow")
for (sex in 1:2)
  out(paste0("survfit_se:", sex),
      summary(survfit(breslow, newdata = data.frame(age = 60, sex = sex)), times = 365)$std.err)
trt <- summary(coxph(Surv(time, status) ~ factor(trt) + karno, data = veteran))$conf.int
out("hr_trt:ratio", trt[1, "exp(coef)"])
out("hr_trt:lower", trt[1, "lower .95"])
out("hr_trt:upper", trt[1, "upper .95"])
