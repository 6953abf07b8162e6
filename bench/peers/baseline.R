# R's baseline curves on the shape of the BASELINE benchmark: n = 10^6 rows,
# p = 10 standard normal covariates, 2000 distinct times, 70% events,
# TIES=BRESLOW. Times the fit, then survfit(fit, newdata) at 100 covariate
# sets (the survival, its standard error and limits, the cumulative hazard),
# then the direct adjusted curve over a population of 10^5 rows (the
# weighted mean of survfit's curves at those rows, without standard
# errors); writes the data and programs for the TAVRO runs beside it:
#   Rscript bench/peers/baseline.R [FOLDER]
# then, in FOLDER, `tavro baseline_fit.tav`, `tavro baseline_sets.tav` and
# `tavro baseline_diradj.tav` (the fit alone; with BASELINE of the 100 sets;
# with DIRADJ over the first 10^5 rows, given as COVARIATES=).
# Given the data of bench/baseline_bench.cpp instead,
#   Rscript bench/peers/baseline.R FOLDER $TAVRO_BENCH_DIR/tavro_cox_1000000.csv
# it times the same work on those rows, on the covariate sets of
# baseline_sets.csv beside them (the benchmark writes it).
suppressMessages(library(survival))
args <- commandArgs(trailingOnly = TRUE)
folder <- if (length(args) > 0) args[1] else tempdir()
set.seed(5)
n <- 1e6; p <- 10
if (length(args) > 1) {
  d <- read.csv(args[2])
  n <- nrow(d)
  sets <- read.csv(file.path(dirname(args[2]), "baseline_sets.csv"))
} else {
  x <- matrix(rnorm(n * p), n, p)
  d <- data.frame(time = sample.int(2000, n, replace = TRUE), status = rbinom(n, 1, 0.7), x)
  sets <- as.data.frame(matrix(round(rnorm(100 * p), 3), 100, p, dimnames = list(NULL, names(d)[-(1:2)])))
}
f <- as.formula(paste("Surv(time, status) ~", paste(names(d)[-(1:2)], collapse = " + ")))
pop <- d[seq_len(1e5), -(1:2)]
fit_time <- system.time(fit <- coxph(f, data = d, ties = "breslow"))[["elapsed"]]
sets_time <- system.time(sf <- survfit(fit, newdata = sets, ctype = 1, stype = 2))[["elapsed"]]
adj_time <- system.time({
  sp <- survfit(fit, newdata = pop, ctype = 1, stype = 2, se.fit = FALSE)
  adjusted <- rowMeans(sp$surv)
})[["elapsed"]]
cat(sprintf("coxph fit %.2f s; survfit at 100 sets %.2f s; adjusted over 10^5 rows %.2f s (n = %d, p = %d)\n",
            fit_time, sets_time, adj_time, n, p))
write.csv(d, file.path(folder, "big.csv"), row.names = FALSE, quote = FALSE)
write.csv(sets, file.path(folder, "sets.csv"), row.names = FALSE, quote = FALSE)
write.csv(pop, file.path(folder, "pop.csv"), row.names = FALSE, quote = FALSE)
xs <- paste(names(d)[-(1:2)], collapse = " ")
writeLines(sprintf("proc tavro data=big; model time*status(0) = %s / ties=breslow; run;", xs),
           file.path(folder, "baseline_fit.tav"))
writeLines(sprintf(paste("proc tavro data=big; model time*status(0) = %s / ties=breslow;",
                         "baseline out=b covariates=sets survival=s stderr=se lower=lo upper=hi cumhaz=h stdcumhaz=sh; run;"),
                   xs), file.path(folder, "baseline_sets.tav"))
writeLines(sprintf(paste("proc tavro data=big; model time*status(0) = %s / ties=breslow;",
                         "baseline out=b covariates=pop survival=s stderr=se / diradj; run;"), xs),
           file.path(folder, "baseline_diradj.tav"))
cat("data and programs in", folder, "\n")
