# The exact posterior of a one-coefficient piecewise-exponential model under
# Zellner's g-prior, the reference of its Gibbs sample's means and SDs (the
# sampled values must fall within about 4 Monte Carlo standard errors).
# Run from the repository root:
#   Rscript tests/reference/bayes/zellner_piecewise_quadrature.R
#
# Model: veteran, time*status = karno, log hazards alpha_1..alpha_3 on the
# intervals cut at 60.37 and 200.37, a uniform prior on each alpha_j,
# beta | Tau ~ N(0, 1 / (Tau A)), A = sum of karno^2, and Tau ~ Gamma(shape
# a = 3, rate b = 100) (COEFFPRIOR=ZELLNER(GAMMA(SHAPE=3 ISCALE=100))).
# With d_j the events and S_j(beta) = sum over the rows' time in interval j
# of exposure x exp(karno beta), the likelihood is
#   exp(sum_events karno beta) prod_j exp(d_j alpha_j - e^alpha_j S_j).
# Each alpha_j integrates out in closed form: its conditional given beta is
# log of a Gamma(d_j, S_j) variable, with mean digamma(d_j) - log S_j and
# variance trigamma(d_j); Tau integrates out too: beta's prior is
# (b + A beta^2 / 2)^-(a + 1/2), and Tau | beta ~ Gamma(a + 1/2, b + A
# beta^2 / 2). So beta's marginal posterior is one-dimensional:
#   p(beta) ~ exp(sum_events karno beta) prod_j S_j^-d_j (b + A beta^2/2)^-(a+1/2)
# integrated on a grid of 20001 points over +-12 approximate SDs about its
# mode (Simpson's rule); the means and SDs of alpha_j and Tau are the grid
# averages of their conditional moments.
#
# File (tests/data/bayes/zellner_piecewise_quadrature.csv): parameter, mean,
# sd (17 significant digits).
suppressPackageStartupMessages(library(survival))
out <- "tests/data/bayes"
vet <- read.csv(file.path(out, "veteran.csv"))
cuts <- c(60.37, 200.37)
a <- 3
b <- 100
vet$tstart0 <- 0
s <- survSplit(Surv(tstart0, time, status) ~ ., data = vet, cut = cuts, episode = "interval", start = "tstart")
s$exposure <- s$time - s$tstart
J <- length(cuts) + 1
A <- sum(vet$karno^2)
d <- tapply(s$status, s$interval, sum)
events_x <- sum(vet$karno * vet$status)
S <- function(beta) tapply(s$exposure * exp(s$karno * beta), s$interval, sum)
log_marginal <- function(beta) events_x * beta - sum(d * log(S(beta))) - (a + 0.5) * log(b + A * beta^2 / 2)

o <- optimize(function(x) -log_marginal(x), c(-0.2, 0.2), tol = 1e-12)
mode <- o$minimum
h <- 1e-5
curv <- -(log_marginal(mode + h) - 2 * log_marginal(mode) + log_marginal(mode - h)) / h^2
sdev <- 1 / sqrt(curv)
grid <- seq(mode - 12 * sdev, mode + 12 * sdev, length.out = 20001)
lm <- sapply(grid, log_marginal)
w <- exp(lm - max(lm))
simpson <- c(1, rep(c(4, 2), length.out = length(grid) - 2), 1)
w <- w * simpson
w <- w / sum(w)
expect <- function(f) sum(w * f)

beta_mean <- expect(grid)
beta_sd <- sqrt(expect((grid - beta_mean)^2))
rows <- list(data.frame(parameter = "karno", mean = beta_mean, sd = beta_sd))
logS <- t(sapply(grid, function(x) log(S(x))))
for (j in 1:J) {
  m <- digamma(d[j]) - logS[, j]
  mean_j <- expect(m)
  sd_j <- sqrt(expect(trigamma(d[j]) + m^2) - mean_j^2)
  rows[[length(rows) + 1]] <- data.frame(parameter = paste0("Alpha", j), mean = mean_j, sd = sd_j)
}
shape <- a + 0.5
rate <- b + A * grid^2 / 2
tau_mean <- expect(shape / rate)
tau_sd <- sqrt(expect(shape / rate^2 + (shape / rate)^2) - tau_mean^2)
rows[[length(rows) + 1]] <- data.frame(parameter = "Tau", mean = tau_mean, sd = tau_sd)
r <- do.call(rbind, rows)
print(r, digits = 10)
r$mean <- sprintf("%.17g", r$mean)
r$sd <- sprintf("%.17g", r$sd)
write.csv(r, file.path(out, "zellner_piecewise_quadrature.csv"), row.names = FALSE, quote = FALSE)
