# Reference fits from R's coxph on the data of tests/data/likelihood:
# coefficients, standard errors, the log partial likelihoods at zero and at
# the optimum, the likelihood-ratio, score and Wald tests of beta = 0, AIC
# and BIC (R's BIC for coxph counts the events), written one file per case
# to tests/data/fit/ as rows name,value.
# Run from the repository root:
#   Rscript tests/reference/fit/coxph_fit.R
#
# The fits run to a relative change of the log likelihood of 1e-11; Newton
# converges quadratically, so the last step leaves the coefficients exact to
# rounding. The collinear case adds a column
# that is an exact combination of two others (sex2 = 2 sex - age / 10); R
# drops it (NA) and estimates the rest; its data go to lung_collinear.csv.
suppressMessages(library(survival))
src <- "tests/data/likelihood"
out <- "tests/data/fit"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
rd <- function(name) read.csv(file.path(src, name))
lung <- rd("lung.csv")
lung$sex2 <- 2 * lung$sex - lung$age / 10
write.csv(data.frame(lapply(lung, function(v) sprintf("%.17g", v))), file.path(out, "lung_collinear.csv"),
          row.names = FALSE, quote = FALSE)
ov <- rd("ovarian.csv")
ov <- ov[rep(seq_len(nrow(ov)), ov$freq), ]
bl <- rd("bladder.csv")
hr <- rd("heart.csv")

save_fit <- function(name, formula, d, ties) {
  ctl <- coxph.control(eps = 1e-11, iter.max = 100, toler.chol = 1e-12)
  fit <- coxph(formula, data = d, ties = ties, control = ctl)
  b <- coef(fit)
  est <- !is.na(b)
  se <- rep(NA, length(b))
  se[est] <- sqrt(diag(vcov(fit)))[est]
  k <- sum(est)
  ll <- fit$loglik
  wald <- as.numeric(t(b[est]) %*% solve(vcov(fit)[est, est]) %*% b[est])
  # Per parameter: the hazard ratio, its 95% Wald limits and the p-value
  # of the Wald chi-square, as summary() gives them.
  sm <- summary(fit)
  ci <- matrix(NA, length(b), 3)
  ci[est, ] <- sm$conf.int[names(b)[est], c(1, 3, 4), drop = FALSE]
  pz <- rep(NA, length(b))
  pz[est] <- sm$coefficients[names(b)[est], 5]
  rows <- c(
    setNames(unname(b), paste0("coef", seq_along(b) - 1)),
    setNames(ci[, 1], paste0("hr", seq_along(b) - 1)),
    setNames(ci[, 2], paste0("lcl", seq_along(b) - 1)),
    setNames(ci[, 3], paste0("ucl", seq_along(b) - 1)),
    setNames(pz, paste0("p", seq_along(b) - 1)),
    setNames(se, paste0("se", seq_along(b) - 1)),
    loglik0 = ll[1], loglik = ll[2], df = k,
    lr = 2 * (ll[2] - ll[1]), lr_p = pchisq(2 * (ll[2] - ll[1]), k, lower.tail = FALSE),
    score = unname(fit$score), score_p = pchisq(fit$score, k, lower.tail = FALSE),
    wald = wald, wald_p = pchisq(wald, k, lower.tail = FALSE),
    aic = AIC(fit), bic = BIC(fit), events = fit$nevent)
  # TYPE1: the log likelihoods of the nested models of the first k terms.
  terms <- attr(terms(formula), "term.labels")
  terms <- terms[!grepl("strata\\(", terms)]
  strat <- if (grepl("strata", deparse(formula))) " + strata(stratum)" else ""
  for (k in seq_len(length(terms) - 1)) {
    f <- as.formula(paste(deparse(formula[[2]]), "~", paste(terms[1:k], collapse = " + "), strat))
    rows[paste0("type1_", k - 1)] <- coxph(f, data = d, ties = ties, control = ctl)$loglik[2]
  }
  write.csv(data.frame(name = names(rows), value = sprintf("%.17g", rows)),
            file.path(out, paste0(name, "_", ties, ".csv")), row.names = FALSE, quote = FALSE)
}

for (ties in c("efron", "breslow")) {
  save_fit("lung", Surv(time, status) ~ age + sex + ph_ecog, lung, ties)
  save_fit("ovarian", Surv(time, status) ~ age + ecog_ps + rx, ov, ties)
  save_fit("bladder", Surv(time, status) ~ rx + size + number + strata(stratum), bl, ties)
  save_fit("heart", Surv(start, time, status) ~ age + year + surgery + transplant, hr, ties)
  save_fit("collinear", Surv(time, status) ~ age + sex + sex2 + ph_ecog, lung, ties)
}
