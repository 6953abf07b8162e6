# Times R's factor() over the columns of bench/level_collect_bench.cpp
# (10^7 rows): a = (7919 i mod 10000) / 100 formatted as "%4.0f", b = one of
# 20 words, c = 104729 i mod 10000, for i = 0 .. 10^7 - 1.
#   Rscript bench/peers/factor.R
n <- 1e7
i <- 0:(n - 1)
a <- ((i * 7919) %% 10000) / 100
words <- c("alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa",
           "lambda", "mu", "nu", "xi", "omicron", "pi", "rho", "sigma", "tau", "upsilon")
b <- words[(i * 31) %% 20 + 1]
c <- (i * 104729) %% 10000
run <- function() {
  fa <- factor(sprintf("%4.0f", a))
  fb <- factor(b)
  fc <- factor(c)
  stopifnot(nlevels(fa) == 101, nlevels(fb) == 20, nlevels(fc) == 10000)
}
run()  # warm up
times <- replicate(3, system.time(run())[["elapsed"]])
cat(sprintf("factor() over the three columns: median %.3f s over 3 runs\n", median(times)))
