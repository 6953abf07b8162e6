# Reference values for the optimizer module's Cox test: the ovarian data of R's
# survival package, Breslow ties. The test maximises the partial likelihood of
# age + ecog.ps + rx through the optimizer with the rx coefficient held at 0
# by a linear equality constraint; that must equal coxph without rx.
# Run: Rscript optimizer_cox.R > ../../data/modules/optimizer_cox.txt
library(survival)
options(digits = 17)
d <- ovarian
cat("# futime fustat age ecog.ps rx\n")
for (i in seq_len(nrow(d))) cat("row", d$futime[i], d$fustat[i], sprintf("%.17g", d$age[i]), d$ecog.ps[i], d$rx[i], "\n")
fit <- coxph(Surv(futime, fustat) ~ age + ecog.ps, data = d, ties = "breslow",
             control = coxph.control(eps = 1e-12, iter.max = 100))
cat("beta", sprintf("%.17g", coef(fit)), "\n")
cat("loglik", sprintf("%.17g", fit$loglik[2]), "\n")
cat("se", sprintf("%.17g", sqrt(diag(vcov(fit)))), "\n")
