# R's coxph on the shape of bench/likelihood_bench.cpp: n = 10^6 rows,
# p = 10 standard normal covariates, 2000 distinct times, 70% events; one
# evaluation of the log likelihood, score and information (iter.max = 0),
# Efron and Breslow:
#   Rscript bench/peers/likelihood.R
# coxph's time includes its set-up (model frame, sorting), which the
# benchmark does not have; the figure is a peer, not a like-for-like pair.
suppressMessages(library(survival))
set.seed(5)
n <- 1e6; p <- 10
x <- matrix(rnorm(n * p), n, p)
d <- data.frame(time = sample.int(2000, n, replace = TRUE), status = rbinom(n, 1, 0.7), x)
f <- as.formula(paste("Surv(time, status) ~", paste(names(d)[-(1:2)], collapse = " + ")))
for (ties in c("efron", "breslow")) {
  el <- replicate(3, system.time(coxph(f, data = d, ties = ties, init = rep(0.05, p),
                                       control = coxph.control(iter.max = 0)))[["elapsed"]])
  cat(sprintf("coxph %s, n = %d, p = %d, iter.max = 0: median %.3f s over 3 runs\n", ties, n, p, median(el)))
}
