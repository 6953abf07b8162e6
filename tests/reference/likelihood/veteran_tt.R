# R's coxph with a time-transform term, tt(karno) = karno * log(t), on the
# Veterans' Administration lung cancer trial (R's survival package), for
# the step  karnolt = karno * log(time);  model time*status(0) = karno
# karnolt;  under both ties methods: the coefficients, their standard errors
# and the log likelihoods at zero and at the optimum, rows name,value, as
# time_dependent.R writes them. Run from the repository root:
#   Rscript tests/reference/likelihood/veteran_tt.R
# Outputs: tests/data/likelihood/veteran.csv and td_fit_veteran_tt_<ties>.csv.
suppressMessages(library(survival))
out <- "tests/data/likelihood"
v <- veteran[, c("time", "status", "karno")]
write.csv(v, file.path(out, "veteran.csv"), row.names = FALSE, quote = FALSE)
for (ties in c("efron", "breslow")) {
  fit <- coxph(Surv(time, status) ~ karno + tt(karno), data = v, ties = ties,
               tt = function(x, t, ...) x * log(t),
               control = coxph.control(eps = 1e-14, toler.chol = 1e-15, iter.max = 100))
  p <- length(coef(fit))
  res <- data.frame(name = c(paste0("coef", 0:(p - 1)), paste0("se", 0:(p - 1)), "loglik0", "loglik"),
                    value = c(unname(coef(fit)), unname(sqrt(diag(vcov(fit)))), fit$loglik))
  res$value <- sprintf("%.17g", res$value)
  write.csv(res, file.path(out, paste0("td_fit_veteran_tt_", ties, ".csv")), row.names = FALSE, quote = FALSE)
}
