# Times R's model.matrix on the data of bench/design_rows_bench.cpp (10^6
# rows): for i = 0 .. 10^6 - 1, a = i mod 5 and b = (i div 5) mod 5 as
# factors of 5 levels (treatment contrasts with the last level as the base),
# x = (7919 i mod 10000) / 100. Two models: a * b + x (25 columns, the same
# columns as the benchmark) and a * b + bs(x) with 5 interior knots at the
# sextiles of x's range [0, 100] (32 columns; the benchmark's spline keeps
# the basis function that bs drops).
#   Rscript bench/peers/model_matrix.R
suppressMessages(library(splines))
n <- 1e6
i <- 0:(n - 1)
d <- data.frame(a = factor(i %% 5), b = factor((i %/% 5) %% 5), x = ((i * 7919) %% 10000) / 100)
contrasts(d$a) <- contr.treatment(5, base = 5)
contrasts(d$b) <- contr.treatment(5, base = 5)
knots <- 100 * (1:5) / 6
time_of <- function(f, columns) {
  X <- model.matrix(f, d)  # warm up
  stopifnot(ncol(X) - 1 == columns)
  times <- replicate(5, system.time(model.matrix(f, d))[["elapsed"]])
  median(times)
}
cat(sprintf("model.matrix(~ a * b + x): median %.3f s over 5 runs\n", time_of(~ a * b + x, 25)))
cat(sprintf("model.matrix(~ a * b + bs(x, knots = 5 sextiles)): median %.3f s over 5 runs\n",
            time_of(~ a * b + bs(x, knots = knots, Boundary.knots = c(0, 100)), 32)))
