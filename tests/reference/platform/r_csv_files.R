# References of the CSV files as R writes them
# (tests/platform/r_csv_files_test.cpp). Run from the repository root:
#   Rscript tests/reference/platform/r_csv_files.R
#
# Writes tests/data/platform/lung.csv, R's write.csv of the NCCTG lung data
# (row names as a first column with an empty name, names such as ph.ecog,
# NA for missing values), and tests/data/platform/lung_fit.csv, rows
# name,value of coxph(Surv(time, status) ~ age + ph.ecog + wt.loss) with
# Breslow ties on the rows without missing values:
#   n, events      observations used and events
#   coef_j, se_j   estimate and standard error of parameter j (0-based)
#   loglik         log partial likelihood at the optimum
#   na_ph.ecog ... the NA values of each column
suppressMessages(library(survival))
write.csv(lung, "tests/data/platform/lung.csv")
fit <- coxph(Surv(time, status) ~ age + ph.ecog + wt.loss, data = lung, ties = "breslow",
             control = coxph.control(eps = 1e-10, iter.max = 50))
v <- c(n = fit$n, events = fit$nevent, loglik = fit$loglik[2])
cf <- coef(fit)
se <- sqrt(diag(vcov(fit)))
for (j in seq_along(cf)) v[c(sprintf("coef_%d", j - 1), sprintf("se_%d", j - 1))] <- c(cf[j], se[j])
for (name in names(lung)) v[paste0("na_", name)] <- sum(is.na(lung[[name]]))
write.csv(data.frame(name = names(v), value = sprintf("%.17g", v)), "tests/data/platform/lung_fit.csv",
          row.names = FALSE, quote = FALSE)
