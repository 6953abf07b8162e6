# Checks of posterior_functions.R on chains whose answers are known, and
# against coda where the definitions are the same. Run from the repository
# root (about a minute; it writes nothing but a temporary file it removes):
#   Rscript tests/reference/bayes/posterior_functions_test.R
# It prints one line a check and "N passed, M failed", and exits nonzero
# when a check fails.
#
# 1. An AR(1) chain x_t = mu + phi (x_(t-1) - mu) + e_t, phi = 0.8, mu = 2,
#    unit innovations, 2e5 draws: stationary N(mu, 1 / (1 - phi^2)), the
#    integrated autocorrelation time (1 + phi) / (1 - phi) = 9, so ESS is
#    about n / 9 and the MCSE of the mean sqrt(9 / (n (1 - phi^2))). The
#    mean lies within 4 MCSE of mu, the SD within 1%, ESS and MCSE within 5%
#    of their true values, the quartiles within 4 of their Monte Carlo
#    errors, Geweke's z within 4, Heidelberger-Welch passes, Raftery-Lewis
#    gives coda's Nmin and a dependence factor above 1.
# 2. The functions that follow coda's definitions equal coda: percentiles
#    (R's type 2), HPD (HPDinterval) on a chain where (1 - alpha) n is not
#    half-way, autocorrelations (autocorr.diag), Gelman-Rubin (gelman.diag on
#    the same second halves); the covariance with divisor n is R's cov times
#    (n - 1) / n.
# 3. On the committed engine chains of tests/data/mcmc (chains.csv,
#    summaries.csv, from tests/reference/mcmc/diagnostics.R): the same
#    percentiles, HPD limits, ESS, MCSE, Geweke and Heidelberger-Welch
#    values; Raftery-Lewis within 3% (or 8 draws) of coda's, the differences
#    of definition listed in posterior_functions.R.
# 4. DIC and pD: the worked example (mean log likelihood -100, -98 at the
#    mean: DIC 204, pD 4), and a normal posterior with flat prior, where pD
#    is the number of parameters (2) within its Monte Carlo error.
# 5. Hazard ratios: exp(beta) for beta ~ N(0.5, 0.2^2) has mean
#    exp(0.5 + 0.02) and median exp(0.5); the reverse contrast summarises
#    exp(-beta), whose mean is not the reciprocal.
# 6. read_outpost on an OUTPOST-style file with a Chain column and three
#    chains: the first chain's rows, the parameter columns, and the
#    Gelman-Rubin table from the second halves.
source("tests/reference/bayes/posterior_functions.R")
passed <- 0
failed <- 0
check <- function(what, ok) {
  ok <- isTRUE(all(ok))
  cat(sprintf("%-6s %s\n", if (ok) "ok" else "FAILED", what))
  if (ok) passed <<- passed + 1 else failed <<- failed + 1
}
near <- function(a, b, tol) abs(a - b) <= tol
ar1 <- function(n, phi, mu) {
  x <- as.numeric(stats::filter(rnorm(n), phi, method = "recursive", init = rnorm(1) / sqrt(1 - phi^2)))
  x + mu
}

# ---------------------------------------------------------------- 1. AR(1)
set.seed(20260605)
n <- 2e5
phi <- 0.8
mu <- 2
x <- ar1(n, phi, mu)
sig <- 1 / sqrt(1 - phi^2)
tau_true <- (1 + phi) / (1 - phi)
mcse_true <- sig * sqrt(tau_true / n)
r <- one_parameter(x, c(0.25, 0.5, 0.75), 0.05, c(1, 5, 10, 50))
check("AR(1): mean within 4 MCSE of mu", near(r$mean, mu, 4 * mcse_true))
check("AR(1): SD within 1% of 1/sqrt(1 - phi^2)", near(r$sd / sig, 1, 0.01))
check("AR(1): ESS within 5% of n (1 - phi) / (1 + phi)", near(r$ess / (n / tau_true), 1, 0.05))
check("AR(1): MCSE within 5% of the true one", near(r$sd / sqrt(r$ess) / mcse_true, 1, 0.05))
check("AR(1): lag-k autocorrelations near phi^k", near(r$autocorr, phi^c(1, 5, 10, 50), 0.02))
# The Monte Carlo error of a quantile: sqrt(p (1 - p) tau / n) / density.
qse <- sqrt(c(0.25, 0.5, 0.75) * c(0.75, 0.5, 0.25) * tau_true / n) / dnorm(qnorm(c(0.25, 0.5, 0.75)), 0, sig)
check("AR(1): quartiles within 4 Monte Carlo errors", near(r$percentiles, mu + sig * qnorm(c(0.25, 0.5, 0.75)), 4 * qse))
check("AR(1): Geweke |z| < 4", abs(r$geweke[["z"]]) < 4)
check("AR(1): Heidelberger-Welch passes both tests", r$heidel[["stest"]] == 1 && r$heidel[["htest"]] == 1)
check("AR(1): Raftery-Lewis Nmin = coda's, dependence factor > 1",
      r$raftery[["NMin"]] == raftery.diag(mcmc(x))$resmatrix[1, "Nmin"] && r$raftery[["DepFactor"]] > 1)

# ---------------------------------------------------------------- 2. coda's definitions
y <- x[1:9999]
lv <- c(0.01, 0.025, 0.25, 0.5, 0.75, 0.975, 0.99)
check("percentile definition 5 equals R's quantile type 2",
      all(percentile_def5(y, lv) == unname(quantile(y, lv, type = 2))) &&
        all(percentile_def5(y[1:10], lv) == unname(quantile(y[1:10], lv, type = 2))))
check("HPD equals coda's HPDinterval (95% and 50%)",
      all(hpd_part(y, 0.05) == HPDinterval(mcmc(y), 0.95)) && all(hpd_part(y, 0.5) == HPDinterval(mcmc(y), 0.5)))
check("autocorrelations equal coda's autocorr.diag",
      near(acf(y, 50, plot = FALSE)$acf[c(2, 6, 11, 51)], autocorr.diag(mcmc(y), c(1, 5, 10, 50))[, 1], 1e-14))
M <- cbind(a = y, b = y^2 + rnorm(length(y)))
tab <- posterior_tables(list(params = M, iteration = seq_len(nrow(M)), loglike = 0, logpost = 0,
                             chain = rep(1, nrow(M)), first = rep(TRUE, nrow(M))))
check("posterior covariance has divisor n", near(tab$Cov, cov(M) * (nrow(M) - 1) / nrow(M), 1e-12 * max(abs(cov(M)))))
chs <- lapply(1:4, function(k) ar1(3000, 0.5, 0.02 * k))
g <- gelman_part(chs, 0.1)
gc <- gelman.diag(mcmc.list(lapply(chs, mcmc)), confidence = 0.9, transform = FALSE, autoburnin = FALSE)$psrf
check("Gelman-Rubin from chain sums equals coda's gelman.diag", near(g, gc[1, ], 1e-10))

# ---------------------------------------------------------------- 3. the engine's committed chains
ch <- read.csv("tests/data/mcmc/chains.csv")
ref <- read.csv("tests/data/mcmc/summaries.csv")
rel <- function(a, b, tol) abs(a - b) <= tol * pmax(abs(b), 1e-300)
for (name in c("a1", "wn", "ar95", "anti", "gam")) {
  z <- ch[[name]]
  e <- ref[ref$chain == name, ]
  q <- percentile_def5(z, c(0.025, 0.25, 0.5, 0.75, 0.975))
  h95 <- hpd_part(z, 0.05)
  h50 <- hpd_part(z, 0.5)
  check(sprintf("%s: percentiles and HPD as committed", name),
        all(q == c(e$p025, e$p25, e$p50, e$p75, e$p975)) &&
          all(c(h95, h50) == c(e$hpd95lo, e$hpd95hi, e$hpd50lo, e$hpd50hi)))
  o <- one_parameter(z, 0.5, 0.05, 1)
  check(sprintf("%s: ESS, MCSE, Geweke, Heidelberger-Welch as committed", name),
        rel(o$ess, e$ess, 1e-10) && rel(o$sd / sqrt(o$ess), e$mcse, 1e-10) &&
          rel(o$geweke[["z"]], e$geweke_z, 1e-6) && o$heidel[["stest"]] == e$hw_stest &&
          o$heidel[["htest"]] == e$hw_htest && rel(o$heidel[["halfwidth"]], e$hw_halfwidth, 1e-6))
  r1 <- raftery_part(z, 0.1, 0.025, 0.95)
  check(sprintf("%s: Raftery-Lewis within 3%% of coda's", name),
        r1[["NMin"]] == e$rl1_min && near(r1[["NTotal"]], e$rl1_total, max(0.03 * e$rl1_total, 8)) &&
          near(r1[["NBurn"]], e$rl1_burn, max(0.03 * e$rl1_burn, 8)))
}

# ---------------------------------------------------------------- 4. DIC
fake <- list(loglike = c(-101, -99), params = matrix(c(1, 3), 2, dimnames = list(NULL, "b")), first = c(TRUE, TRUE))
f <- bayes_fit_statistics(fake, function(b) -98)
check("DIC 204 and pD 4 from mean log likelihood -100 and -98 at the mean", f[["DIC"]] == 204 && f[["pD"]] == 4)
m <- 2e5
th <- cbind(rnorm(m, 1, 0.3), rnorm(m, -2, 0.1))
ll <- function(b) -0.5 * ((b[1] - 1)^2 / 0.09 + (b[2] + 2)^2 / 0.01)
s2 <- list(params = th, loglike = -0.5 * ((th[, 1] - 1)^2 / 0.09 + (th[, 2] + 2)^2 / 0.01), first = rep(TRUE, m))
f2 <- bayes_fit_statistics(s2, ll)
check("pD of a normal posterior with flat prior is its dimension", near(f2[["pD"]], 2, 4 * sqrt(2 * 2 / m)))

# ---------------------------------------------------------------- 5. hazard ratios
b <- rnorm(m, 0.5, 0.2)
sb <- list(params = matrix(b, dimnames = list(NULL, "x")), first = rep(TRUE, m))
hr <- hazard_ratio_table(sb, 1)
sd_hr <- sqrt((exp(0.04) - 1) * exp(1 + 0.04))
check("hazard ratio: mean exp(mu + s^2/2) within 4 MCSE, median exp(mu)",
      near(hr$Mean, exp(0.52), 4 * sd_hr / sqrt(m)) && near(hr$P50, exp(0.5), 0.01))
hr_rev <- hazard_ratio_table(sb, -1)
check("hazard ratio of the reverse contrast summarises exp(-beta)",
      near(hr_rev$Mean, exp(-0.5 + 0.02), 0.01) && abs(hr_rev$Mean - 1 / hr$Mean) > 0.01 &&
        near(hr_rev$P50 * hr$P50, 1, 1e-6))
check("hazard ratio HPD is shorter than the equal-tail interval",
      hr$HPDUpper - hr$HPDLower < hr$CredibleUpper - hr$CredibleLower)

# ---------------------------------------------------------------- 6. read_outpost
nbi <- 100
nmc <- 1000
draws <- lapply(1:3, function(k) cbind(age = ar1(nmc, 0.3, 0.02), sex = ar1(nmc, 0.3, -0.5)))
post <- do.call(rbind, lapply(1:3, function(k) data.frame(Chain = k, Iteration = nbi + seq_len(nmc), draws[[k]],
                                                         LogLike = -50, LogPost = -51, nEval_age = 5)))
tmp <- tempfile(fileext = ".csv")
write.csv(format(post, digits = 17), tmp, row.names = FALSE, quote = FALSE)
s3 <- read_outpost(tmp)
unlink(tmp)
check("read_outpost: parameter columns and the first chain",
      identical(colnames(s3$params), c("age", "sex")) && sum(s3$first) == nmc &&
        all(near(s3$params[s3$first, ], draws[[1]], 1e-13)))
t3 <- posterior_tables(s3, nbi = nbi, nmc = nmc)
second <- lapply(draws, function(d) d[(floor(nmc / 2) + 1):nmc, "age"])
check("Gelman-Rubin table from the draws after NBI + NMC/2",
      all(near(unlist(t3$Gelman[1, 2:3]), gelman_part(second, 0.05), 1e-14)) && nrow(t3$PostSummaries) == 2 &&
        identical(names(t3$PostSummaries), c("Parameter", "N", "Mean", "StdDev", "P25", "P50", "P75")))

cat(sprintf("%d passed, %d failed\n", passed, failed))
if (failed > 0) quit(status = 1)
