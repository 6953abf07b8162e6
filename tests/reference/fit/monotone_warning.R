# Monotone likelihoods: which coefficients R's coxph reports as possibly
# infinite ("Loglik converged before variable ...; coefficient may be
# infinite"), and the coefficients it estimates for the others, written to
# tests/data/fit/monotone_warning.csv as rows case,variable,infinite,coef.
# Run from the repository root:
#   Rscript tests/reference/fit/monotone_warning.R
#
# ovarian_separated.csv is R's ovarian data (sorted by rx, for BY rx) with
# sep, a 0/1 covariate equal to the event indicator for the deaths before
# day 400: every death before day 400 has the largest sep of its risk set
# and every later risk set holds sep = 0 only, so the partial likelihood
# rises without bound in the sep coefficient, in the whole data and within
# each arm (cases sep_age_rx1, sep_age_rx2). monotone.csv (tests/data/likelihood) separates on x the same
# way. The fits run to a relative change of the log likelihood of 1e-11
# with room for the iterations a diverging coefficient takes; the
# coefficients of the other covariates then converge to rounding.
suppressMessages(library(survival))
out <- "tests/data/fit"
ov <- data.frame(time = ovarian$futime, status = ovarian$fustat, age = ovarian$age, rx = ovarian$rx,
                 sep = as.integer(ovarian$fustat == 1 & ovarian$futime < 400))
ov <- ov[order(ov$rx), ]
write.csv(data.frame(lapply(ov, function(v) sprintf("%.17g", v))), file.path(out, "ovarian_separated.csv"),
          row.names = FALSE, quote = FALSE)
mono <- read.csv("tests/data/likelihood/monotone.csv")
vet <- read.csv(file.path(out, "glm_veteran.csv"))

rows <- NULL
flagged <- function(case, formula, d, ties) {
  warned <- character(0)
  fit <- withCallingHandlers(
    coxph(formula, data = d, ties = ties, control = coxph.control(eps = 1e-11, iter.max = 100)),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  stopifnot(!any(grepl("Ran out of iterations", warned)))
  vars <- names(coef(fit))
  inf <- rep(FALSE, length(vars))
  for (w in warned[grepl("Loglik converged before variable", warned)]) {
    idx <- as.integer(strsplit(sub(" *;.*", "", sub(".*variable +", "", w)), ",")[[1]])
    inf[idx] <- TRUE
  }
  rows <<- rbind(rows, data.frame(case = case, variable = vars, infinite = as.integer(inf),
                                  coef = ifelse(inf, "NA", sprintf("%.17g", coef(fit)))))
}
flagged("sep_age", Surv(time, status) ~ age + sep, ov, "breslow")
flagged("sep_rx", Surv(time, status) ~ sep + rx, ov, "efron")
flagged("sep_age_rx1", Surv(time, status) ~ age + sep, ov[ov$rx == 1, ], "breslow")
flagged("sep_age_rx2", Surv(time, status) ~ age + sep, ov[ov$rx == 2, ], "breslow")
flagged("age_rx", Surv(time, status) ~ age + rx, ov, "breslow")
flagged("monotone", Surv(time, status) ~ x + z, mono, "breslow")
flagged("veteran", Surv(time, status) ~ karno + age, vet, "efron")
write.csv(rows, file.path(out, "monotone_warning.csv"), row.names = FALSE, quote = FALSE)
print(rows)
