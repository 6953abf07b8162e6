# The Fine-Gray fit beside ours (bench/fine_gray_bench.cpp): cmprsk::crr on
# the benchmark's file (time, event 0/1/2, x1 .. x5), cause 1 of interest,
# censoring code 0, on one thread:
#   Rscript bench/peers/fine_gray.R FILE [MAXITER]
# crr costs O(n^2) per Newton-Raphson iteration. With MAXITER given, the fit
# stops after that many iterations (crr warns that it did not converge);
# its time divided by MAXITER is the time of one iteration, from which a
# full fit at a size too large to wait for is extrapolated as (iterations
# of the full fit at the smaller size) x (time per iteration).
suppressMessages(library(cmprsk))
args <- commandArgs(trailingOnly = TRUE)
d <- read.csv(args[1])
maxiter <- if (length(args) > 1) as.integer(args[2]) else 10L
X <- as.matrix(d[, paste0("x", 1:5)])
tm <- system.time(f <- suppressWarnings(crr(d$time, d$event, X, failcode = 1, cencode = 0, maxiter = maxiter)))
cat(sprintf("crr, %d rows, maxiter %d: %.2f s elapsed, %.2f s CPU, converged %s; coef %s\n",
            nrow(d), maxiter, tm["elapsed"], tm["user.self"] + tm["sys.self"], f$converged,
            paste(sprintf("%.6f", f$coef), collapse = " ")))
