# Log partial likelihoods at given start values, for the INEST= steps of
# tests/datapass/data_pass_step_test.cpp: a fit started from the INEST=
# values with MAXITER=0 stays there. Run from the repository root:
#   Rscript tests/reference/datapass/inest.R
#
# Writes to tests/data/datapass/:
#   inest_lung.csv     INEST= values for age and sex (no BY)
#   inest_veteran.csv  INEST= values for karno and age per trt (BY trt)
#   inest.csv          case, group, ties, loglik: coxph(init = b,
#                      iter.max = 0)$loglik[2] on the rows the step uses
suppressMessages(library(survival))
out <- "tests/data/datapass"
num <- function(v) sprintf("%.17g", v)
lung_d <- read.csv(file.path(out, "lung.csv"), na.strings = ".")
vet_d <- read.csv(file.path(out, "veteran.csv"), na.strings = ".", stringsAsFactors = FALSE)

rows <- NULL
at_start <- function(case, group, formula, d, b, ties) {
  fit <- coxph(formula, data = d, init = b, ties = ties, control = coxph.control(iter.max = 0))
  rows <<- rbind(rows, data.frame(case = case, group = group, ties = ties, loglik = num(fit$loglik[2])))
}

# proc tavro data=lung inest=inest_lung; model time*status(1) = age sex / ties=...;
b <- c(0.011, -0.52)
write.csv(data.frame(age = b[1], sex = b[2]), file.path(out, "inest_lung.csv"), row.names = FALSE, quote = FALSE)
for (ties in c("breslow", "efron"))
  at_start("lung", 1, Surv(time, status == 2) ~ age + sex, lung_d, b, ties)

# proc tavro data=veteran inest=inest_veteran; by trt; model time*status(0) = karno age;
bv <- data.frame(trt = c(1, 2), karno = c(-0.031, -0.036), age = c(0.002, -0.008))
write.csv(bv, file.path(out, "inest_veteran.csv"), row.names = FALSE, quote = FALSE)
for (g in 1:2)
  at_start("veteran_by_trt", g, Surv(time, status == 1) ~ karno + age, vet_d[vet_d$trt == g, ],
           c(bv$karno[g], bv$age[g]), "breslow")

write.csv(rows, file.path(out, "inest.csv"), row.names = FALSE, quote = FALSE)
