# Real data for the data-pass summaries and the product-limit estimator, and
# the reference figures they must reproduce: lung, veteran and colon (deaths)
# of the survival package. Run from the repository root:
#   Rscript tests/reference/datapass/reference.R
#
# Files written to tests/data/datapass/:
#   lung.csv, veteran.csv, colon.csv  the data sets ("." for a missing value)
#   km.csv        survfit per case and stratum at every time with events:
#                 n.risk, n.event and the estimate (product limit, or
#                 exp(-Nelson-Aalen) for the "hazard" cases)
#   simple.csv    per case, stratum and continuous variable: N (frequency
#                 total), weighted mean, standard deviation, minimum, maximum
#   levels.csv    per case, stratum, CLASS variable and level: frequency
#                 (table() of the rows replicated by FREQ) and weight total
#   events.csv    per case and stratum: frequency total, events, censored
#
# The weighted standard deviation is the one of the data pass: with
# w = freq * weight, F = sum(freq), W = sum(w) and m = sum(w x) / W,
#   sd = sqrt(sum(w (x - m)^2) / (F - 1)),
# which for weight 1 is sd() of the rows replicated by FREQ; both forms are
# computed below and must agree for the unweighted cases.
suppressMessages(library(survival))
out <- "tests/data/datapass"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
num <- function(v) ifelse(is.na(v), ".", sprintf("%.17g", v))
write_set <- function(d, name) {
  d[] <- lapply(d, function(v) if (is.numeric(v)) num(v) else as.character(v))
  write.csv(d, file.path(out, paste0(name, ".csv")), row.names = FALSE, quote = FALSE)
}

lung_d <- data.frame(inst = lung$inst, time = lung$time, status = lung$status, sex = lung$sex, age = lung$age,
                     ph_ecog = lung$ph.ecog, ph_karno = lung$ph.karno, wt_loss = lung$wt.loss)
vet_d <- data.frame(trt = veteran$trt, celltype = as.character(veteran$celltype), time = veteran$time,
                    status = veteran$status, karno = veteran$karno, diagtime = veteran$diagtime,
                    age = veteran$age, prior = veteran$prior, stringsAsFactors = FALSE)
cd <- colon[colon$etype == 2, ]
colon_d <- data.frame(id = cd$id, rx = as.character(cd$rx), sex = cd$sex, age = cd$age, nodes = cd$nodes,
                      differ = cd$differ, extent = cd$extent, time = cd$time, status = cd$status,
                      stringsAsFactors = FALSE)
write_set(lung_d, "lung")
write_set(vet_d, "veteran")
write_set(colon_d, "colon")

# ---------------------------------------------------------------- product limit
# Each case: the data, the stratum, time and status columns, an optional
# entry time, frequency and weight (as columns added to the data), and the
# estimate's form.
km_rows <- NULL
# With an entry time the exit time is entry + time.
km_case <- function(case, d, stratum, event, entry = NULL, freq = NULL, weight = NULL, hazard = FALSE) {
  f <- if (is.null(freq)) rep(1, nrow(d)) else freq
  w <- if (is.null(weight)) rep(1, nrow(d)) else weight
  y <- if (is.null(entry)) Surv(d$time, event) else Surv(entry, entry + d$time, event)
  for (s in sort(unique(d[[stratum]]))) {
    k <- d[[stratum]] == s
    fit <- survfit(y[k] ~ 1, weights = f[k] * w[k], stype = if (hazard) 2 else 1, ctype = 1)
    e <- fit$n.event > 0
    km_rows <<- rbind(km_rows, data.frame(case = case, stratum = as.character(s), time = num(fit$time[e]),
                                          n_risk = num(fit$n.risk[e]), n_event = num(fit$n.event[e]),
                                          surv = num(fit$surv[e])))
  }
}
lung_dead <- as.numeric(lung_d$status == 2)
km_case("lung", lung_d, "sex", lung_dead)
km_case("lung_weight", lung_d, "sex", lung_dead, weight = lung_d$age / 50)
km_case("lung_hazard", lung_d, "sex", lung_dead, weight = lung_d$age / 50, hazard = TRUE)
km_case("lung_censoring", lung_d, "sex", 1 - lung_dead)            # the censorings are the events
km_case("lung_agescale", lung_d, "sex", lung_dead, entry = lung_d$age * 365.25)
vet_entry <- vet_d$diagtime * 30.4375                               # months since diagnosis, in days
km_case("veteran_entry", vet_d, "celltype", vet_d$status, entry = vet_entry, weight = vet_d$karno / 50)
km_case("veteran_entry_hazard", vet_d, "celltype", vet_d$status, entry = vet_entry, hazard = TRUE)
colon_freq <- 1 + colon_d$id %% 3
km_case("colon_freq", colon_d, "rx", colon_d$status, freq = colon_freq)
write.csv(km_rows, file.path(out, "km.csv"), row.names = FALSE, quote = FALSE)

# ---------------------------------------------------------------- summaries
simple_rows <- NULL
level_rows <- NULL
event_rows <- NULL
summary_case <- function(case, d, event, cont, class, stratum = NULL, freq = NULL, weight = NULL) {
  keep <- complete.cases(d[, c("time", cont, class, stratum)])
  if (!is.null(freq)) keep <- keep & !is.na(freq) & freq >= 1
  if (!is.null(weight)) keep <- keep & !is.na(weight) & weight > 0
  d <- d[keep, ]; event <- event[keep]
  f <- if (is.null(freq)) rep(1, nrow(d)) else floor(freq[keep])
  wt <- if (is.null(weight)) rep(1, nrow(d)) else weight[keep]
  s <- if (is.null(stratum)) rep("1", nrow(d)) else as.character(d[[stratum]])
  for (g in sort(unique(s))) {
    k <- s == g
    fk <- f[k]; w <- fk * wt[k]
    for (v in cont) {
      x <- d[[v]][k]
      m <- sum(w * x) / sum(w)
      sdv <- sqrt(sum(w * (x - m)^2) / (sum(fk) - 1))
      if (is.null(weight)) stopifnot(abs(sdv - sd(rep(x, fk))) <= 1e-12 * sdv,
                                     abs(m - mean(rep(x, fk))) <= 1e-12 * abs(m))
      simple_rows <<- rbind(simple_rows, data.frame(case = case, stratum = g, variable = v, n = num(sum(fk)),
                                                    mean = num(m), sd = num(sdv), min = num(min(x)),
                                                    max = num(max(x))))
    }
    for (v in class) {
      x <- as.character(d[[v]][k])
      tab <- table(rep(x, fk))
      wsum <- tapply(w, x, sum)
      level_rows <<- rbind(level_rows, data.frame(case = case, stratum = g, variable = v, level = names(tab),
                                                  freq = num(as.vector(tab)),
                                                  weight = num(as.vector(wsum[names(tab)]))))
    }
    ev <- sum(fk[event[k] == 1])
    event_rows <<- rbind(event_rows, data.frame(case = case, stratum = g, total = num(sum(fk)), event = num(ev),
                                                censored = num(sum(fk) - ev)))
  }
}
summary_case("lung", lung_d, lung_dead, c("age", "wt_loss"), c("ph_ecog", "sex"))
summary_case("lung_strata", lung_d, lung_dead, c("age", "wt_loss"), "ph_ecog", stratum = "sex")
summary_case("veteran_weight", vet_d, vet_d$status, c("age", "diagtime"), c("celltype", "prior"),
             stratum = "trt", freq = 1 + vet_d$prior / 10, weight = vet_d$karno / 50)
summary_case("colon_freq", colon_d, colon_d$status, c("age", "nodes"), c("rx", "differ"), freq = colon_freq)
write.csv(simple_rows, file.path(out, "simple.csv"), row.names = FALSE, quote = FALSE)
write.csv(level_rows, file.path(out, "levels.csv"), row.names = FALSE, quote = FALSE)
write.csv(event_rows, file.path(out, "events.csv"), row.names = FALSE, quote = FALSE)
