# Reference values of the ROC submodels' tables: coxph on the submodel's
# own columns, fitted on the rows of the full model. The full model is
# karno celltype trt*celltype on veteran (TIES=BRESLOW, reference coding
# with the last level, squamous, as reference); the test module's two
# submodels are karno alone and celltype with trt*celltype.
# Run from the repository root:
#   Rscript tests/reference/inference/roc_submodels.R
#
# Output: tests/data/inference/roc_submodels.csv, rows case,name,value.
# Names: b<k>, se<k> (k-th parameter), m2ll, aic, sbc, lr, score, wald
# (global tests of the submodel), w_<effect> (Wald test of the effect's
# own columns), hr1, pl1, pu1 (hazard ratio and its profile-likelihood
# limits, exp of the roots of 2 (l_hat - l(b)) = qchisq(0.95, 1)).
suppressMessages(library(survival))
rows <- list()
put <- function(case, name, value) rows[[length(rows) + 1]] <<- data.frame(case = case, name = name, value = sprintf("%.17g", value))
ctl <- coxph.control(eps = 1e-12, toler.chol = 1e-14, iter.max = 100)

vet <- read.csv("tests/data/datapass/veteran.csv")
y <- Surv(vet$time, vet$status)
events <- sum(vet$status)
dummies <- sapply(c("adeno", "large", "smallcell"), function(l) as.numeric(vet$celltype == l))
X2 <- cbind(dummies, dummies * vet$trt)

report <- function(case, fit, X) {
  b <- coef(fit)
  k <- length(b)
  for (j in seq_len(k)) {
    put(case, paste0("b", j), b[j])
    put(case, paste0("se", j), sqrt(vcov(fit)[j, j]))
  }
  m2ll <- -2 * fit$loglik[2]
  put(case, "m2ll", m2ll)
  put(case, "aic", m2ll + 2 * k)
  put(case, "sbc", m2ll + k * log(events))
  put(case, "lr", 2 * diff(fit$loglik))
  put(case, "score", fit$score)
  put(case, "wald", drop(t(b) %*% solve(vcov(fit), b)))
}

karno <- coxph(y ~ vet$karno, ties = "breslow", control = ctl)
report("karno", karno)
lhat <- karno$loglik[2]
g <- function(b) 2 * (lhat - coxph(y ~ offset(b * vet$karno), ties = "breslow")$loglik[1]) - qchisq(0.95, 1)
se <- sqrt(vcov(karno)[1, 1])
bhat <- coef(karno)[1]
put("karno", "hr1", exp(bhat))
put("karno", "pl1", exp(uniroot(g, c(bhat - 5 * se, bhat), tol = 1e-12)$root))
put("karno", "pu1", exp(uniroot(g, c(bhat, bhat + 5 * se), tol = 1e-12)$root))

cell <- coxph(y ~ X2, ties = "breslow", control = ctl)
report("cell", cell)
wald_of <- function(fit, cols) {
  b <- coef(fit)[cols]
  drop(t(b) %*% solve(vcov(fit)[cols, cols], b))
}
put("cell", "w_celltype", wald_of(cell, 1:3))
put("cell", "w_trt*celltype", wald_of(cell, 4:6))

write.csv(do.call(rbind, rows), "tests/data/inference/roc_submodels.csv", row.names = FALSE, quote = FALSE)
