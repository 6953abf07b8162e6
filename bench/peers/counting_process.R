# R's coxph on the shape of bench/counting_process_bench.cpp: (start, stop]
# data of 10^5 subjects, start uniform on 0..1500, length 1..500 (stop at
# most 2000), half of them events, p = 5 standard normal covariates; one
# evaluation (iter.max = 0), Efron. Then a time-dependent term through tt()
# on plain survival data (x5 * log(t)), at the sizes R manages:
#   Rscript bench/peers/counting_process.R
suppressMessages(library(survival))
set.seed(11)
make <- function(n) {
  start <- sample(0:1500, n, replace = TRUE)
  d <- data.frame(start = start, stop = pmin(2000, start + sample(1:500, n, replace = TRUE)),
                  status = rbinom(n, 1, 0.5), matrix(rnorm(n * 5), n, 5))
  d
}
time_it <- function(f) median(replicate(3, system.time(f())[["elapsed"]]))
d <- make(1e5)
el <- time_it(function() coxph(Surv(start, stop, status) ~ X1 + X2 + X3 + X4 + X5, data = d, init = rep(0.1, 5),
                               control = coxph.control(iter.max = 0)))
cat(sprintf("coxph (start, stop], n = %d: median %.3f s over 3 runs\n", nrow(d), el))
for (n in c(1e3, 1e4, 1e5)) {
  d <- make(n)
  r <- tryCatch({
    el <- time_it(function() coxph(Surv(stop, status) ~ X1 + X2 + X3 + X4 + tt(X5), data = d, init = rep(0.1, 5),
                                   tt = function(x, t, ...) x * log(t), control = coxph.control(iter.max = 0)))
    sprintf("%.3f s", el)
  }, error = function(e) paste("failed:", conditionMessage(e)))
  cat(sprintf("coxph with tt(), n = %d: %s\n", n, r))
}
