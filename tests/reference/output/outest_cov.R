# Reference values of OUTEST= with COVOUT, COVM and COVS for a model with a
# parameter that cannot be estimated, from R's coxph: the model-based
# covariance (fit$naive.var) and the robust one (fit$var, robust = TRUE, one
# subject per row). R aliases the linearly dependent column and gives it a
# row and column of zeros; OUTEST= leaves that parameter's row and column
# missing, so they are written here as empty cells.
#
# Data: tests/data/datapass/lung.csv (status 2 dead); s2 = age + 2 sex, so
# that sex, after age and s2 in the model, depends on them.
# Model: age s2 sex ph_ecog, TIES=EFRON.
# Run from the repository root:
#   Rscript tests/reference/output/outest_cov.R
# Output: tests/data/output/outest_cov.csv, columns type (COVM, COVS), name,
# then one column per parameter.
suppressMessages(library(survival))
lung <- read.csv("tests/data/datapass/lung.csv", na.strings = c(".", ""))
lung$s2 <- lung$age + 2 * lung$sex
ctl <- coxph.control(eps = 1e-14, iter.max = 100, toler.chol = 1e-15)
fit <- coxph(Surv(time, status == 2) ~ age + s2 + sex + ph_ecog, data = lung, ties = "efron", robust = TRUE,
             control = ctl)
names <- c("age", "s2", "sex", "ph_ecog")
stopifnot(identical(which(is.na(coef(fit))), c(sex = 3L)))
block <- function(type, V) {
  V[3, ] <- NA
  V[, 3] <- NA
  cells <- ifelse(is.na(V), "", sprintf("%.17g", V))
  d <- data.frame(type = type, name = names, cells)
  names(d) <- c("type", "name", names)
  d
}
res <- rbind(block("COVM", fit$naive.var), block("COVS", fit$var))
write.csv(res, "tests/data/output/outest_cov.csv", row.names = FALSE, quote = FALSE)
