# Reference values of OUTPUT SURVIVAL= under a WEIGHT that is not whole,
# from R's survival package: for every row the fit used, survfit(fit,
# newdata = row, ctype = 1, stype = 2) at the row's own time (METHOD=BRESLOW:
# under WEIGHT the statement reader makes METHOD=PL the Breslow estimate),
# with the fit of coxph(weights = w) at full convergence.
#
# Data: tests/data/datapass/lung.csv (status 2 dead), the rows with age or
# ph_ecog missing left out; w = 0.5 + (age mod 4) / 4 (0.5 to 1.25).
# Cases: lungw_<ties>, ties breslow and efron: age ph_ecog, strata sex.
# Run from the repository root:
#   Rscript tests/reference/output/weighted_survival.R
# Output: tests/data/output/lungw_<ties>.csv, columns row (the 1-based data
# row), surv_breslow (empty for rows the fit leaves out).
suppressMessages(library(survival))
out <- "tests/data/output"
num <- function(df) {
  df[] <- lapply(df, function(v) ifelse(is.na(v), "", sprintf("%.17g", as.numeric(v))))
  df
}
ctl <- coxph.control(eps = 1e-14, iter.max = 100, toler.chol = 1e-15)
lung <- read.csv("tests/data/datapass/lung.csv", na.strings = c(".", ""))
lung$w <- 0.5 + (lung$age %% 4) / 4
for (ties in c("breslow", "efron")) {
  fit <- coxph(Surv(time, status == 2) ~ age + ph_ecog + strata(sex), data = lung, weights = w, ties = ties,
               control = ctl, na.action = na.exclude)
  used <- which(!seq_len(nrow(lung)) %in% fit$na.action)
  res <- data.frame(row = seq_len(nrow(lung)), surv_breslow = NA_real_)
  for (i in used) {
    sf <- survfit(fit, newdata = lung[i, , drop = FALSE], ctype = 1, stype = 2, se.fit = FALSE)
    res$surv_breslow[i] <- summary(sf, times = lung$time[i], extend = TRUE)$surv[1]
  }
  write.csv(num(res), file.path(out, paste0("lungw_", ties, ".csv")), row.names = FALSE, quote = FALSE)
}
