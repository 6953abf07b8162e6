# R's per-observation statistics on the data of bench/output_bench.cpp:
# time, status and ten standard normal covariates x1 .. x10, read from the
# CSV file that the benchmark (or tavro_bench_data ROWS) writes; TIES=BRESLOW,
# on one thread. Times the fit, then residuals() of every type that OUTPUT
# writes (martingale, deviance, score, schoenfeld, scaledsch, dfbeta) and
# predict(type = "lp", se.fit = TRUE), then (apart) the writing of those
# statistics beside the data as one CSV file by data.table's fwrite:
#   Rscript bench/peers/output_statistics.R FILE
# Needs the Debian packages r-base-core, r-cran-survival and
# r-cran-data.table.
suppressMessages({
  library(survival)
  library(data.table)
})
setDTthreads(1)
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1) stop("usage: Rscript bench/peers/output_statistics.R FILE")
d <- as.data.frame(fread(args[1]))
f <- Surv(time, status) ~ x1 + x2 + x3 + x4 + x5 + x6 + x7 + x8 + x9 + x10
# Elapsed and CPU (user + system) seconds of a timing: on a shared machine
# the CPU time is the fairer figure.
seconds <- function(tm) sprintf("%.2f s elapsed, %.2f s CPU", tm[["elapsed"]], tm[["user.self"]] + tm[["sys.self"]])
fit_time <- system.time(fit <- coxph(f, data = d, ties = "breslow"))
r <- list()
stat_time <- system.time({
  for (type in c("martingale", "deviance", "score", "schoenfeld", "scaledsch", "dfbeta")) r[[type]] <- residuals(fit, type)
  pr <- predict(fit, type = "lp", se.fit = TRUE, reference = "zero")
})
cat(sprintf("coxph fit %s; residuals and predict %s (n = %d, p = %d)\n", seconds(fit_time), seconds(stat_time), nrow(d),
            length(coef(fit))))
# The Schoenfeld residuals come one per event, the others one per row.
out <- tempfile(fileext = ".csv")
write_time <- system.time({
  per_row <- c(list(xbeta = pr$fit, stdxbeta = pr$se.fit), r[c("martingale", "deviance")],
               as.data.frame(r$score), as.data.frame(r$dfbeta))
  fwrite(cbind(d, as.data.frame(per_row)), out)
})
cat(sprintf("fwrite of the data and the per-row statistics %s, %.0f MB\n", seconds(write_time), file.size(out) / 1e6))
unlink(out)
