# Covariates whose information cannot be held in double precision:
# ovarian (R's survival package) with big = age * 1e300 (its squares
# overflow) and tiny = age * 1e-300 (its squares underflow to 0), written to
# tests/data/fit/ovarian_scaled.csv. Neither can be estimated, so a model of
# rx and one of them is the model of rx alone: coxph of rx with Breslow
# ties, its coefficient and standard error and the likelihood-ratio, score
# and Wald tests on 1 DF, go to tests/data/fit/ovarian_rx.csv as rows
# name,value. Run from the repository root:
#   Rscript tests/reference/fit/extreme_scale.R
suppressMessages(library(survival))
ov <- data.frame(time = ovarian$futime, status = ovarian$fustat, rx = ovarian$rx,
                 big = ovarian$age * 1e300, tiny = ovarian$age * 1e-300)
write.csv(data.frame(lapply(ov, function(v) sprintf("%.17g", v))), "tests/data/fit/ovarian_scaled.csv",
          row.names = FALSE, quote = FALSE)
fit <- coxph(Surv(time, status) ~ rx, data = ov, ties = "breslow",
             control = coxph.control(eps = 1e-11, iter.max = 100, toler.chol = 1e-12))
rows <- c(coef = unname(coef(fit)), se = sqrt(vcov(fit)[1, 1]), lr = 2 * diff(fit$loglik),
          score = unname(fit$score), wald = unname(fit$wald.test))
write.csv(data.frame(name = names(rows), value = sprintf("%.17g", rows)), "tests/data/fit/ovarian_rx.csv",
          row.names = FALSE, quote = FALSE)
print(rows, digits = 12)
