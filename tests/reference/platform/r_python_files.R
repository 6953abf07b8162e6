# References of files as R and Python write them, with values that are
# not plain numbers (tests/platform/r_csv_files_test.cpp). Run from the
# repository root, after python_nan.py:
#   python3 tests/reference/platform/python_nan.py
#   Rscript tests/reference/platform/r_python_files.R
#
# Writes
#   tests/data/platform/pbc_r.csv    R's write.csv of the Mayo PBC data: time,
#                                    status, age, bili, stage as a factor of
#                                    levels I to IV (6 missing: a bare NA,
#                                    every text quoted) and dead = status == 2,
#                                    a logical column (bare TRUE and FALSE)
#   tests/data/platform/pbc_csv2.csv R's write.csv2 of its first 120 rows
#                                    (time, status, age, bili): semicolons
#                                    and decimal commas
# and tests/data/platform/r_python_fits.csv, rows name,value of coxph fits
# with Efron ties on each file as read.csv or read.csv2 reads it:
#   stage_*  Surv(time, status == 2) ~ age + stage on pbc_r.csv
#   dead_*   Surv(time, dead) ~ age + log(bili) on pbc_r.csv
#   csv2_*   Surv(time, status == 2) ~ age + log(bili) on pbc_csv2.csv
#   nan_*    Surv(time, status == 2) ~ age on lung_nan.csv (python_nan.py)
# each with n (observations used), coef_j and se_j (parameter j, 0-based),
# and loglik.
suppressMessages(library(survival))
d <- data.frame(time = pbc$time, status = pbc$status, age = pbc$age, bili = pbc$bili,
                stage = factor(pbc$stage, labels = c("I", "II", "III", "IV")), dead = pbc$status == 2)
write.csv(d, "tests/data/platform/pbc_r.csv", row.names = FALSE)
write.csv2(d[1:120, c("time", "status", "age", "bili")], "tests/data/platform/pbc_csv2.csv", row.names = FALSE)

control <- coxph.control(eps = 1e-10, iter.max = 50)
fits <- list(
    stage = coxph(Surv(time, status == 2) ~ age + stage, ties = "efron", control = control,
                  data = read.csv("tests/data/platform/pbc_r.csv")),
    dead = coxph(Surv(time, dead) ~ age + log(bili), ties = "efron", control = control,
                 data = read.csv("tests/data/platform/pbc_r.csv")),
    csv2 = coxph(Surv(time, status == 2) ~ age + log(bili), ties = "efron", control = control,
                 data = read.csv2("tests/data/platform/pbc_csv2.csv")),
    nan = coxph(Surv(time, status == 2) ~ age, ties = "efron", control = control,
                data = read.csv("tests/data/platform/lung_nan.csv")))
v <- c()
for (name in names(fits)) {
    fit <- fits[[name]]
    v[paste0(name, "_n")] <- fit$n
    v[paste0(name, "_loglik")] <- fit$loglik[2]
    cf <- coef(fit)
    se <- sqrt(diag(vcov(fit)))
    for (j in seq_along(cf)) v[sprintf("%s_%s_%d", name, c("coef", "se"), j - 1)] <- c(cf[j], se[j])
}
write.csv(data.frame(name = names(v), value = sprintf("%.17g", v)), "tests/data/platform/r_python_fits.csv",
          row.names = FALSE, quote = FALSE)
