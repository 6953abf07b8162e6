# Reference values of the central distributions and special functions,
# written to tests/data/prob/*.csv. Run from the repository root:
#   Rscript tests/reference/prob/central.R
out <- "tests/data/prob"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
save <- function(df, name) {
  df[] <- lapply(df, function(v) sprintf("%.17g", v))
  write.csv(df, file.path(out, name), row.names = FALSE, quote = FALSE)
}

# Normal distribution: Phi, log Phi, log(1 - Phi), log phi.
x <- c(-40, -38, -30, -20, -10, -8, -5, -4.999, -3, -1.5, -1, -0.5, -1e-3, 0,
       1e-10, 0.3, 0.6, 1, 2, 3.5, 4.999, 5, 6, 8, 10, 20, 38, 40)
save(data.frame(x = x, cdf = pnorm(x), logcdf = pnorm(x, log.p = TRUE),
                logsdf = pnorm(x, lower.tail = FALSE, log.p = TRUE),
                logpdf = dnorm(x, log = TRUE)), "normal.csv")

# Error function: erf(x) = P(1/2, x^2) and erfc(x) = Q(1/2, x^2) for x > 0.
y <- c(1e-17, 1e-8, 0.01, 0.2, 0.46875, 0.47, 0.9, 1.5, 2.5, 3.9, 4, 4.1, 6, 10, 20, 26)
save(data.frame(x = y, erf = pgamma(y^2, 0.5), erfc = pgamma(y^2, 0.5, lower.tail = FALSE)), "erf.csv")

# Normal quantile.
p <- c(1e-300, 1e-100, 1e-20, 5e-17, 1e-16, 1e-10, 1e-5, 0.001, 0.01, 0.0100001,
       0.025, 0.1, 0.3, 0.49, 0.5, 0.51, 0.7, 0.9, 0.975, 0.99, 0.999, 1 - 1e-10)
save(data.frame(p = p, q = qnorm(p)), "qnorm.csv")

# Gamma distribution: lower and upper tails, their logs and the log density.
g <- expand.grid(a = c(1e-3, 0.1, 0.5, 0.999, 1, 1.5, 3, 9.5, 10, 25.5, 100, 1e4),
                 r = c(1e-3, 0.05, 0.3, 0.8, 1, 1.2, 2, 5, 30))
g$x <- g$a * g$r
g <- rbind(g, data.frame(a = c(0.5, 0.5, 2, 2.5, 7, 2e9, 2e9, 2e9, 1e10, 1e10),
                         r = NA,
                         x = c(1e-8, 400, 250, 1200, 5000, 2e9, 2e9 + 3e4, 2e9 - 1e5, 9.9e9, 1.01e10)))
save(data.frame(a = g$a, x = g$x,
                lower = pgamma(g$x, g$a), upper = pgamma(g$x, g$a, lower.tail = FALSE),
                loglower = pgamma(g$x, g$a, log.p = TRUE),
                logupper = pgamma(g$x, g$a, lower.tail = FALSE, log.p = TRUE),
                logdensity = dgamma(g$x, g$a, log = TRUE)), "gamma.csv")

# Chi-square upper tails.
c2 <- data.frame(q = c(3.841458820694124, 0.5, 10, 100, 1e-6, 700, 1500, 25, 50, 3.2),
                 df = c(1, 1, 1, 1, 1, 1, 1, 7, 40, 2.5))
c2$p <- pchisq(c2$q, c2$df, lower.tail = FALSE)
save(c2, "chisq.csv")

# log Gamma.
lx <- c(1e-300, 1e-10, 0.1, 0.5, 0.9, 1.2, 1.5, 1.8, 2.5, 3.3, 7, 10.5, 14.999, 15, 20.25, 171.5, 1e4, 1e15)
save(data.frame(x = lx, lgamma = lgamma(lx)), "lgamma.csv")

# Beta distribution and F tails.
b <- expand.grid(x = c(1e-5, 0.01, 0.3, 0.5, 0.7, 0.99, 0.99999),
                 a = c(0.05, 0.5, 1, 2.5, 30, 400), b = c(0.3, 1, 4, 55))
b <- rbind(b, data.frame(x = c(0.5, 0.3, 0.5, 0.02, 0.98, 0.499),
                         a = c(2, 0.5, 5e3, 1, 1e4, 6000), b = c(3, 0.5, 5e3, 60, 150, 6000)))
save(data.frame(x = b$x, a = b$a, b = b$b, p = pbeta(b$x, b$a, b$b),
                loglower = pbeta(b$x, b$a, b$b, log.p = TRUE),
                logupper = pbeta(b$x, b$a, b$b, lower.tail = FALSE, log.p = TRUE),
                logdensity = dbeta(b$x, b$a, b$b, log = TRUE)), "beta.csv")
f <- data.frame(f = c(0.5, 1, 2.5, 4, 10, 100, 0.01, 3),
                df1 = c(1, 3, 3, 2, 7.5, 1, 20, 120), df2 = c(10, 10, 1, 50, 12, 300, 4, 5000))
f$p <- pf(f$f, f$df1, f$df2, lower.tail = FALSE)
save(f, "f.csv")
lb <- data.frame(a = c(0.5, 2, 20, 1e-3, 15, 100, 3), b = c(0.5, 3, 30, 40, 1e6, 100.5, 14.9))
lb$lbeta <- lbeta(lb$a, lb$b)
save(lb, "lbeta.csv")

# Central quantiles.
qc <- data.frame(p = c(1e-10, 0.01, 0.05, 0.3, 0.5, 0.8, 0.95, 0.99, 0.999999, 0.5, 0.95, 0.025, 0.9),
                 df = c(3, 1, 1, 2, 2, 4, 1, 10, 5, 0.2, 1000, 0.5, 1e5))
qc$q <- qchisq(qc$p, qc$df)
save(qc, "qchisq.csv")
qb <- data.frame(p = c(0.5, 0.05, 0.95, 0.3, 0.001, 0.999, 0.6, 0.2),
                 a = c(1, 2, 2, 0.5, 3, 3, 30, 0.2), b = c(1, 3, 3, 0.5, 40, 40, 20, 5))
qb$q <- qbeta(qb$p, qb$a, qb$b)
save(qb, "qbeta.csv")
qf <- data.frame(p = c(0.95, 0.975, 0.5, 0.99, 0.1), df1 = c(1, 3, 5, 10, 2), df2 = c(10, 20, 5, 100, 7))
qf$q <- qf(qf$p, qf$df1, qf$df2)
save(qf, "qf.csv")
qt <- data.frame(p = c(0.975, 0.975, 0.025, 0.5005, 0.4997, 0.99, 0.7, 0.1, 0.999, 0.6),
                 df = c(1, 10, 10, 1, 30, 3.5, 2, 0.7, 100, 1e4))
qt$q <- qt(qt$p, qt$df)
save(qt, "qt.csv")

# Digamma and trigamma.
dx <- c(1, 1.4616321449683622, 0.25, -0.5, -2.7, 3, 7.9, 19.999, 20, 45.5, 1e6, -30.5, 0.01)
save(data.frame(x = dx, digamma = digamma(dx), trigamma = trigamma(dx)), "polygamma.csv")

# Gamma quantiles (lower and upper tail probabilities).
gq <- data.frame(p = c(0.5, 0.05, 0.95, 1e-6, 0.3, 0.999, 0.5, 0.01),
                 a = c(1, 3.5, 3.5, 0.3, 200, 12, 0.02, 50))
gq$lower <- qgamma(gq$p, gq$a)
gq$upper <- qgamma(gq$p, gq$a, lower.tail = FALSE)
save(gq, "qgamma.csv")

# Inverse Gaussian distribution function with mean 1 and shape lambda.
pig <- function(x, l) pnorm(sqrt(l / x) * (x - 1)) + exp(2 * l) * pnorm(-sqrt(l / x) * (x + 1))
ig <- expand.grid(x = c(0.05, 0.5, 1, 2.5, 10), l = c(0.2, 1, 3, 50))
ig$p <- pig(ig$x, ig$l)
save(ig, "invgauss.csv")

# A three-component normal mixture: log tails and log density.
mw <- c(0.2, 0.5, 0.3); mm <- c(-2, 0.5, 4); ms <- c(0.7, 1.5, 0.4)
mx <- c(-30, -5, -2, 0, 1, 3.9, 6, 12)
mcdf <- sapply(mx, function(x) sum(mw * pnorm(x, mm, ms)))
msdf <- sapply(mx, function(x) sum(mw * pnorm(x, mm, ms, lower.tail = FALSE)))
mlogcdf <- sapply(mx, function(x) log(sum(exp(log(mw) + pnorm(x, mm, ms, log.p = TRUE)))))
mlogsdf <- sapply(mx, function(x) log(sum(exp(log(mw) + pnorm(x, mm, ms, lower.tail = FALSE, log.p = TRUE)))))
mlogpdf <- sapply(mx, function(x) log(sum(mw * dnorm(x, mm, ms))))
save(data.frame(x = mx, logcdf = mlogcdf, logsdf = mlogsdf, logpdf = mlogpdf), "mixture.csv")

# Non-central t: log tails and log density from the defining integral over
# the chi-square variable (u = V/2 ~ gamma(nu/2)), taken in s = log u in 40
# pieces, each to 2e-14; R's own pt/dt with ncp cross-check the body.
piecewise <- function(f, lo, hi, n = 40) {
  br <- seq(lo, hi, length.out = n + 1)
  rough <- sum(sapply(1:n, function(i) integrate(f, br[i], br[i + 1], rel.tol = 1e-8)$value))
  sum(sapply(1:n, function(i) integrate(f, br[i], br[i + 1], rel.tol = 2e-14,
                                        abs.tol = 1e-18 * rough, stop.on.error = FALSE)$value))
}
# log of a tail from itself when it is the smaller one, else from the other.
log_tail <- function(tail, other) ifelse(tail < 0.5, log(tail), log1p(-other))
tnc_range <- function(nu, d) c(-80 / min(1, nu), log(nu + 60 * sqrt(nu + 1) + 200 + d^2))
tnc_tail <- function(x, nu, d, lower) {
  c <- x * sqrt(2 / nu)
  f <- function(s) {
    u <- exp(s)
    exp(s + dgamma(u, nu / 2, log = TRUE) + pnorm(c * sqrt(u) - d, lower.tail = lower, log.p = TRUE))
  }
  r <- tnc_range(nu, d)
  piecewise(f, r[1], r[2])
}
tnc_density <- function(x, nu, d) {
  c <- x * sqrt(2 / nu)
  k <- lgamma(nu / 2) + 0.5 * log(2 * pi) + 0.5 * log(nu / 2)
  f <- function(s) {
    u <- exp(s)
    exp(s + (nu / 2 - 0.5) * s - u - (c * sqrt(u) - d)^2 / 2 - k)
  }
  r <- tnc_range(nu, d)
  piecewise(f, r[1], r[2])
}
tn <- data.frame(x = c(1, -2, 0.5, 3, 8, -1, 2.5, 12, 0.3, 4, 1.5, 30, -0.7, 6, 2, -6, 60, -3, 0, -40),
                 df = c(1, 5, 10, 10, 4, 3, 25, 7, 2.5, 1, 50, 15, 8, 0.7, 100, 20, 4, 2, 6, 3),
                 ncp = c(1, 1, -0.5, 1.5, 2, 0.5, 3, 6, 0.2, 5, -1.8, 22, 1.2, 2.5, 4, 2, 1, 4, 1.3, -2))
tn$lower <- mapply(tnc_tail, tn$x, tn$df, tn$ncp, TRUE)
tn$upper <- mapply(tnc_tail, tn$x, tn$df, tn$ncp, FALSE)
tn$density <- mapply(tnc_density, tn$x, tn$df, tn$ncp)
stopifnot(all(abs(tn$lower + tn$upper - 1) < 1e-14),
          all(abs(tn$lower - pt(tn$x, tn$df, tn$ncp)) < 1e-9),
          all(abs(tn$density - dt(tn$x, tn$df, tn$ncp)) < 1e-7))
save(data.frame(x = tn$x, df = tn$df, ncp = tn$ncp, p = tn$lower, logcdf = log_tail(tn$lower, tn$upper),
                logsdf = log_tail(tn$upper, tn$lower), logdensity = log(tn$density)), "tnc.csv")
qtn <- data.frame(p = c(0.05, 0.5, 0.95, 0.01, 0.9, 0.3, 0.975, 0.1),
                  df = c(5, 10, 10, 20, 3, 40, 15, 2),
                  ncp = c(1, 2, -1.5, 3.2, 0.5, 5, 6.5, -0.8))
qtn$q <- qt(qtn$p, qtn$df, qtn$ncp)
save(qtn, "qtnc.csv")

# Non-central chi-square: the Poisson mixture of central chi-square tails,
# whose terms are all positive, summed on the log scale, so that both tails
# are accurate relative to themselves (each log tail is taken from itself
# when it is the smaller one, else from the other); the density likewise as
# a Poisson mixture of central chi-square densities (R's dchisq with ncp
# truncates its sum too early for large ncp).
log_sum_exp <- function(t) max(t) + log(sum(exp(t - max(t))))
cnc_terms <- function(l) 0:ceiling(l / 2 + 40 * sqrt(l / 2) + 400)
cnc_logtail <- function(x, k, l, lower) {
  j <- cnc_terms(l)
  log_sum_exp(dpois(j, l / 2, log = TRUE) + pgamma(x / 2, k / 2 + j, lower.tail = lower, log.p = TRUE))
}
cnc_logdensity <- function(x, k, l) {
  j <- cnc_terms(l)
  log_sum_exp(dpois(j, l / 2, log = TRUE) + dchisq(x, k + 2 * j, log = TRUE))
}
cn <- data.frame(x = c(1, 5, 20, 0.01, 3, 60, 150, 8, 0.5, 40, 700, 1e-4, 12, 600, 90, 1e4, 1e-3),
                 df = c(2, 3, 4, 1, 0.5, 10, 5, 7.5, 3, 20, 2, 6, 1, 30, 3, 3, 10),
                 ncp = c(1, 2.5, 3, 0.5, 4, 20, 40, 0.01, 10, 2, 450, 1, 600, 520, 60, 2, 100))
loglower <- mapply(cnc_logtail, cn$x, cn$df, cn$ncp, TRUE)
logupper <- mapply(cnc_logtail, cn$x, cn$df, cn$ncp, FALSE)
stopifnot(all(abs(exp(loglower) - pchisq(cn$x, cn$df, cn$ncp)) < 1e-9))
small <- loglower < log(0.5)
cn$logcdf <- ifelse(small, loglower, log1p(-exp(logupper)))
cn$logsdf <- ifelse(small, log1p(-exp(loglower)), logupper)
save(data.frame(x = cn$x, df = cn$df, ncp = cn$ncp, p = exp(cn$logcdf), logcdf = cn$logcdf,
                logsdf = cn$logsdf, logdensity = mapply(cnc_logdensity, cn$x, cn$df, cn$ncp)), "cnc.csv")
qcn <- data.frame(p = c(0.05, 0.5, 0.95, 0.01, 0.999, 0.3, 0.9, 0.5),
                  df = c(3, 1, 5, 10, 2, 0.7, 20, 4), ncp = c(2, 0.5, 10, 30, 1, 3, 0, 0))
qcn$q <- qchisq(qcn$p, qcn$df, qcn$ncp)
qcn$upper <- qchisq(qcn$p, qcn$df, qcn$ncp, lower.tail = FALSE)
save(qcn, "qcnc.csv")

# Modified Bessel function of the first kind, exponentially scaled.
bs <- expand.grid(x = c(0.5, 1.9, 3, 7.5, 11.9, 12.5, 16.9, 17, 40, 150, 1000),
                  nu = c(0, 0.3, 1, 2.5, 7, 20, 34.6, 36, 60, 200))
bs$scaled <- mapply(function(x, nu) tryCatch(besselI(x, nu, expon.scaled = TRUE),
                                              warning = function(w) NA), bs$x, bs$nu)
bs <- bs[!is.na(bs$scaled) & bs$scaled > 1e-280, ]
bs$logscaled <- log(bs$scaled)
save(bs, "bessel.csv")

# Percentile definitions 1 to 5 against R's quantile types 4, 3, 1, 6, 2 on a
# sample with ties, at proportions that hit order statistics exactly or not.
smp <- c(3.1, 1, 4, 1, 5, 9, 2.6, 5, 3.5, 8.9, 7, 9, 3.2)
pr <- c(0.01, 0.1, 0.25, 0.5, 0.6, 0.75, 0.9, 0.99)
types <- c(4, 3, 1, 6, 2)
pc <- do.call(rbind, lapply(1:5, function(d)
  data.frame(definition = d, p = pr, q = unname(quantile(smp, pr, type = types[d])))))
save(pc, "percentile.csv")

# Normal-theory percentile limits: the factor K = qt(gamma, n - 1, ncp =
# z sqrt(n)) / sqrt(n) with z = qnorm(max(p, 1 - p)).
pl <- data.frame(n = c(20, 20, 10, 10, 50, 50, 8, 8), p = c(0.9, 0.9, 0.5, 0.5, 0.1, 0.1, 0.75, 0.75),
                 gamma = c(0.025, 0.975, 0.05, 0.95, 0.025, 0.975, 0.1, 0.9))
pl$k <- qt(pl$gamma, pl$n - 1, qnorm(pmax(pl$p, 1 - pl$p)) * sqrt(pl$n)) / sqrt(pl$n)
save(pl, "pctlimits.csv")
