# Reference values of the likelihood-ratio and score tests of the model
# effects (the model refitted under each effect's hypothesis) and of the Wald
# tests of linear hypotheses (TEST statements), from R's coxph, car::Anova and
# car::linearHypothesis, Efron ties throughout. Run from the repository root:
#   Rscript tests/reference/inference/constrained_tests.R
#
# Data (R's survival package, already in tests/data/fit): lung_full.csv
# (status 2 = death), glm_veteran.csv, glm_colon.csv (deaths); written here:
# tests/data/inference/veteran_by.csv, glm_veteran without the large-cell
# rows of treatment 2 (a BY group whose cell type has three levels).
#
# Type 3 cases (per effect k, 1-based in MODEL order: lr_k, lrdf_k, score_k,
# wald_k, walddf_k):
#   lung_cont    age sex ph_ecog, all continuous
#   vet_ref      celltype trt celltype*trt karno, reference coding (last level
#                the reference): each effect's own columns dropped (joint tests)
#   vet_glm      the same model under contr.sum: Type 3 hypotheses, which the
#                less-than-full-rank coding tests by linear constraints
#   colon_ref    rx sex rx*sex (rx and sex CLASS), reference coding
#   colon_glm    the same under contr.sum
# LR: 2 (logLik full - logLik refit without the columns), checked against
# car::Anova(type = 3, test.statistic = "LR"); score: coxph(full, init = the
# refit's estimates with zeros in the dropped columns, iter.max = 0)$score;
# Wald: b_j' V_jj^-1 b_j.
#
# TEST cases (name chisq_<t>, df_<t> for test t; car::linearHypothesis with
# test = "Chisq"):
#   lung_test    age sex ph_ecog: chain (age = sex = ph_ecog), affine
#                (sex - 2*ph_ecog + 1 = 0), two rows (age, sex); the AVERAGE
#                of sex and ph_ecog: avg_est, avg_se (weights V^-1 1 / 1'V^-1 1);
#                the PRINT matrices of the affine test: lvl (L V L'), lb
#                (L b + c)
#   lung_covs    the same chain and affine tests with the robust covariance
#                (coxph robust = TRUE, one subject per row): rchisq_<t>, and
#                with the model-based one: mchisq_<t>
#   vet_test     celltype karno (reference coding): adeno = smallcell,
#                large + 2*karno = 0
#   vet_by<g>    celltype karno per treatment g of veteran_by: karno = 0
#                (chisq_1), smallcell = adeno (chisq_2)
suppressMessages(library(survival))
suppressMessages(library(car))
ctl <- coxph.control(eps = 1e-12, iter.max = 100, toler.chol = 1e-13)
num <- function(v) sprintf("%.17g", v)
rows <- NULL
add <- function(case, name, value) rows <<- rbind(rows, data.frame(case = case, name = name, value = num(value)))
last_ref <- function(v) { l <- sort(unique(v)); factor(v, levels = c(l[length(l)], l[-length(l)])) }

lung <- read.csv("tests/data/fit/lung_full.csv", na.strings = c(".", ""))
lung$dead <- as.numeric(lung$status == 2)
vet <- read.csv("tests/data/fit/glm_veteran.csv", stringsAsFactors = FALSE)
colon <- read.csv("tests/data/fit/glm_colon.csv", stringsAsFactors = FALSE)

type3 <- function(case, formula, data, terms) {
  fit <- coxph(formula, data = data, ties = "efron", control = ctl, x = TRUE)
  X <- fit$x; y <- fit$y; assign <- attr(X, "assign"); b <- coef(fit); V <- vcov(fit)
  labels <- attr(terms(fit), "term.labels")
  an <- suppressMessages(Anova(fit, type = 3, test.statistic = "LR"))
  for (k in seq_along(terms)) {
    j <- which(assign == match(terms[k], labels))
    Xr <- X[, -j, drop = FALSE]
    reduced <- coxph(y ~ Xr, ties = "efron", control = ctl)
    lr <- 2 * (fit$loglik[2] - reduced$loglik[2])
    stopifnot(abs(lr - an[terms[k], "LR Chisq"]) < 1e-6 * lr)
    init <- rep(0, ncol(X)); init[-j] <- coef(reduced)
    score <- coxph(y ~ X, ties = "efron", init = init, control = coxph.control(iter.max = 0))$score
    wald <- as.numeric(t(b[j]) %*% solve(V[j, j, drop = FALSE], b[j]))
    key <- as.character(k)
    add(case, paste0("lr_", key), lr); add(case, paste0("lrdf_", key), length(j))
    add(case, paste0("score_", key), score)
    add(case, paste0("wald_", key), wald); add(case, paste0("walddf_", key), length(j))
  }
}

type3("lung_cont", Surv(time, dead) ~ age + sex + ph_ecog, lung, c("age", "sex", "ph_ecog"))
ref <- transform(vet, celltype = last_ref(celltype), trt = last_ref(trt))
type3("vet_ref", Surv(time, status) ~ celltype + trt + celltype:trt + karno, ref,
      c("celltype", "trt", "celltype:trt", "karno"))
cref <- transform(colon, rx = last_ref(rx), sex = last_ref(sex))
type3("colon_ref", Surv(time, status) ~ rx + sex + rx:sex, cref, c("rx", "sex", "rx:sex"))
old <- options(contrasts = c("contr.sum", "contr.poly"))
type3("vet_glm", Surv(time, status) ~ celltype + trt + celltype:trt + karno,
      transform(vet, celltype = factor(celltype), trt = factor(trt)), c("celltype", "trt", "celltype:trt", "karno"))
type3("colon_glm", Surv(time, status) ~ rx + sex + rx:sex, transform(colon, rx = factor(rx), sex = factor(sex)),
      c("rx", "sex", "rx:sex"))
options(old)

# Wald tests of L b = rhs (the statement's L b + c = 0 with c = -rhs).
hypothesis <- function(case, name, fit, L, rhs, V = vcov(fit)) {
  h <- linearHypothesis(fit, L, rhs, test = "Chisq", vcov. = V)
  add(case, paste0(name), h$Chisq[2]); add(case, sub("chisq", "df", name), h$Df[2])
}
chain <- rbind(c(1, -1, 0), c(0, 1, -1))
affine <- rbind(c(0, 1, -2))
fit <- coxph(Surv(time, dead) ~ age + sex + ph_ecog, data = lung, ties = "efron", control = ctl)
hypothesis("lung_test", "chisq_1", fit, chain, c(0, 0))
hypothesis("lung_test", "chisq_2", fit, affine, -1)
hypothesis("lung_test", "chisq_3", fit, rbind(c(1, 0, 0), c(0, 1, 0)), c(0, 0))
b <- coef(fit); V <- vcov(fit)
add("lung_test", "lvl", affine %*% V %*% t(affine)); add("lung_test", "lb", affine %*% b + 1)
S <- c(2, 3); w <- solve(V[S, S], c(1, 1)); w <- w / sum(w)
add("lung_test", "avg_est", sum(w * b[S])); add("lung_test", "avg_se", sqrt(as.numeric(t(w) %*% V[S, S] %*% w)))
# The AVERAGE's test of w'b = 0 (two-sided: the chi-square of z^2).
h <- linearHypothesis(fit, replace(numeric(3), S, w), 0, test = "Chisq")
add("lung_test", "avg_p", h[["Pr(>Chisq)"]][2])

rfit <- coxph(Surv(time, dead) ~ age + sex + ph_ecog, data = lung, ties = "efron", control = ctl, robust = TRUE)
for (t in 1:2) {
  L <- if (t == 1) chain else affine
  rhs <- if (t == 1) c(0, 0) else -1
  hypothesis("lung_covs", paste0("rchisq_", t), rfit, L, rhs, rfit$var)
  hypothesis("lung_covs", paste0("mchisq_", t), rfit, L, rhs, rfit$naive.var)
}

fit <- coxph(Surv(time, status) ~ celltype + karno, data = ref, ties = "efron", control = ctl)
stopifnot(identical(names(coef(fit)), c("celltypeadeno", "celltypelarge", "celltypesmallcell", "karno")))
hypothesis("vet_test", "chisq_1", fit, rbind(c(1, 0, -1, 0)), 0)
hypothesis("vet_test", "chisq_2", fit, rbind(c(0, 1, 0, 2)), 0)

by <- vet[!(vet$trt == 2 & vet$celltype == "large"), ]
write.csv(by, "tests/data/inference/veteran_by.csv", row.names = FALSE, quote = FALSE)
for (g in 1:2) {
  d <- transform(by[by$trt == g, ], celltype = last_ref(celltype))
  fit <- coxph(Surv(time, status) ~ celltype + karno, data = d, ties = "efron", control = ctl)
  nb <- names(coef(fit))
  row <- function(pos, neg = NULL) { r <- rep(0, length(nb)); r[match(pos, nb)] <- 1; if (!is.null(neg)) r[match(neg, nb)] <- -1; rbind(r) }
  case <- paste0("vet_by", g)
  hypothesis(case, "chisq_1", fit, row("karno"), 0)
  hypothesis(case, "chisq_2", fit, row("celltypesmallcell", "celltypeadeno"), 0)
}

write.csv(rows, "tests/data/inference/constrained_tests.csv", row.names = FALSE, quote = FALSE)
print(rows)
