# The covariance and correlation matrices of the model that a selection
# keeps on veteran (tests/data/fit/glm_veteran.csv, from R's survival
# package): from karno, age and the cell type, FORWARD and BACKWARD
# selection at the default levels keep karno and the cell type (squamous
# the reference level). coxph of that model with Breslow ties; written to
# tests/data/fit/selected_covariance.csv as rows name,value: param<i> (the
# parameter's name), cov<i>_<j> and corr<i>_<j> (0-based, j <= i). Run from
# the repository root:
#   Rscript tests/reference/fit/selected_covariance.R
suppressMessages(library(survival))
d <- read.csv("tests/data/fit/glm_veteran.csv")
d$celltype <- relevel(factor(d$celltype), ref = "squamous")
fit <- coxph(Surv(time, status) ~ karno + celltype, data = d, ties = "breslow",
             control = coxph.control(eps = 1e-11, iter.max = 100, toler.chol = 1e-12))
V <- vcov(fit)
R <- cov2cor(V)
n <- nrow(V)
rows <- c(setNames(rownames(V), paste0("param", seq_len(n) - 1)))
for (i in seq_len(n)) for (j in seq_len(i)) {
  rows[sprintf("cov%d_%d", i - 1, j - 1)] <- sprintf("%.17g", V[i, j])
  rows[sprintf("corr%d_%d", i - 1, j - 1)] <- sprintf("%.17g", R[i, j])
}
write.csv(data.frame(name = names(rows), value = rows), "tests/data/fit/selected_covariance.csv",
          row.names = FALSE, quote = FALSE)
print(V, digits = 12)
