# Reference values of whole piecewise-exponential BAYES programs, written to
# tests/data/bayes/piecewise_program.csv. Run from the repository root:
#   Rscript tests/reference/bayes/piecewise_program.R
#
# mle_*: the maximum-likelihood estimates of the veteran data at the cuts
# 30.5, 90.5, 180.5, 365.5 (between event times: an interval here holds
# its lower end, survSplit's its upper) with karno and trt, as a Poisson
# regression on the data split at the cuts: one log hazard per interval, the
# coefficients, log(exposure) as the offset. On the hazard scale the
# estimates are exp(alpha) and, at the maximum, the standard errors
# exp(alpha) se(alpha) (the observed information transforms by the
# Jacobian where the gradient is 0). Per interval also N (rows whose time
# falls in it) and Event, and the full and the profile log likelihoods.
#
# conj_*: no covariates, hazards under independent Gamma(a, b) priors: the
# posterior of each hazard is Gamma(a + d_j, b + E_j), d_j the events and
# E_j the time at risk in interval j; its mean and quantiles. The cuts 100.5,
# 400.5, 600.5 and 900.5 leave the interval [600.5, 900.5) without events.
suppressPackageStartupMessages(library(survival))
source("tests/reference/bayes/key_rows.R")
vet <- read.csv(file.path(out, "veteran.csv"))
vet$tstart0 <- 0

split_at <- function(d, cuts) {
  s <- survSplit(Surv(tstart0, time, status) ~ ., data = d, cut = cuts, episode = "interval", start = "tstart")
  s$exposure <- s$time - s$tstart
  s$interval <- factor(s$interval, levels = seq_len(length(cuts) + 1))
  s
}
per_interval <- function(d, cuts) {
  j <- findInterval(d$time, c(0, cuts), left.open = FALSE)
  list(n = tabulate(j, length(cuts) + 1), events = tabulate(j[d$status == 1], length(cuts) + 1))
}

cuts <- c(30.5, 90.5, 180.5, 365.5)
s <- split_at(vet, cuts)
fit <- glm(status ~ 0 + interval + karno + trt + offset(log(exposure)), family = poisson, data = s,
           control = glm.control(epsilon = 1e-14, maxit = 100))
est <- unname(coef(fit)); se <- unname(sqrt(diag(vcov(fit))))
J <- length(cuts) + 1
put("mle_log", "estimate", est)
put("mle_log", "stderr", se)
put("mle_hazard", "estimate", c(exp(est[1:J]), est[-(1:J)]))
put("mle_hazard", "stderr", c(exp(est[1:J]) * se[1:J], se[-(1:J)]))
k <- per_interval(vet, cuts)
put("mle", "n", k$n)
put("mle", "events", k$events)
# The log likelihood at the estimates: the Poisson one less its
# sum of d log(exposure); and the profile in the coefficients, which leaves
# out the constant sum_j d_j (log d_j - 1) of the hazards d_j / S0_j.
full <- as.numeric(logLik(fit)) - sum(s$status * log(s$exposure))
put("mle", "loglik", full)
put("mle", "profile_loglik", full - sum(k$events * (log(k$events) - 1)))

cuts <- c(100.5, 400.5, 600.5, 900.5)
a <- 1.5; b <- 20
s <- split_at(vet, cuts)
d <- tapply(s$status, s$interval, sum)
E <- tapply(s$exposure, s$interval, sum)
probs <- c(0.025, 0.25, 0.5, 0.75, 0.975)
put("conj", "shape", a + d)
put("conj", "rate", b + E)
put("conj", "mean", (a + d) / (b + E))
for (j in seq_along(d)) put("conj", paste0("quantile", j - 1, "_"), qgamma(probs, a + d[j], b + E[j]))
put("conj", "probs", probs)

write_rows("piecewise_program.csv")
