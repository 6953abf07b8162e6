# Type 3 Wald tests of veteran (tests/data/fit/glm_veteran.csv, from R's
# survival package) with the cell type as a CLASS effect: car::Anova(type =
# 3, test.statistic = "Wald") of coxph with Efron ties, written to
# tests/data/fit/type3_wald_veteran.csv as rows name,value (df_<e>,
# chisq_<e>, p_<e> for the effects karno, age and celltype, 1-based in
# that order). The Wald test of a main-effects model does not depend on the
# CLASS coding. Run from the repository root:
#   Rscript tests/reference/fit/type3_wald.R
suppressMessages(library(survival))
suppressMessages(library(car))
d <- read.csv("tests/data/fit/glm_veteran.csv")
d$celltype <- factor(d$celltype)
fit <- coxph(Surv(time, status) ~ karno + age + celltype, data = d, ties = "efron",
             control = coxph.control(eps = 1e-11, iter.max = 100, toler.chol = 1e-12))
an <- Anova(fit, type = 3, test.statistic = "Wald")
rows <- NULL
effects <- c("karno", "age", "celltype")
for (k in seq_along(effects)) {
  r <- an[effects[k], ]
  rows <- c(rows, setNames(c(r$Df, r$Chisq, r$`Pr(>Chisq)`), paste0(c("df_", "chisq_", "p_"), k)))
}
write.csv(data.frame(name = names(rows), value = sprintf("%.17g", rows)), "tests/data/fit/type3_wald_veteran.csv",
          row.names = FALSE, quote = FALSE)
print(an, digits = 12)
