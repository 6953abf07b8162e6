# R's coxph on the data of bench/time_dependent_bench.cpp: (start, stop]
# intervals with x5 * log(t) as a time-dependent term through tt(), Efron.
# One evaluation at beta = 0.1 (iter.max = 0) and the whole fit, at the
# sizes given (default 10^3 and 10^4; R needs more than 20 minutes at 10^5).
# The bench writes the data; run it first, with the same folder:
#   TAVRO_BENCH_DIR=/tmp/tavro_td_bench build/bench/tavro_bench --benchmark_filter=TimeDependent
#   Rscript bench/peers/time_dependent.R /tmp/tavro_td_bench 1000 10000
suppressMessages(library(survival))
args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args) >= 1) args[1] else file.path(tempdir(), "tavro_td_bench")
sizes <- if (length(args) >= 2) as.numeric(args[-1]) else c(1e3, 1e4)
f <- Surv(start, stop, status) ~ x1 + x2 + x3 + x4 + tt(x5)
tt5 <- function(x, t, ...) x * log(t)
for (n in sizes) {
  d <- read.csv(file.path(dir, sprintf("td_%d.csv", as.integer(n))))
  e <- system.time(one <- coxph(f, data = d, tt = tt5, ties = "efron", init = rep(0.1, 5),
                                control = coxph.control(iter.max = 0)))[["elapsed"]]
  w <- system.time(fit <- coxph(f, data = d, tt = tt5, ties = "efron"))[["elapsed"]]
  cat(sprintf("n = %d: one evaluation %.3f s (log likelihood %.10g), whole fit %.3f s (%d iterations)\n",
              as.integer(n), e, one$loglik[2], w, fit$iter))
}
