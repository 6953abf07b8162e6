# veteran (R's survival package) without the adeno patients of the standard
# arm (trt = 1), written to tests/data/fit/veteran_gap.csv: BY trt, the
# first group lacks a level of the cell type, so its design has fewer
# columns than the step's. The estimates of each group from coxph with
# Breslow ties (squamous the reference level) go to
# tests/data/fit/veteran_gap_estimates.csv as rows trt,name,value. Run from
# the repository root:
#   Rscript tests/reference/fit/veteran_gap.R
suppressMessages(library(survival))
d <- read.csv("tests/data/fit/glm_veteran.csv")
d <- d[!(d$trt == 1 & d$celltype == "adeno"), c("trt", "celltype", "time", "status", "karno")]
write.csv(d, "tests/data/fit/veteran_gap.csv", row.names = FALSE, quote = FALSE)
rows <- NULL
for (arm in 1:2) {
  g <- d[d$trt == arm, ]
  g$celltype <- relevel(factor(g$celltype), ref = "squamous")
  fit <- coxph(Surv(time, status) ~ celltype + karno, data = g, ties = "breslow",
               control = coxph.control(eps = 1e-11, iter.max = 100, toler.chol = 1e-12))
  rows <- rbind(rows, data.frame(trt = arm, name = names(coef(fit)), value = sprintf("%.17g", coef(fit))))
}
write.csv(rows, "tests/data/fit/veteran_gap_estimates.csv", row.names = FALSE, quote = FALSE)
print(rows)
