# Numbers at risk and events at every event time, per stratum, for the
# ATRISK steps of tests/datapass/data_pass_step_test.cpp. Run from the
# repository root:
#   Rscript tests/reference/datapass/atrisk.R
#
# Writes tests/data/datapass/atrisk.csv: case, stratum (1, 2, ... in sorted
# order of the STRATA or BY values), time, n_risk, n_event, from survfit at the
# times where n.event > 0. FREQ values enter as survfit case weights, so the
# counts are frequency sums.
suppressMessages(library(survival))
out <- "tests/data/datapass"
num <- function(v) sprintf("%.17g", v)
lung_d <- read.csv(file.path(out, "lung.csv"), na.strings = ".")
vet_d <- read.csv(file.path(out, "veteran.csv"), na.strings = ".", stringsAsFactors = FALSE)
colon_d <- read.csv(file.path(out, "colon_freq.csv"), na.strings = ".", stringsAsFactors = FALSE)

rows <- NULL
# y: a Surv object of the kept rows; s: their stratum values; f: frequencies.
risk_case <- function(case, y, s, f = rep(1, length(s))) {
  svals <- sort(unique(s))
  for (k in seq_along(svals)) {
    r <- s == svals[k]
    fit <- survfit(y[r] ~ 1, weights = f[r])
    e <- fit$n.event > 0
    rows <<- rbind(rows, data.frame(case = case, stratum = k, time = num(fit$time[e]),
                                    n_risk = num(fit$n.risk[e]), n_event = num(fit$n.event[e])))
  }
}
ok <- function(...) Reduce(`&`, lapply(list(...), function(v) !is.na(v)))

# proc tavro data=lung atrisk; strata sex; model time*status(1) = age ph_ecog;
d <- lung_d[ok(lung_d$time, lung_d$status, lung_d$sex, lung_d$age, lung_d$ph_ecog), ]
risk_case("lung_sex", Surv(d$time, d$status == 2), d$sex)

# proc tavro data=veteran atrisk; strata trt; model (diagtime, time)*status(0) = karno;
d <- vet_d[vet_d$diagtime < vet_d$time, ]
risk_case("veteran_counting", Surv(d$diagtime, d$time, d$status == 1), d$trt)

# proc tavro data=veteran atrisk; by trt; model time*status(0) = celltype;
risk_case("veteran_by_trt", Surv(vet_d$time, vet_d$status == 1), vet_d$trt)

# proc tavro data=colon_freq atrisk; freq f; model time*status(0) = age nodes;
d <- colon_d[ok(colon_d$time, colon_d$status, colon_d$age, colon_d$nodes), ]
risk_case("colon_freq", Surv(d$time, d$status == 1), rep(1, nrow(d)), d$f)

write.csv(rows, file.path(out, "atrisk.csv"), row.names = FALSE, quote = FALSE)
