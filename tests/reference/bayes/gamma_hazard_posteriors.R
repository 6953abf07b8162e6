# Reference posteriors of piecewise baselines without covariates, written to
# tests/data/bayes/gamma_hazard_posteriors.csv, with the data they are
# computed on, tests/data/bayes/veteran_years.csv (the veteran data with
# its times in years). Run from the repository root:
#   Rscript tests/reference/bayes/gamma_hazard_posteriors.R
#
# The cuts 100.5, 400.5, 600.5 and 900.5 days (in years) leave the fourth
# interval without events and with 1.64 years at risk. Without covariates
# the intervals' parameters are independent a posteriori:
#   - a hazard under a Gamma(a, b) prior is Gamma(a + d_j, b + E_j), d_j the
#     events and E_j the time at risk in interval j: its mean and SD in
#     closed form (cases hazard_a2b2, hazard_a0.5, hazard_a0.1 for the priors
#     Gamma(2, 2), Gamma(0.5, 0.5), Gamma(0.1, 0.1));
#   - a log hazard alpha under a N(0, 100) prior has the log density
#     d_j alpha - E_j e^alpha - alpha^2 / 200: its mean and SD by
#     quadrature (case loghazard_v100).
source("tests/reference/bayes/key_rows.R")
vet <- read.csv(file.path(out, "veteran.csv"))
vet$time <- vet$time / 365.25
write.csv(vet, file.path(out, "veteran_years.csv"), row.names = FALSE, quote = FALSE)
# The times as the CSV holds them (shortest round trip of the doubles).
vet <- read.csv(file.path(out, "veteran_years.csv"))

cuts <- c(100.5, 400.5, 600.5, 900.5) / 365.25
lower <- c(0, cuts)
upper <- c(cuts, Inf)
J <- length(lower)
E <- sapply(seq_len(J), function(j) sum(pmax(0, pmin(vet$time, upper[j]) - lower[j])))
d <- sapply(seq_len(J), function(j) sum(vet$status[vet$time >= lower[j] & vet$time < upper[j]]))
stopifnot(d[4] == 0)
put("exposure", "E", E)
put("exposure", "d", d)

for (prior in list(c(2, 2, "hazard_a2b2"), c(0.5, 0.5, "hazard_a0.5"), c(0.1, 0.1, "hazard_a0.1"))) {
  a <- as.numeric(prior[1]) + d
  b <- as.numeric(prior[2]) + E
  put(prior[3], "mean", a / b)
  put(prior[3], "sd", sqrt(a) / b)
}

# The mean and SD of the density exp(logf) on (lower, upper), integrated
# on either side of its mode so that a narrow peak is not missed.
moments <- function(logf, lower, upper) {
  mode <- optimize(logf, c(lower, upper), maximum = TRUE, tol = 1e-12)
  f <- function(x) exp(logf(x) - mode$objective)
  both <- function(g) {
    sum(sapply(list(c(lower, mode$maximum), c(mode$maximum, upper)),
               function(r) integrate(g, r[1], r[2], rel.tol = 1e-12, subdivisions = 2000L)$value))
  }
  m0 <- both(f)
  m1 <- both(function(x) x * f(x)) / m0
  m2 <- both(function(x) (x - m1)^2 * f(x)) / m0
  c(m1, sqrt(m2))
}
v <- 100
lh <- sapply(seq_len(J), function(j) moments(function(x) d[j] * x - E[j] * exp(x) - x^2 / (2 * v), -120, 20))
put("loghazard_v100", "mean", lh[1, ])
put("loghazard_v100", "sd", lh[2, ])
write_rows("gamma_hazard_posteriors.csv")
