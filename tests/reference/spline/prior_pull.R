# Reference of the normal coefficient prior read from a data set with the
# two-knot spline baseline (the Weibull model) on tests/data/spline/lung.csv:
# the prior data set gives sex the mean 0 and the variance 0.01 (MEAN and
# VAR rows; every other coefficient keeps the missing-cell defaults, mean 0
# and variance 1e6), which pulls sex from its estimate -0.549 (se 0.167)
# about 3.3 standard errors towards 0.
#
# Closed form: with the log likelihood replaced by its quadratic at the
# maximum-likelihood estimate, the posterior of sex is normal-normal in the
# marginal variance s2 of its estimate (the diagonal of the inverse
# information; the other coefficients' priors of precision 1e-6 change it
# by less than 1e-6 relative):
#   mean = (b / s2 + m / v) / (1 / s2 + 1 / v),  sd = (1 / s2 + 1 / v)^(-1/2).
# Exact: the posterior mean under the true log likelihood and the same
# prior, by importance sampling (fixed seed, 400000 draws) from a normal
# proposal at the posterior mode with 1.2 times its inverse Hessian as
# covariance; its standard error is written beside it. The difference
# exact - closed is the error of the quadratic approximation that the test
# allows on top of the sample's Monte-Carlo error.
#
# The log likelihood (K = 2, u = log t):
#   eta = g0 + g1 u + x'b,  ll = sum d (eta - u + log g1) - exp(eta).
# Output: tests/data/spline/prior_pull.csv.
# Run from the repository's root: Rscript tests/reference/spline/prior_pull.R
suppressMessages(library(numDeriv))
lung <- read.csv("tests/data/spline/lung.csv")
X <- as.matrix(lung[, c("age", "sex", "ecog")])
u <- log(lung$time)
d <- lung$status
loglik <- function(th) {
  if (th[2] <= 0) return(-Inf)
  eta <- th[1] + th[2] * u + drop(X %*% th[3:5])
  sum(d * (eta - u + log(th[2])) - exp(eta))
}
m <- 0; v <- 0.01; other <- 1e6
logprior <- function(th) -0.5 * sum((th[3:5] - c(0, m, 0))^2 / c(other, v, other))
logpost <- function(th) loglik(th) + logprior(th)

fit <- optim(c(-8, 1.3, 0, -0.5, 0.5), function(t) -loglik(t), method = "BFGS", control = list(reltol = 1e-14, maxit = 1000))
fit <- optim(fit$par, function(t) -loglik(t), method = "Nelder-Mead", control = list(reltol = 1e-15, maxit = 20000))
b <- fit$par
cov_mle <- solve(-hessian(loglik, b))
s2 <- cov_mle[4, 4]
closed_mean <- (b[4] / s2 + m / v) / (1 / s2 + 1 / v)
closed_sd <- sqrt(1 / (1 / s2 + 1 / v))

mode <- optim(b, function(t) -logpost(t), method = "BFGS", control = list(reltol = 1e-14, maxit = 1000))$par
S <- 1.2 * solve(-hessian(logpost, mode))
set.seed(20261216)
N <- 400000
L <- t(chol(S))
Z <- matrix(rnorm(N * 5), 5)
draws <- mode + L %*% Z
logq <- -0.5 * colSums(Z^2)
logp <- apply(draws, 2, logpost)
lw <- logp - logq
w <- exp(lw - max(lw))
w <- w / sum(w)
exact_mean <- sum(w * draws[4, ])
# delta-method standard error of the self-normalised estimate
exact_se <- sqrt(sum(w^2 * (draws[4, ] - exact_mean)^2))
exact_sd <- sqrt(sum(w * (draws[4, ] - exact_mean)^2))

out <- data.frame(estimate = b[4], stderr = sqrt(s2), prior_mean = m, prior_var = v,
                  closed_mean = closed_mean, closed_sd = closed_sd,
                  exact_mean = exact_mean, exact_se = exact_se, exact_sd = exact_sd)
out[] <- lapply(out, function(x) sprintf("%.17g", x))
write.csv(out, "tests/data/spline/prior_pull.csv", row.names = FALSE, quote = FALSE)
print(out)
