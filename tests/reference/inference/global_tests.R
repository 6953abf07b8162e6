# Reference values of the whole GlobalTests table under COVS and under
# EVENTCODE=, from R's coxph(robust = TRUE) with cluster() and cmprsk::crr.
# Run from the repository root:
#   Rscript tests/reference/inference/global_tests.R
#
# Data (already in the repository):
#   tests/data/datapass/colon.csv   survival's colon, deaths, one row per
#                                   subject ("." for a missing value)
#   tests/data/datapass/lung.csv    survival's lung (status 2 = death); inst
#                                   is missing in one row
#   examples/mgus2.csv              survival's mgus2, one outcome per subject
#                                   (event 1 progression, 2 death first)
#   tests/data/compete/mgus2_split.csv  the same subjects' times split in two
#                                   at their middle, (start, stop], the first
#                                   part censored
# Cases:
#   colon_covs   age rx nodes (rx against Obs), TIES=EFRON, a cluster per row
#   lung_inst    age sex, TIES=BRESLOW, clustered by inst with the row whose
#                inst is missing kept as a cluster of its own (as
#                COVS(AGGREGATE) keeps it: missing ID values are one value)
#   mgus2_fg     crr of progression on age male hgb, the rows with hgb
#                missing left out
#   mgus2_split_fg  crr of progression on age male (the unsplit subjects),
#                which the split data give under COVS(AGGREGATE) by id
# Output: tests/data/inference/global_tests.csv, rows key,value with key
# <case>:<name>. Under COVS, for each test t of lr (likelihood ratio), score
# (model-based score), rscore (robust score, fit$rscore), wald (b' solve(
# naive.var) b) and rwald (b' solve(var) b): t, t_df, t_p. Under EVENTCODE=
# the one Wald test b' solve(crr var) b: wald, wald_df, wald_p, with coef<j>
# and var<i>_<j> (i >= j) for the other uses of the sandwich.
suppressMessages({library(survival); library(cmprsk)})
rd <- function(path) read.csv(path, na.strings = c(".", ""), stringsAsFactors = FALSE)
rows <- list()
put <- function(case, name, value) rows[[length(rows) + 1]] <<- data.frame(key = paste0(case, ":", name),
                                                                         value = sprintf("%.17g", value))
test <- function(case, name, chisq, df) {
  put(case, name, chisq)
  put(case, paste0(name, "_df"), df)
  put(case, paste0(name, "_p"), pchisq(chisq, df, lower.tail = FALSE))
}
ctl <- coxph.control(eps = 1e-12, iter.max = 100, toler.chol = 1e-15)

covs_case <- function(case, formula, d, cluster, ties) {
  d$cl <- cluster
  fit <- coxph(formula, data = d, ties = ties, cluster = cl, control = ctl)
  b <- unname(coef(fit))
  k <- length(b)
  test(case, "lr", 2 * diff(fit$loglik), k)
  test(case, "score", fit$score, k)
  test(case, "rscore", fit$rscore, k)
  test(case, "wald", drop(b %*% solve(fit$naive.var, b)), k)
  test(case, "rwald", drop(b %*% solve(fit$var, b)), k)
}

colon <- rd("tests/data/datapass/colon.csv")
colon$rx <- factor(colon$rx, levels = c("Obs", "Lev", "Lev+5FU"))
covs_case("colon_covs", Surv(time, status) ~ age + rx + nodes, colon, seq_len(nrow(colon)), "efron")

lung <- rd("tests/data/datapass/lung.csv")
lung$event <- as.numeric(lung$status == 2)
stopifnot(sum(is.na(lung$inst)) == 1)
covs_case("lung_inst", Surv(time, event) ~ age + sex, lung, ifelse(is.na(lung$inst), -1, lung$inst), "breslow")

# gtol: mgus2_fg's gradient stops at some 1e-9 (rounding) and crr then
# reports no convergence below gtol = 1e-8, its iterates unchanged.
fg_case <- function(case, ftime, fstatus, X, gtol = 1e-12) {
  f <- crr(ftime, fstatus, X, failcode = 1, cencode = 0, gtol = gtol, maxiter = 100)
  stopifnot(f$converged)
  b <- unname(f$coef)
  k <- length(b)
  test(case, "wald", drop(b %*% solve(f$var, b)), k)
  for (j in seq_len(k)) {
    put(case, paste0("coef", j - 1), b[j])
    for (i in j:k) put(case, paste0("var", i - 1, "_", j - 1), f$var[i, j])
  }
}

mg <- rd("examples/mgus2.csv")
mg$male <- as.numeric(mg$sex == "M")
cc <- mg[!is.na(mg$hgb), ]
fg_case("mgus2_fg", cc$etime, cc$event, cbind(cc$age, cc$male, cc$hgb), gtol = 1e-8)
sp <- rd("tests/data/compete/mgus2_split.csv")
last <- sp[order(sp$id, -sp$stop), ]
last <- last[!duplicated(last$id), ]
fg_case("mgus2_split_fg", last$stop, last$event, cbind(last$age, last$male))

write.csv(do.call(rbind, rows), "tests/data/inference/global_tests.csv", row.names = FALSE, quote = FALSE)
