# Reference log partial likelihoods, scores and information matrices from
# R's coxph at three coefficient vectors (zero, the optimum, a far point),
# written with the data they come from to tests/data/likelihood/.
# Run from the repository root:
#   Rscript tests/reference/likelihood/coxph.R
#
# The value at b is coxph(..., init = b, iter.max = 0)$loglik[2], the score
# the column sums of the weighted score residuals and the information
# solve(vcov(fit)). FREQ is the number of copies of a row: R fits the
# replicated rows. The WEIGHT and offset columns of lung and bladder are
# made up (deterministic) so that every row field is exercised.
suppressMessages(library(survival))
out <- "tests/data/likelihood"
source("tests/reference/likelihood/reference_points.R")
dir.create(out, showWarnings = FALSE, recursive = TRUE)
save_data <- function(df, name) write.csv(num(df), file.path(out, name), row.names = FALSE, quote = FALSE)

# ---- data sets
lungc <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog")])
n <- nrow(lungc)
lungc$status <- lungc$status - 1
lungc$weight <- 0.5 + ((seq_len(n) * 7) %% 5) / 4
lungc$offset <- 0.1 * ((seq_len(n) %% 7) - 3)
lungc$freq <- 1
names(lungc)[names(lungc) == "ph.ecog"] <- "ph_ecog"
lungc$stratum <- 0
save_data(lungc, "lung.csv")

ov <- ovarian[, c("futime", "fustat", "age", "ecog.ps", "rx")]
names(ov) <- c("time", "status", "age", "ecog_ps", "rx")
ov$freq <- 1 + (seq_len(nrow(ov)) %% 3)
ov$weight <- 1
ov$offset <- 0
ov$stratum <- 0
save_data(ov, "ovarian.csv")

bl <- bladder[, c("stop", "event", "rx", "size", "number", "enum")]
names(bl)[1:2] <- c("time", "status")
m <- nrow(bl)
bl$freq <- 1 + (seq_len(m) %% 2)
bl$weight <- 0.25 + (seq_len(m) %% 5) / 2
bl$offset <- 0.05 * ((seq_len(m) %% 9) - 4)
bl$stratum <- bl$enum
save_data(bl, "bladder.csv")

hr <- heart[, c("start", "stop", "event", "age", "year", "surgery", "transplant")]
names(hr)[2:3] <- c("time", "status")
hr$transplant <- as.numeric(hr$transplant) - 1
hr$freq <- 1
hr$weight <- 1
hr$offset <- 0
hr$stratum <- 0
save_data(hr, "heart.csv")

# ---- reference values, one file per case (reference_points.R)
rep_rows <- function(d) d[rep(seq_len(nrow(d)), d$freq), ]

for (ties in c("efron", "breslow")) {
  f_lung <- Surv(time, status) ~ age + sex + ph_ecog
  save_case(paste0("lung_", ties), f_lung, lungc, ties)
  save_case(paste0("lung_weight_", ties), f_lung, lungc, ties, weights = lungc$weight)
  save_case(paste0("lung_offset_", ties), Surv(time, status) ~ age + sex + ph_ecog + offset(offset), lungc, ties)
  save_case(paste0("ovarian_freq_", ties), Surv(time, status) ~ age + ecog_ps + rx, rep_rows(ov), ties)
  save_case(paste0("bladder_strata_", ties), Surv(time, status) ~ rx + size + number + strata(stratum), bl, ties)
  blr <- rep_rows(bl)
  save_case(paste0("bladder_all_", ties), Surv(time, status) ~ rx + size + number + strata(stratum) + offset(offset),
            blr, ties, weights = blr$weight)
  save_case(paste0("heart_", ties), Surv(start, time, status) ~ age + year + surgery + transplant, hr, ties)
  # A covariate that changes with time, age * log(t), through survSplit at
  # the event times: each event time's risk set with the covariate at that
  # time.
  cuts <- sort(unique(lungc$time[lungc$status == 1]))
  sp <- survSplit(Surv(time, status) ~ ., data = lungc, cut = cuts, start = "tstart", end = "tstop")
  sp$age_log_t <- sp$age * log(sp$tstop)
  save_case(paste0("lung_tt_", ties), Surv(tstart, tstop, status) ~ ph_ecog + age_log_t, sp, ties)
  # Linear predictors spread over 500 units: age spans 43 years.
  save_case(paste0("lung_extreme_", ties), Surv(time, status) ~ age, lungc, ties, far = 500 / diff(range(lungc$age)))
}
