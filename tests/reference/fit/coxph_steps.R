# Whole-step references: R's coxph on the data the steps of
# tests/fit/fit_steps_test.cpp read, for TIES=BRESLOW, EFRON and DISCRETE
# (R's "exact", the conditional logistic likelihood). Run from the
# repository root:
#   Rscript tests/reference/fit/coxph_steps.R
#
# Written to tests/data/fit_steps/fits.csv, rows case,ties,name,value:
#   coef_j, se_j, chisq_j, p_j, hr_j, lcl_j, ucl_j  per parameter j (0-based,
#                      in the order of the step's design columns); the 95%
#                      Wald limits of the hazard ratio
#   loglik0, loglik    log partial likelihoods at zero and at the optimum
#   lr, score, wald    the global tests of beta = 0 and their p-values
#   aic, sbc           -2 log L + 2 p and -2 log L + p log(events)
#   type1_k, type1df_k, type1p_k
#                      the LR chi-square of the k-th effect added in order
#                      (nested fits on the same rows), its DF (the
#                      difference of the nested models' parameter counts)
#                      and p-value, checked against anova(coxph)
#   type3_k, type3df_k, type3p_k
#                      the Wald chi-square of all the parameters of effect k,
#                      its DF and p-value (car::Anova(type = 3,
#                      test.statistic = "Wald"))
#
# CLASS variables use reference coding against their last sorted level: the
# factor's first level is that last value, so that R's coefficients are the
# step's design columns in level order.
suppressMessages({library(survival); library(car)})
dp <- "tests/data/datapass"
lk <- "tests/data/likelihood"
out <- "tests/data/fit_steps"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
rd <- function(folder, name) read.csv(file.path(folder, name), na.strings = ".", stringsAsFactors = FALSE)
last_ref <- function(v) { l <- sort(unique(v)); factor(v, levels = c(l[length(l)], l[-length(l)])) }

lung <- rd(dp, "lung.csv"); lung$event <- as.numeric(lung$status == 2)
vet <- rd(dp, "veteran.csv")
colon <- rd(dp, "colon.csv")
ov <- rd(lk, "ovarian.csv"); ov <- ov[rep(seq_len(nrow(ov)), ov$freq), ]
bl <- rd(lk, "bladder.csv")
hr <- rd(lk, "heart.csv")
lung$sexf <- last_ref(lung$sex); lung$ecogf <- last_ref(lung$ph_ecog)
vet$cellf <- last_ref(vet$celltype)
colon$rxf <- last_ref(colon$rx)

# name, data, response, effects (R terms), STRATA variable
cases <- list(
  list("lung", lung, "Surv(time, event)", c("age", "sex", "ph_ecog"), ""),
  list("lung_class", lung, "Surv(time, event)", c("age", "sexf", "ecogf"), ""),
  list("veteran", vet, "Surv(time, status)", c("karno", "cellf"), ""),
  list("ovarian", ov, "Surv(time, status)", c("age", "ecog_ps", "rx"), ""),
  list("heart", hr, "Surv(start, time, status)", c("age", "year", "surgery", "transplant"), ""),
  list("bladder", bl, "Surv(time, status)", c("rx", "size", "number"), "stratum"),
  list("colon", colon, "Surv(time, status)", c("age", "nodes", "rxf"), ""),
  # examples/veteran.tav: BY trt, STRATA prior, CLASS celltype
  list("veteran_trt1", vet[vet$trt == 1, ], "Surv(time, status)", c("karno", "age", "cellf"), "prior"),
  list("veteran_trt2", vet[vet$trt == 2, ], "Surv(time, status)", c("karno", "age", "cellf"), "prior"))

ctl <- coxph.control(eps = 1e-12, iter.max = 100, toler.chol = 1e-13)
rows <- NULL
add <- function(case, ties, name, value)
  rows <<- rbind(rows, data.frame(case = case, ties = ties, name = name, value = sprintf("%.17g", value)))

for (cs in cases) {
  name <- cs[[1]]; d <- cs[[2]]; resp <- cs[[3]]; eff <- cs[[4]]
  vars <- c(all.vars(as.formula(paste(resp, "~ 1"))), eff, if (nzchar(cs[[5]])) cs[[5]])
  strat <- if (nzchar(cs[[5]])) paste0(" + strata(", cs[[5]], ")") else ""
  d <- d[complete.cases(d[, vars]), ]
  fml <- function(k) as.formula(paste(resp, "~", paste(c(eff[seq_len(k)], if (k == 0) "1"), collapse = " + "), strat))
  for (ties in c("breslow", "efron", "exact")) {
    tag <- if (ties == "exact") "discrete" else ties
    fit <- coxph(fml(length(eff)), data = d, ties = ties, control = ctl)
    # The exact method on (start, stop] data returns its fit without the class.
    if (!inherits(fit, "coxph")) class(fit) <- "coxph"
    b <- coef(fit); v <- vcov(fit); se <- sqrt(diag(v))
    z <- b / se; lim <- exp(cbind(b - qnorm(0.975) * se, b + qnorm(0.975) * se))
    for (j in seq_along(b)) {
      k <- j - 1
      add(name, tag, paste0("coef_", k), b[j]); add(name, tag, paste0("se_", k), se[j])
      add(name, tag, paste0("chisq_", k), z[j]^2); add(name, tag, paste0("p_", k), pchisq(z[j]^2, 1, lower.tail = FALSE))
      add(name, tag, paste0("hr_", k), exp(b[j]))
      add(name, tag, paste0("lcl_", k), lim[j, 1]); add(name, tag, paste0("ucl_", k), lim[j, 2])
    }
    ll <- fit$loglik; p <- length(b)
    wald <- as.numeric(t(b) %*% solve(v) %*% b)
    add(name, tag, "loglik0", ll[1]); add(name, tag, "loglik", ll[2])
    add(name, tag, "lr", 2 * (ll[2] - ll[1])); add(name, tag, "lr_p", pchisq(2 * (ll[2] - ll[1]), p, lower.tail = FALSE))
    add(name, tag, "score", fit$score); add(name, tag, "score_p", pchisq(fit$score, p, lower.tail = FALSE))
    add(name, tag, "wald", wald); add(name, tag, "wald_p", pchisq(wald, p, lower.tail = FALSE))
    add(name, tag, "aic", -2 * ll[2] + 2 * p); add(name, tag, "sbc", -2 * ll[2] + p * log(fit$nevent))
    prev <- ll[1]; prevp <- 0; t1df <- NULL; t1p <- NULL
    for (k in seq_along(eff)) {
      fk <- if (k == length(eff)) fit else coxph(fml(k), data = d, ties = ties, control = ctl)
      llk <- fk$loglik[2]; pk <- length(coef(fk))
      chi <- 2 * (llk - prev)
      t1df <- c(t1df, pk - prevp); t1p <- c(t1p, pchisq(chi, pk - prevp, lower.tail = FALSE))
      add(name, tag, paste0("type1_", k - 1), chi)
      add(name, tag, paste0("type1df_", k - 1), pk - prevp); add(name, tag, paste0("type1p_", k - 1), t1p[k])
      prev <- llk; prevp <- pk
    }
    # anova(coxph) refits the same nested models; it cannot refit the
    # exact method's (start, stop] fit, whose class was patched above.
    an <- try(anova(fit), silent = TRUE)
    if (!inherits(an, "try-error")) {
      stopifnot(all(an$Df[-1] == t1df), isTRUE(all.equal(an[-1, "Pr(>|Chi|)"], t1p, tolerance = 1e-8)))
    }
    a <- car::Anova(fit, type = 3, test.statistic = "Wald")
    for (k in seq_along(eff)) {
      add(name, tag, paste0("type3_", k - 1), a[eff[k], "Chisq"]); add(name, tag, paste0("type3df_", k - 1), a[eff[k], "Df"])
      add(name, tag, paste0("type3p_", k - 1), a[eff[k], "Pr(>Chisq)"])
    }
  }
}
write.csv(rows, file.path(out, "fits.csv"), row.names = FALSE, quote = FALSE)
