# The Fine-Gray fit beside ours (bench/fine_gray_bench.cpp): cmprsk::crr on
# the benchmark's file (time, event 0/1/2, x1 .. x5), cause 1 of interest,
# censoring code 0, on one thread:
#   Rscript bench/peers/fine_gray.R FILE [MAXITER]
# crr costs O(n^2) per Newton-Raphson iteration, and more for its set-up
# and variance, which every call pays. With MAXITER given, the fit stops
# after that many iterations (crr's warning that it did not converge is
# silenced; the line prints its convergence flag): MAXITER=1 times the part
# every fit pays, MAXITER=2 less MAXITER=1 one more iteration, and a full fit
# at a size too large to wait for is bounded below by its MAXITER=1 time, or
# extrapolated from a smaller size by the growth of that time with n.
suppressMessages(library(cmprsk))
args <- commandArgs(trailingOnly = TRUE)
d <- read.csv(args[1])
maxiter <- if (length(args) > 1) as.integer(args[2]) else 10L
X <- as.matrix(d[, paste0("x", 1:5)])
tm <- system.time(f <- suppressWarnings(crr(d$time, d$event, X, failcode = 1, cencode = 0, maxiter = maxiter)))
cat(sprintf("crr, %d rows, maxiter %d: %.2f s elapsed, %.2f s CPU, converged %s; coef %s\n",
            nrow(d), maxiter, tm["elapsed"], tm["user.self"] + tm["sys.self"], f$converged,
            paste(sprintf("%.6f", f$coef), collapse = " ")))
