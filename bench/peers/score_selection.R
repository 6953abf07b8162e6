# R's coxph on the shape of bench/score_selection_bench.cpp: n = 10^5 rows,
# p = 30 covariates sharing a factor, untied times, 70% events; the score
# test at beta = 0 (iter.max = 0), which is the null pass that precedes the
# score search. R has no best-subset score search: for scale, the second
# line times the score chi-squares of every subset of one to three of the
# 30 covariates (4525 of the 2^30) from the same score and information.
#   Rscript bench/peers/score_selection.R
suppressMessages(library(survival))
set.seed(42)
n <- 1e5; p <- 30
x <- matrix(rnorm(n * p), n, p) + 0.6 * rnorm(n)
eta <- 0.3 * x[, 1] - 0.2 * x[, 5] + 0.15 * x[, 10] + 0.1 * x[, 18] - 0.1 * x[, 26]
d <- data.frame(time = rexp(n) * exp(-eta), status = rbinom(n, 1, 0.7), x)
f <- as.formula(paste("Surv(time, status) ~", paste(names(d)[-(1:2)], collapse = " + ")))
el <- replicate(3, system.time(fit <<- coxph(f, data = d, ties = "efron",
                                            control = coxph.control(iter.max = 0)))[["elapsed"]])
cat(sprintf("coxph efron, n = %d, p = %d, iter.max = 0: median %.3f s over 3 runs\n", n, p, median(el)))
info <- solve(fit$var)
u <- colSums(residuals(fit, type = "score"))
subsets <- unlist(lapply(1:3, function(k) combn(p, k, simplify = FALSE)), recursive = FALSE)
t <- system.time(chi <- vapply(subsets, function(s) drop(u[s] %*% solve(info[s, s, drop = FALSE], u[s])), 0))
cat(sprintf("score chi-squares of the %d subsets of sizes 1-3: %.3f s\n", length(subsets), t[["elapsed"]]))
