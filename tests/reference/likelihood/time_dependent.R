# Reference log partial likelihoods, scores and information matrices for
# covariates that programming statements compute, at three coefficient
# vectors (zero, the optimum, a far point), from R's coxph. A covariate that
# uses the failure time is built by survSplit at the event times: each event
# time's risk set with the covariate at that time. Run from the repository
# root:
#   Rscript tests/reference/likelihood/time_dependent.R
# Outputs go to tests/data/likelihood/ (td_*.csv, lung_td.csv) in the
# format of reference_points.R.
suppressMessages(library(survival))
out <- "tests/data/likelihood"
source("tests/reference/likelihood/reference_points.R")
# The risk set of every event time, each row carrying that time as tstop.
split_at_events <- function(formula, d) {
  cuts <- sort(unique(d$time[d$status == 1]))
  survSplit(formula, data = d, cut = cuts, start = "tstart", end = "tstop")
}

lt <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno")])
names(lt) <- c("time", "status", "age", "sex", "ph_ecog", "ph_karno")
lt$status <- lt$status - 1
write.csv(num(lt), file.path(out, "lung_td.csv"), row.names = FALSE, quote = FALSE)

hr <- read.csv(file.path(out, "heart.csv"))

for (ties in c("efron", "breslow")) {
  sp <- split_at_events(Surv(time, status) ~ ., lt)
  # agelt = age * log(time)
  sp$agelt <- sp$age * log(sp$tstop)
  save_case(paste0("td_lung_log_", ties), Surv(tstart, tstop, status) ~ ph_ecog + agelt, sp, ties)
  # k200 = ph_karno * (time > 200)
  sp$k200 <- sp$ph_karno * (sp$tstop > 200)
  save_case(paste0("td_lung_step_", ties), Surv(tstart, tstop, status) ~ age + k200, sp, ties)
  # if time <= 500 then agelt = age * log(time); later the value is missing
  # and the row drops out of those risk sets.
  sp$agemiss <- ifelse(sp$tstop <= 500, sp$age * log(sp$tstop), NA)
  save_case(paste0("td_lung_missing_", ties), Surv(tstart, tstop, status) ~ ph_ecog + agemiss, sp, ties)
  # Statements that do not use the time: age10 = age / 10; ecog2 = ph_ecog**2.
  lt$age10 <- lt$age / 10
  lt$ecog2 <- lt$ph_ecog^2
  save_case(paste0("td_lung_fixed_", ties), Surv(time, status) ~ age10 + ecog2 + strata(sex), lt, ties)
  # (start, stop] data: agelt = age * log(time) at the stop times.
  hs <- survSplit(Surv(start, time, status) ~ ., data = hr, cut = sort(unique(hr$time[hr$status == 1])),
                  start = "tstart", end = "tstop")
  hs$agelt <- hs$age * log(hs$tstop)
  save_case(paste0("td_heart_log_", ties), Surv(tstart, tstop, status) ~ year + surgery + agelt, hs, ties)
  hr$ay <- hr$age * hr$year
  save_case(paste0("td_heart_fixed_", ties), Surv(start, time, status) ~ age + year + ay + transplant, hr, ties)
}

# Whole fits to the optimum (tight convergence): the coefficients, their
# standard errors and the log likelihood at zero and at the optimum, rows
# name,value, for the steps whose fit is compared with coxph.
save_fit <- function(name, formula, d, ties) {
  fit <- coxph(formula, data = d, ties = ties, control = coxph.control(eps = 1e-14, toler.chol = 1e-15, iter.max = 100))
  p <- length(coef(fit))
  res <- data.frame(name = c(paste0("coef", 0:(p - 1)), paste0("se", 0:(p - 1)), "loglik0", "loglik"),
                    value = c(unname(coef(fit)), unname(sqrt(diag(vcov(fit)))), fit$loglik))
  res$value <- sprintf("%.17g", res$value)
  write.csv(res, file.path(out, paste0(name, ".csv")), row.names = FALSE, quote = FALSE)
}
sp <- split_at_events(Surv(time, status) ~ ., lt)
sp$agelt <- sp$age * log(sp$tstop)
save_fit("td_fit_lung_log_efron", Surv(tstart, tstop, status) ~ ph_ecog + agelt, sp, "efron")
hs <- survSplit(Surv(start, time, status) ~ ., data = hr, cut = sort(unique(hr$time[hr$status == 1])),
                start = "tstart", end = "tstop")
hs$agelt <- hs$age * log(hs$tstop)
save_fit("td_fit_heart_log_breslow", Surv(tstart, tstop, status) ~ year + surgery + agelt, hs, "breslow")
