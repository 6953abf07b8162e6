# R's likelihood-ratio Type 3 tests on the data of bench/type3_lr_bench.cpp:
# car::Anova(type = 3, test.statistic = "LR") of coxph with the ten
# covariates x1 .. x10 (Efron), read from the CSV files that the benchmark
# (or tavro_bench_data ROWS) writes; one thread. The time of the fit and of
# the Anova (its ten refits) is printed apart, excluding the read:
#   Rscript bench/peers/type3_lr.R [RUNS] FILE...
# Needs the Debian packages r-base-core, r-cran-survival, r-cran-car and
# r-cran-data.table.
suppressMessages({
  library(survival)
  library(car)
  library(data.table)
})
setDTthreads(1)
args <- commandArgs(trailingOnly = TRUE)
runs <- 3
if (length(args) > 0 && grepl("^[0-9]+$", args[1])) {
  runs <- as.integer(args[1])
  args <- args[-1]
}
f <- Surv(time, status) ~ x1 + x2 + x3 + x4 + x5 + x6 + x7 + x8 + x9 + x10
cpu <- function(t) t[["user.self"]] + t[["sys.self"]]
for (file in args) {
  d <- as.data.frame(fread(file))
  fit <- NULL
  tf <- replicate(runs, cpu(system.time(fit <<- coxph(f, data = d, ties = "efron"))))
  ta <- replicate(runs, cpu(system.time(an <- Anova(fit, type = 3, test.statistic = "LR"))))
  cat(sprintf("coxph %s, n = %d: fit median %.3f s CPU; Anova(type = 3, LR) median %.3f s CPU (%.2f fits) over %d run(s)\n",
              basename(file), nrow(d), median(tf), median(ta), median(ta) / median(tf), runs))
}
