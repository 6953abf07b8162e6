# References of the post-fit hand-over tests: what a post-fit module must
# receive for four fits of R's survival data, and the ROC submodels' fits. Writes
# tests/data/driver/post_fit_reference.csv (case, item, index, value); run
# from the repository's root: Rscript tests/reference/driver/post_fit_handover.R
library(survival)

rows <- list()
add <- function(case, item, values) {
  rows[[length(rows) + 1]] <<- data.frame(case = case, item = item, index = seq_along(values) - 1,
                                          value = sprintf("%.17g", values))
}
packed <- function(m) unlist(lapply(seq_len(nrow(m)), function(i) m[i, seq_len(i)]))
# The handed order: position 0 for the constant, then the model's columns.
bordered <- function(v) rbind(0, cbind(0, v))

lung <- read.csv("tests/data/datapass/lung.csv", na.strings = ".")

# Plain fit, TIES=EFRON: coefficients, model-based and robust covariance,
# cross-products of (1, x), means of the model variables, fit statistics.
plain <- na.omit(lung[, c("time", "status", "age", "sex", "ph_ecog")])
fit <- coxph(Surv(time, status == 2) ~ age + sex + ph_ecog, data = plain, ties = "efron", robust = TRUE)
add("plain", "coef", c(0, coef(fit)))
add("plain", "cov", packed(bordered(fit$naive.var)))
add("plain", "robust", packed(bordered(fit$var)))
u <- cbind(1, as.matrix(plain[, c("age", "sex", "ph_ecog")]))
add("plain", "xpx", packed(crossprod(u)))
add("plain", "means", colMeans(plain[, c("age", "sex", "ph_ecog")]))
k <- 3
events <- sum(plain$status == 2)
ll <- fit$loglik[2]
add("plain", "stats", c(nrow(plain), ll, 2 * (k - ll), k * log(events) - 2 * ll))

# ROC submodels of the plain fit: age alone, and sex with ph_ecog, fitted
# on the plain fit's rows.
roc1 <- coxph(Surv(time, status == 2) ~ age, data = plain, ties = "efron")
add("roc1", "coef", coef(roc1))
add("roc1", "cov", packed(vcov(roc1)))
roc2 <- coxph(Surv(time, status == 2) ~ sex + ph_ecog, data = plain, ties = "efron")
add("roc2", "coef", coef(roc2))
add("roc2", "cov", packed(vcov(roc2)))

# FORWARD selection among five candidates that keeps sex and ph_ecog: the
# submodel on the rows complete for all five.
five <- na.omit(lung[, c("time", "status", "age", "sex", "ph_ecog", "ph_karno", "wt_loss")])
sub <- coxph(Surv(time, status == 2) ~ sex + ph_ecog, data = five, ties = "efron")
add("forward", "coef", c(0, coef(sub)))
add("forward", "cov", packed(bordered(vcov(sub))))
u <- cbind(1, as.matrix(five[, c("sex", "ph_ecog")]))
add("forward", "xpx", packed(crossprod(u)))

# GLM coding of celltype: the last level (squamous) is aliased with the
# constant and the other three; its coefficient and covariance are 0.
vet <- read.csv("tests/data/datapass/veteran.csv")
vet$celltype <- relevel(factor(vet$celltype), ref = "squamous")
glm <- coxph(Surv(time, status) ~ celltype + karno, data = vet, ties = "breslow")
b <- coef(glm)
add("glm", "coef", c(0, b[1:3], 0, b[4]))
v <- matrix(0, 5, 5)
v[c(1:3, 5), c(1:3, 5)] <- vcov(glm)
add("glm", "cov", packed(bordered(v)))

write.csv(do.call(rbind, rows), "tests/data/driver/post_fit_reference.csv", row.names = FALSE, quote = FALSE)
