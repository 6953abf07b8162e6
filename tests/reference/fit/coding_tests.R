# Tests of CLASS effects whose values depend on the coding, from R's coxph
# and car::Anova on veteran (tests/data/fit/glm_veteran.csv, from R's
# survival package), Efron ties, written to tests/data/fit/coding_tests.csv
# as rows case,name,value. Run from the repository root:
#   Rscript tests/reference/fit/coding_tests.R
#
# Cases:
#   ref_crossed    celltype trt celltype*trt karno, reference coding (last
#                  level the reference): per effect k (1-based, MODEL order)
#                  df_k, chisq_k, p_k, the Wald test that the effect's own
#                  columns are zero, b_e' V_ee^-1 b_e (a joint test)
#   ref_nested     trt celltype(trt) karno, the same tests; celltype(trt) is
#                  R's trt:celltype, celltype coded within each trt level
#   glm_crossed    celltype trt celltype*trt karno, and
#   glm_nested     trt celltype(trt) karno: the Type 3 Wald tests of
#                  car::Anova(type = 3) under contr.sum (the less-than-full-
#                  rank coding's Type 3 hypotheses when every cell holds
#                  observations)
#   effect_ratios  celltype karno, EFFECT coding (contr.sum, the last level
#                  coded -1): per celltype column j (0-based) coef_j, se_j
#                  and the hazard ratio of level j against the last level,
#                  exp(c'b) with c = 1 on every celltype column plus 1 more
#                  on column j, and its 95% Wald limits exp(c'b -+ z
#                  sqrt(c'Vc)) (hr_j, lcl_j, ucl_j); coef_3, se_3 for karno
#   effect_slopes  celltype karno celltype*karno, EFFECT coding: coef_j,
#                  se_j of the seven columns in design order (celltype,
#                  karno, then karno times each celltype column, whose last
#                  level carries -karno), and loglik
suppressMessages(library(survival))
suppressMessages(library(car))
d <- read.csv("tests/data/fit/glm_veteran.csv", stringsAsFactors = FALSE)
ctl <- coxph.control(eps = 1e-12, iter.max = 100, toler.chol = 1e-13)
num <- function(v) sprintf("%.17g", v)
rows <- NULL
add <- function(case, name, value) rows <<- rbind(rows, data.frame(case = case, name = name, value = num(value)))
last_ref <- function(v) { l <- sort(unique(v)); factor(v, levels = c(l[length(l)], l[-length(l)])) }

# The Wald test of the columns whose names match each term's columns.
joint_tests <- function(case, fit, terms) {
  b <- coef(fit); v <- vcov(fit); assign <- attr(model.matrix(fit), "assign")
  labels <- attr(terms(fit), "term.labels")
  for (k in seq_along(terms)) {
    j <- which(assign == match(terms[k], labels))
    chi <- as.numeric(t(b[j]) %*% solve(v[j, j, drop = FALSE], b[j]))
    add(case, paste0("df_", k), length(j)); add(case, paste0("chisq_", k), chi)
    add(case, paste0("p_", k), pchisq(chi, length(j), lower.tail = FALSE))
  }
}

ref <- transform(d, celltype = last_ref(celltype), trt = last_ref(trt))
fit <- coxph(Surv(time, status) ~ celltype + trt + celltype:trt + karno, data = ref, ties = "efron", control = ctl)
joint_tests("ref_crossed", fit, c("celltype", "trt", "celltype:trt", "karno"))
fit <- coxph(Surv(time, status) ~ trt + trt:celltype + karno, data = ref, ties = "efron", control = ctl)
stopifnot(length(coef(fit)) == 8)
joint_tests("ref_nested", fit, c("trt", "trt:celltype", "karno"))

old <- options(contrasts = c("contr.sum", "contr.poly"))
sum_coded <- transform(d, celltype = factor(celltype), trt = factor(trt))
type3_tests <- function(case, formula, terms) {
  fit <- coxph(formula, data = sum_coded, ties = "efron", control = ctl)
  an <- Anova(fit, type = 3, test.statistic = "Wald")
  for (k in seq_along(terms)) {
    r <- an[terms[k], ]
    add(case, paste0("df_", k), r$Df); add(case, paste0("chisq_", k), r$Chisq); add(case, paste0("p_", k), r$`Pr(>Chisq)`)
  }
}
type3_tests("glm_crossed", Surv(time, status) ~ celltype + trt + celltype:trt + karno,
            c("celltype", "trt", "celltype:trt", "karno"))
type3_tests("glm_nested", Surv(time, status) ~ trt + trt:celltype + karno, c("trt", "trt:celltype", "karno"))

z <- qnorm(0.975)
fit <- coxph(Surv(time, status) ~ celltype + karno, data = sum_coded, ties = "efron", control = ctl)
b <- coef(fit); v <- vcov(fit)
for (j in 1:4) { add("effect_ratios", paste0("coef_", j - 1), b[j]); add("effect_ratios", paste0("se_", j - 1), sqrt(v[j, j])) }
for (j in 1:3) {
  c <- c(1, 1, 1, 0); c[j] <- 2
  eta <- sum(c * b); s <- sqrt(as.numeric(t(c) %*% v %*% c))
  add("effect_ratios", paste0("hr_", j - 1), exp(eta))
  add("effect_ratios", paste0("lcl_", j - 1), exp(eta - z * s)); add("effect_ratios", paste0("ucl_", j - 1), exp(eta + z * s))
}

fit <- coxph(Surv(time, status) ~ celltype + karno + celltype:karno, data = sum_coded, ties = "efron", control = ctl)
X <- model.matrix(fit)
squamous <- which(sum_coded$celltype == "squamous")[1]
stopifnot(all(X[squamous, 5:7] == -sum_coded$karno[squamous]))
b <- coef(fit); v <- vcov(fit)
for (j in seq_along(b)) { add("effect_slopes", paste0("coef_", j - 1), b[j]); add("effect_slopes", paste0("se_", j - 1), sqrt(v[j, j])) }
add("effect_slopes", "loglik", fit$loglik[2])
options(old)

write.csv(rows, "tests/data/fit/coding_tests.csv", row.names = FALSE, quote = FALSE)
print(rows)
