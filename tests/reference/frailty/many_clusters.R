# A gamma frailty reference with many clusters: 2,000 clusters of 1 to 5
# rows (simulated: a gamma frailty of variance 0.5, two normal covariates,
# exponential times, about 30% censored), Breslow ties.
#
# With this many clusters a fit with sparse = FALSE (the whole Hessian) takes
# hours, so the fits here keep R's default sparse frailty block. That block
# changes only R's Newton steps and its variance matrix, not the point they
# converge to: at a fixed theta the penalised estimates and the gamma
# marginal likelihood (c.loglik) are the exact ones when the inner fit is run
# to a tight tolerance. The reference is therefore theta (the maximum of
# c.loglik by optimize(), as in frailty_reference.R), the marginal log
# likelihood, beta and the frailties; R's sparse standard errors are
# approximations and are not written.
# Writes many_clusters.csv (the data) and gamma_many_clusters.csv (name,value
# rows) into tests/data/frailty; run from this folder.
library(survival)
out <- "../../data/frailty"
set.seed(2000)
q <- 2000
size <- sample.int(5, q, replace = TRUE)
id <- rep(seq_len(q), size)
n <- length(id)
w <- rgamma(q, shape = 2, rate = 2)[id]
x1 <- round(rnorm(n), 4)
x2 <- round(rnorm(n), 4)
t <- rexp(n, w * exp(0.5 * x1 - 0.3 * x2))
cens <- rexp(n, 0.4 / mean(t))
d <- data.frame(id = id, x1 = x1, x2 = x2, time = signif(pmin(t, cens), 6), status = as.integer(t <= cens))
write.csv(d, file.path(out, "many_clusters.csv"), row.names = FALSE, quote = FALSE)

fit_at <- function(th) {
  coxph(Surv(time, status) ~ x1 + x2 + frailty(id, distribution = "gamma", theta = th), data = d, ties = "breslow",
        control = coxph.control(eps = 1e-13, toler.inf = 1e-12, iter.max = 500))
}
o <- optimize(function(th) -fit_at(th)$history[[1]]$c.loglik, c(0.05, 2), tol = 1e-10)
th <- o$minimum
f <- fit_at(th)
co <- coef(f)
u <- f$frail
res <- data.frame(name = c("theta", "loglik_marginal", "events", "beta_x1", "beta_x2", paste0("u_", seq_along(u))),
                  value = c(th, -o$objective, sum(d$status), co[1], co[2], u))
write.csv(res, file.path(out, "gamma_many_clusters.csv"), row.names = FALSE, quote = FALSE)
cat("rows", n, "events", sum(d$status), "theta", th, "beta", co, "iter", f$iter, "\n")
