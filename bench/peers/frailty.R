# Shared gamma frailty fits beside R's coxph: writes a simulated data set of
# CLUSTERS clusters and ROWS rows (a gamma frailty of variance 0.5, two
# normal covariates, exponential times, about 30% censored) to FILE, then
# times coxph(Surv(time, status) ~ x1 + x2 + frailty(id, distribution =
# "gamma")) on one thread, with R's default sparse frailty block and with
# the whole Hessian (sparse = FALSE, as the frailty fit keeps it):
#   Rscript bench/peers/frailty.R CLUSTERS ROWS FILE [SPARSE_ONLY]
# The time of each fit excludes the simulation and the write; time ours on
# the same file with bench/frailty_bench.cpp (the file named
# $TAVRO_BENCH_DIR/frailty_CLUSTERS_ROWS.csv) in the same moment. The CPU
# time is the figure to compare on a loaded machine.
suppressMessages(library(survival))
args <- commandArgs(trailingOnly = TRUE)
q <- as.integer(args[1])
n <- as.integer(args[2])
file <- args[3]
sparseOnly <- length(args) > 3
set.seed(45)
id <- sample.int(q, n, replace = TRUE)
w <- rgamma(q, shape = 2, rate = 2)[id]
x1 <- rnorm(n)
x2 <- rnorm(n)
t <- rexp(n, w * exp(0.5 * x1 - 0.3 * x2))
c <- rexp(n, 0.4 / mean(t))
d <- data.frame(id = id, x1 = round(x1, 6), x2 = round(x2, 6), time = signif(pmin(t, c), 8), status = as.integer(t <= c))
write.csv(d, file, row.names = FALSE, quote = FALSE)
for (sparse in if (sparseOnly) TRUE else c(TRUE, FALSE)) {
  tm <- system.time(fit <- coxph(Surv(time, status) ~ x1 + x2 + frailty(id, distribution = "gamma", sparse = sparse), data = d))
  cat(sprintf("coxph frailty gamma, %d clusters, %d rows, sparse = %s: %.2f s elapsed, %.2f s CPU; theta %.6f, beta %.6f %.6f\n",
              q, n, sparse, tm["elapsed"], tm["user.self"] + tm["sys.self"], fit$history[[1]]$theta, coef(fit)[1], coef(fit)[2]))
}
