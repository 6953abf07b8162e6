# R's coxph on the data of bench/counting_process_bench.cpp: (start, stop]
# data of n subjects, start uniform on 0..1500, length 1..500 (stop at most
# 2000), half of them events, p = 5 standard normal covariates, Efron: one
# evaluation at beta = 0.1 (iter.max = 0) and the whole fit, each the median
# of three runs by the wall clock and by the CPU time (user + system, which a
# machine shared with other work does not inflate), on data already in
# memory (the CSV read is not timed). The
# bench writes the data; run it first, with the same folder:
#   TAVRO_BENCH_DIR=/tmp/tavro_cp build/bin/tavro_bench --benchmark_filter=CountingProcessStep
#   Rscript bench/peers/counting_process.R /tmp/tavro_cp 100000 1000000
# With "tt" as the last argument it times instead a time-dependent term
# through tt() (x5 * log(t)) on the same files as plain survival data.
suppressMessages(library(survival))
args <- commandArgs(trailingOnly = TRUE)
tt_form <- length(args) >= 1 && args[length(args)] == "tt"
if (tt_form) args <- args[-length(args)]
dir <- if (length(args) >= 1) args[1] else "/tmp"
sizes <- if (length(args) >= 2) as.numeric(args[-1]) else c(1e5, 1e6)
time_it <- function(f) {
  t <- replicate(3, { s <- system.time(f()); c(s[["elapsed"]], s[["user.self"]] + s[["sys.self"]]) })
  sprintf("%.3f s (CPU %.3f s)", median(t[1, ]), median(t[2, ]))
}
for (n in sizes) {
  d <- read.csv(file.path(dir, sprintf("cp_%d.csv", as.integer(n))))
  if (tt_form) {
    r <- tryCatch(time_it(function() coxph(Surv(stop, status) ~ x1 + x2 + x3 + x4 + tt(x5), data = d,
                                             init = rep(0.1, 5), tt = function(x, t, ...) x * log(t),
                                             control = coxph.control(iter.max = 0))),
                  error = function(e) paste("failed:", conditionMessage(e)))
    cat(sprintf("coxph with tt(), n = %d: %s\n", as.integer(n), r))
    next
  }
  f <- Surv(start, stop, status) ~ x1 + x2 + x3 + x4 + x5
  one <- time_it(function() coxph(f, data = d, ties = "efron", init = rep(0.1, 5),
                                  control = coxph.control(iter.max = 0)))
  fit <- coxph(f, data = d, ties = "efron")
  whole <- time_it(function() coxph(f, data = d, ties = "efron"))
  cat(sprintf("coxph (start, stop], n = %d: one evaluation %s, whole fit %s (%d iterations, log likelihood %.10g)\n",
              as.integer(n), one, whole, fit$iter, fit$loglik[2]))
}
