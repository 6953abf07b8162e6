# R's coxph on the data of bench/fit_bench.cpp and bench/robust_bench.cpp:
# time, status and ten standard normal covariates x1 .. x10, read from the
# CSV files that the benchmarks (or tavro_bench_data ROWS) write, or the
# fifty of bench/peers/wide_data.R; Efron and
# Breslow, on one thread. The time of each fit excludes the read:
#   Rscript bench/peers/fit.R [RUNS] FILE...
# RUNS (default 3) fits per method and file; the medians of the elapsed
# and of the CPU (user + system) time are printed, with the iterations and
# the log likelihood for the comparison with ours (on a shared machine the
# CPU time is the fairer figure).
# In the environment, ROBUST=1 fits with robust = TRUE (the sandwich of the
# per-row score residuals, the peer of COVS) and prints the robust standard
# errors; ONLY=breslow or ONLY=efron fits that method alone, once: the form
# to time as a whole process.
# Needs the Debian packages r-base-core, r-cran-survival and
# r-cran-data.table.
suppressMessages({
  library(survival)
  library(data.table)
})
setDTthreads(1)
args <- commandArgs(trailingOnly = TRUE)
runs <- 3
if (length(args) > 0 && grepl("^[0-9]+$", args[1])) {
  runs <- as.integer(args[1])
  args <- args[-1]
}
robust <- Sys.getenv("ROBUST") == "1"
only <- Sys.getenv("ONLY")
if (only != "") runs <- 1
for (file in args) {
  d <- as.data.frame(fread(file))
  # Every covariate column of the file: x1 .. x10, or x1 .. x50 in the files
  # of bench/peers/wide_data.R.
  f <- as.formula(paste("Surv(time, status) ~", paste(grep("^x[0-9]+$", names(d), value = TRUE), collapse = " + ")))
  for (ties in if (only == "") c("breslow", "efron") else only) {
    fit <- NULL
    tm <- replicate(runs, system.time(fit <<- coxph(f, data = d, ties = ties, robust = robust)))
    el <- tm["elapsed", ]
    cpu <- tm["user.self", ] + tm["sys.self", ]
    cat(sprintf("coxph%s %s, n = %d, %s: median %.3f s elapsed, %.3f s CPU over %d run(s); %d iterations, loglik %.6f\n",
                if (robust) " robust" else "", basename(file), nrow(d), ties, median(el), median(cpu), runs, fit$iter,
                fit$loglik[2]))
    cat(sprintf("  beta %s\n", paste(sprintf("%.6f", coef(fit)), collapse = " ")))
    if (robust) cat(sprintf("  robust se %s\n", paste(sprintf("%.6f", sqrt(diag(fit$var))), collapse = " ")))
  }
}
