# Writes the wide data set of the whole-step timings at p = 50: ROWS rows of
# time, status and fifty standard normal covariates x1 .. x50, drawn as
# tavro_bench_data draws its ten (exponential times under the coefficients
# 0.15, -0.1, 0.05, 0, 0.025, -0.05, 0.1, -0.15, 0.075, -0.025, five times
# over; times on 1 .. 2000; 70% events), to $TAVRO_BENCH_DIR/tavro_p50_ROWS.csv
# (default folder /tmp):
#   Rscript bench/peers/wide_data.R [ROWS]     (default 1000000)
# Then `ONLY=efron Rscript bench/peers/fit.R FILE` times coxph on it, and a
# step `model time*status(0) = x1-x50 / ties=efron;` over tavro_p50_ROWS times
# ours. Needs the Debian packages r-base-core and r-cran-data.table.
suppressMessages(library(data.table))
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) > 0) as.integer(args[1]) else 1000000L
p <- 50
folder <- Sys.getenv("TAVRO_BENCH_DIR", "/tmp")
set.seed(20261214)
x <- matrix(rnorm(n * p), n, p)
beta <- rep(c(0.3, -0.2, 0.1, 0.0, 0.05, -0.1, 0.2, -0.3, 0.15, -0.05), 5) / 2
eta <- drop(x %*% beta)
t <- -log1p(-runif(n)) * exp(-eta)
d <- data.table(time = pmin(2000, ceiling(200 * t)), status = as.integer(runif(n) < 0.7))
d <- cbind(d, as.data.table(round(x, 6)))
setnames(d, c("time", "status", paste0("x", 1:p)))
path <- file.path(folder, sprintf("tavro_p50_%d.csv", n))
fwrite(d, path)
cat(path, "\n")
