# Reference values for the rows that a fit did not use: XBETA, STDXBETA and
# SURVIVAL by METHOD= from R's survival package, on lung_unused.csv (lung
# with the status of rows 5, 30, 77 and 140 and the time of row 12 blanked).
#
# The step (tests/output/output_steps_test.cpp) selects forward from age,
# sex, ph_ecog and wt_loss at SLENTRY=0.05 with TIES=EFRON; age and wt_loss
# stay out. Its fit uses the rows complete in all four candidates, so a row
# with a missing wt_loss or status was not in it. R's fit is the model of
# sex and ph_ecog on those same rows, pinned at TAVRO's estimates
# (tests/data/output/lung_unused_estimates.csv, the step's OUTEST=) by
# coxph(..., init = beta, iter.max = 0). Then, for every data row whose sex
# and ph_ecog are present:
#   xbeta, stdxbeta   predict(newdata = row, type = "lp", se.fit = TRUE,
#                     reference = "zero")
#   surv_breslow, surv_fleming, surv_pl
#                     survfit(fit, newdata = row) at the row's own time, with
#                     (ctype, stype) = (1, 2), (2, 2) and (1, 1); NA without
#                     a time
# Run from the repository root:
#   Rscript tests/reference/output/unused_rows.R
# Output: tests/data/output/lung_unused_r.csv (column row: the 1-based row).
suppressMessages(library(survival))
out <- "tests/data/output"
d <- read.csv(file.path(out, "lung_unused.csv"), na.strings = c(".", ""))
est <- read.csv(file.path(out, "lung_unused_estimates.csv"))
b <- c(est$sex[1], est$ph_ecog[1])
fitted <- complete.cases(d[, c("time", "status", "age", "sex", "ph_ecog", "wt_loss")])
fit <- coxph(Surv(time, status == 2) ~ sex + ph_ecog, data = d[fitted, ], ties = "efron", init = b,
             control = coxph.control(iter.max = 0))
stopifnot(isTRUE(all.equal(unname(coef(fit)), b, tolerance = 0)))
n <- nrow(d)
res <- data.frame(row = seq_len(n), fitted = as.integer(fitted), xbeta = NA_real_, stdxbeta = NA_real_,
                  surv_breslow = NA_real_, surv_fleming = NA_real_, surv_pl = NA_real_)
methods <- list(c(1, 2), c(2, 2), c(1, 1))
for (i in seq_len(n)) {
  nd <- d[i, c("sex", "ph_ecog"), drop = FALSE]
  if (anyNA(nd)) next
  pr <- predict(fit, newdata = nd, type = "lp", se.fit = TRUE, reference = "zero")
  res$xbeta[i] <- pr$fit
  res$stdxbeta[i] <- pr$se.fit
  if (is.na(d$time[i])) next
  for (m in seq_along(methods)) {
    sf <- survfit(fit, newdata = nd, ctype = methods[[m]][1], stype = methods[[m]][2], se.fit = FALSE)
    res[i, 4 + m] <- summary(sf, times = d$time[i], extend = TRUE)$surv[1]
  }
}
num <- function(v) ifelse(is.na(v), "", sprintf("%.17g", v))
res[, -(1:2)] <- lapply(res[, -(1:2)], num)
write.csv(res, file.path(out, "lung_unused_r.csv"), row.names = FALSE, quote = FALSE)
