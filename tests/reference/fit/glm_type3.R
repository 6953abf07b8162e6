# Reference fits of models with CLASS effects in the less-than-full-rank
# (GLM) coding, from R's coxph and car::Anova, written to tests/data/fit/.
# Run from the repository root:
#   Rscript tests/reference/fit/glm_type3.R
#
# Files:
#   glm_<case>.csv          the observations of the case (public data of the
#                           survival package)
#   glm_<case>_<ties>.csv   rows name,value:
#     coef<j>, se<j>        the estimate and standard error of design column
#                           j (0-based) of the GLM coding, NA when the column
#                           is aliased; the columns are every level of each
#                           CLASS variable in sorted order, and every cell of
#                           an interaction with the first variable's level
#                           changing slowest
#     df_<e>, chisq_<e>, p_<e>
#                           the Type 3 Wald test of effect e (1-based, MODEL
#                           order): car::Anova(type = 3, test.statistic =
#                           "Wald") of the same model under contr.sum
#     loglik                the log partial likelihood at the optimum
#
# The GLM-coded fit is coxph on the explicit indicator columns: its
# Cholesky step leaves a column out (NA) when it is a combination of the
# columns before it, which is the pivoting order of a sweep. The Type 3
# hypotheses do not depend on the coding when every cell of each CLASS
# interaction holds observations, so contr.sum gives the same Wald tests.
# The fits run to a relative change of the log likelihood of 1e-14; Newton
# converges quadratically, so the estimates and their covariance are exact
# to rounding.
suppressMessages(library(survival))
suppressMessages(library(car))
out <- "tests/data/fit"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
num <- function(v) ifelse(is.na(v), "NA", sprintf("%.17g", v))
# The Cholesky tolerance stays above the rounding of an exactly aliased
# indicator column (coxph.control warns when it is not below eps).
ctl <- suppressWarnings(coxph.control(eps = 1e-14, iter.max = 100, toler.chol = 1e-10))

# Indicator columns of one CLASS variable, levels in sorted order.
dummies <- function(f) {
  f <- factor(f, levels = sort(unique(f)))
  sapply(levels(f), function(l) as.numeric(f == l))
}
# The cells of a * b, a's level changing slowest.
cross <- function(A, B) {
  m <- NULL
  for (i in seq_len(ncol(A))) for (j in seq_len(ncol(B))) m <- cbind(m, A[, i] * B[, j])
  m
}
# The cells of a CLASS variable times a continuous one.
by_slope <- function(A, x) A * x

save_case <- function(name, d, ties, design, sum_formula, effects) {
  X <- design(d)
  colnames(X) <- paste0("x", seq_len(ncol(X)))
  fit <- coxph(Surv(d$time, d$status) ~ X, ties = ties, control = ctl, singular.ok = TRUE)
  b <- coef(fit)
  se <- rep(NA, length(b))
  est <- !is.na(b)
  se[est] <- sqrt(diag(vcov(fit)))[est]
  rows <- c(setNames(unname(b), paste0("coef", seq_along(b) - 1)),
            setNames(se, paste0("se", seq_along(b) - 1)),
            loglik = fit$loglik[2])
  environment(sum_formula) <- environment()
  old <- options(contrasts = c("contr.sum", "contr.poly"))
  sfit <- coxph(sum_formula, data = d, ties = ties, control = ctl)
  options(old)
  stopifnot(abs(sfit$loglik[2] - fit$loglik[2]) < 1e-8)
  an <- Anova(sfit, type = 3, test.statistic = "Wald")
  for (k in seq_along(effects)) {
    row <- an[effects[[k]], ]
    rows[paste0("df_", k)] <- row$Df
    rows[paste0("chisq_", k)] <- row$Chisq
    rows[paste0("p_", k)] <- row$`Pr(>Chisq)`
  }
  write.csv(data.frame(name = names(rows), value = num(rows)),
            file.path(out, paste0("glm_", name, "_", ties, ".csv")), row.names = FALSE, quote = FALSE)
}

# veteran: cell type by treatment with the Karnofsky score.
vet <- data.frame(time = veteran$time, status = veteran$status, celltype = as.character(veteran$celltype),
                  trt = veteran$trt, karno = veteran$karno, age = veteran$age, stringsAsFactors = FALSE)
write.csv(vet, file.path(out, "glm_veteran.csv"), row.names = FALSE, quote = FALSE)
vet_f <- transform(vet, celltype = factor(celltype), trt = factor(trt))
for (ties in c("breslow", "efron")) {
  save_case("veteran", vet_f, ties,
            function(d) { A <- dummies(d$celltype); B <- dummies(d$trt); cbind(A, B, cross(A, B), d$karno) },
            Surv(time, status) ~ celltype + trt + celltype:trt + karno,
            c("celltype", "trt", "celltype:trt", "karno"))
}
# veteran: a slope of the Karnofsky score per cell type.
save_case("slopes", vet_f, "efron",
          function(d) { A <- dummies(d$celltype); cbind(A, d$karno, by_slope(A, d$karno), d$age) },
          Surv(time, status) ~ celltype + karno + celltype:karno + age,
          c("celltype", "karno", "celltype:karno", "age"))

# lung: sex by ECOG score 0-2 (the one patient with score 3 would leave a
# cell of the interaction empty).
lu <- subset(lung, !is.na(ph.ecog) & ph.ecog <= 2)
lu <- data.frame(time = lu$time, status = lu$status, sex = lu$sex, ph_ecog = lu$ph.ecog, age = lu$age)
write.csv(lu, file.path(out, "glm_lung.csv"), row.names = FALSE, quote = FALSE)
lu_f <- transform(lu, sex = factor(sex), ph_ecog = factor(ph_ecog))
save_case("lung", lu_f, "breslow",
          function(d) { A <- dummies(d$sex); B <- dummies(d$ph_ecog); cbind(A, B, cross(A, B), d$age) },
          Surv(time, status) ~ sex + ph_ecog + sex:ph_ecog + age,
          c("sex", "ph_ecog", "sex:ph_ecog", "age"))

# colon: death (etype 2) by treatment and sex.
co <- subset(colon, etype == 2)
co <- data.frame(time = co$time, status = co$status, rx = as.character(co$rx), sex = co$sex, age = co$age,
                 stringsAsFactors = FALSE)
write.csv(co, file.path(out, "glm_colon.csv"), row.names = FALSE, quote = FALSE)
co_f <- transform(co, rx = factor(rx), sex = factor(sex))
save_case("colon", co_f, "efron",
          function(d) { A <- dummies(d$rx); B <- dummies(d$sex); cbind(A, B, cross(A, B), d$age) },
          Surv(time, status) ~ rx + sex + rx:sex + age,
          c("rx", "sex", "rx:sex", "age"))
