# The posterior of the coefficients of a shared-frailty model whose
# dispersion prior holds Theta near 0 (DISPERSIONPRIOR=GAMMA(SHAPE=1
# ISCALE=1e30): the prior's mean is 1e-30, and the sampler's lower limit of
# Theta, 1e-8, holds every draw there). The frailties' prior SD is then at
# most 1e-4, and the posterior of the coefficients is that of the plain Cox
# model under their flat prior to within some 1e-4 of a posterior SD: its
# mean and SD are computed here by quadrature of the partial likelihood
# (tests/reference/bayes/cox_loglik.R) on a tensor grid (Gauss-Legendre,
# tests/reference/bayes/quadrature_tools.R) over the mode +- 12 Laplace SDs.
# Run from the repository root:
#   Rscript tests/reference/frailty/tiny_theta_cox_posterior.R
# Cases:
#   sym_breslow, sym_discrete: tests/data/frailty/sym.csv, t*s(0) = x z,
#         TIES=BRESLOW and DISCRETE (coxph's "exact"): 30 pairs of rows alike
#         but for x = +1 / -1 (x's estimate is 0; each pair is one cluster
#         cl and one tied time);
#   rats_breslow: tests/data/frailty/rats.csv (survival's rats),
#         time*status(0) = rx male, TIES=BRESLOW.
# Written to tests/data/frailty/tiny_theta_cox.csv: case, parameter, mean,
# sd. The grid is refined once (20 -> 30 panels) and the script stops when a
# value moves by more than 1e-8 of its SD.
suppressMessages(library(survival))
source("tests/reference/bayes/cox_loglik.R")
source("tests/reference/bayes/quadrature_tools.R")

gl12 <- gauss_legendre(12)
posterior_moments <- function(d, time, status, cols, ties, P) {
  fit <- coxph(as.formula(paste0("Surv(", time, ", ", status, ") ~ ", paste(cols, collapse = " + "))),
               data = d, ties = if (ties == "discrete") "exact" else ties)
  s <- cox_setup(d[[time]], d[[status]], d[, cols])
  stopifnot(abs(cox_loglik(s, coef(fit), ties) - fit$loglik[2]) < 1e-9)
  mode <- coef(fit)
  sd <- sqrt(diag(vcov(fit)))
  axes <- lapply(seq_along(cols), function(j) grid_axis(mode[j] - 12 * sd[j], mode[j] + 12 * sd[j], P, gl12))
  idx <- expand.grid(lapply(axes, function(a) seq_along(a$x)))
  pts <- sapply(seq_along(cols), function(j) axes[[j]]$x[idx[[j]]])
  wts <- Reduce(`*`, lapply(seq_along(cols), function(j) axes[[j]]$w[idx[[j]]]))
  ll <- cox_loglik(s, pts, ties)
  W <- exp(ll - max(ll)) * wts
  W <- W / sum(W)
  mu <- colSums(W * pts)
  v <- colSums(W * sweep(pts, 2, mu)^2)
  data.frame(parameter = cols, mean = mu, sd = sqrt(v))
}

sym <- list(d = read.csv("tests/data/frailty/sym.csv"), time = "t", status = "s", cols = c("x", "z"))
rats <- list(d = read.csv("tests/data/frailty/rats.csv"), time = "time", status = "status", cols = c("rx", "male"))
cases <- list(sym_breslow = c(sym, ties = "breslow"), sym_discrete = c(sym, ties = "discrete"),
              rats_breslow = c(rats, ties = "breslow"))
rows <- list()
for (name in names(cases)) {
  c <- cases[[name]]
  a <- posterior_moments(c$d, c$time, c$status, c$cols, c$ties, 20)
  b <- posterior_moments(c$d, c$time, c$status, c$cols, c$ties, 30)
  stopifnot(all(abs(a$mean - b$mean) < 1e-8 * b$sd), all(abs(a$sd - b$sd) < 1e-8 * b$sd))
  rows[[name]] <- cbind(case = name, b)
}
out <- do.call(rbind, rows)
out$mean <- sprintf("%.17g", out$mean)
out$sd <- sprintf("%.17g", out$sd)
write.csv(out, "tests/data/frailty/tiny_theta_cox.csv", row.names = FALSE, quote = FALSE)
print(out)
