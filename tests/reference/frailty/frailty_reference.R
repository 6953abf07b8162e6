# Shared frailty references from R's survival package.
#
# Gamma: the criterion is R's gamma marginal (integrated) likelihood, the
# "c.loglik" of frailty(..., distribution = "gamma"), which is what
# method = "em" maximises. Each theta is fitted with method = "fixed" and the
# maximum over theta is found by optimize() to a tight tolerance, so the
# reference does not depend on the EM outer loop's stopping rule.
# Lognormal: distribution = "gaussian", method = "reml" solves
#   sum(u^2) / (q - tr/theta) - theta = 0
# with tr the trace of the frailty block of H^-1 (REML); the ML form uses the
# trace of (H_uu)^-1. The root is found by uniroot() over fixed-theta fits.
# sparse = FALSE keeps the whole Hessian, as the frailty fit uses it.
# Counting-process cases (start given) fit Surv(start, time, status).
# Writes the data and one CSV per case (name,value rows) into
# tests/data/frailty; run from this folder.
library(survival)
out <- "../../data/frailty"

inner <- function(formula, data, theta, dist, ties) {
  coxph(formula, data = data, ties = ties,
        control = coxph.control(eps = 1e-12, iter.max = 100, outer.max = 1),
        theta = theta, dist = dist)
}

response <- function(start) if (is.null(start)) "Surv(time, status)" else paste0("Surv(", start, ", time, status)")

# extra: further terms of the formula (strata); w: case weights or NULL.
fit_fixed <- function(data, x, cluster, theta, dist, ties, extra = "", w = NULL, start = NULL) {
  d <- data
  d$cl <- d[[cluster]]
  d$w <- if (is.null(w)) rep(1, nrow(d)) else w
  f <- as.formula(paste(response(start), "~", paste(x, collapse = " + "), extra,
                        "+ frailty(cl, distribution = dist, theta = theta, sparse = FALSE)"))
  env <- environment()
  environment(f) <- env
  coxph(f, data = d, ties = ties, weights = w, control = coxph.control(eps = 1e-12, iter.max = 200, toler.inf = 1e-12))
}

write_case <- function(name, fit, theta, x, clog, extra = list()) {
  p <- length(x)
  co <- coef(fit)
  nb <- length(fit$coefficients)
  V <- fit$var
  V2 <- fit$var2
  q <- nb - p
  # coefficient order: fixed first, then the frailties (gamma:level)
  fi <- 1:p
  ui <- (p + 1):nb
  out <- data.frame(name = character(), value = numeric(), stringsAsFactors = FALSE)
  add <- function(n, v) out[nrow(out) + 1, ] <<- list(n, v)
  add("theta", theta)
  add("loglik_marginal", clog)
  for (j in fi) {
    add(paste0("beta_", x[j]), co[j])
    add(paste0("se_", x[j]), sqrt(V[j, j]))
    add(paste0("se2_", x[j]), sqrt(V2[j, j]))
    add(paste0("wald_", x[j]), co[j]^2 / V[j, j])
    add(paste0("df2_", x[j]), V2[j, j] / V[j, j])
  }
  u <- co[ui]
  for (k in seq_along(ui)) {
    add(paste0("u_", k), u[k])
    add(paste0("seu_", k), sqrt(V[ui[k], ui[k]]))
  }
  Vuu <- V[ui, ui]
  add("wald_random", drop(t(u) %*% solve(Vuu, u)))
  add("df2_random", sum(diag(solve(Vuu, V2[ui, ui]))))
  add("wald_global", drop(t(co) %*% solve(V, co)))
  add("df2_global", sum(diag(solve(V, V2))))
  for (n in names(extra)) add(n, extra[[n]])
  write.csv(out, file.path(get("out", envir = globalenv()), paste0(name, ".csv")), row.names = FALSE, quote = FALSE)
  cat(name, ": theta =", theta, "\n")
}

# The unpenalised log partial likelihood at a joint vector (fixed + frailty
# coefficients), by a coxph call with the coefficients fixed.
partial_loglik <- function(data, x, cluster, beta, ties, strata = NULL, w = NULL, start = NULL) {
  d <- data
  d$cl <- factor(d[[cluster]])
  X <- cbind(as.matrix(d[, x, drop = FALSE]), model.matrix(~ cl - 1, d))
  s <- if (is.null(strata)) rep(1, nrow(d)) else d[[strata]]
  wt <- if (is.null(w)) rep(1, nrow(d)) else w
  y <- if (is.null(start)) Surv(d$time, d$status) else Surv(d[[start]], d$time, d$status)
  f <- coxph(y ~ X + strata(s), ties = ties, init = beta, weights = wt,
             control = coxph.control(iter.max = 0))
  f$loglik[2]
}

gamma_case <- function(name, data, x, cluster, ties, strata = NULL, w = NULL, start = NULL) {
  extra <- if (is.null(strata)) "" else paste0("+ strata(", strata, ")")
  clog <- function(th) {
    f <- fit_fixed(data, x, cluster, th, "gamma", ties, extra, w, start)
    f$history[[1]]$c.loglik
  }
  o <- optimize(function(th) -clog(th), c(1e-4, 5), tol = 1e-10)
  th <- o$minimum
  f <- fit_fixed(data, x, cluster, th, "gamma", ties, extra, w, start)
  co <- coef(f)
  # events: R's c.loglik exceeds the marginal log likelihood as the frailty
  # fit reports it by the number of events (a constant of the data).
  write_case(name, f, th, x, -o$objective,
             list(events = sum(data$status),
                  pll = partial_loglik(data, x, cluster, co, ties, strata, w, start),
                  pll0 = partial_loglik(data, x, cluster, 0 * co, ties, strata, w, start)))
}

lognormal_case <- function(name, data, x, cluster, ties, method, w = NULL, start = NULL) {
  p <- length(x)
  resid <- function(th) {
    f <- fit_fixed(data, x, cluster, th, "gaussian", ties, w = w, start = start)
    co <- coef(f)
    ui <- (p + 1):length(co)
    u <- co[ui]
    tr <- if (method == "reml") sum(diag(f$var[ui, ui])) else sum(diag(solve(solve(f$var)[ui, ui])))
    sum(u^2) / (length(u) - tr / th) - th
  }
  r <- uniroot(resid, c(0.01, 5), tol = 1e-12)
  th <- r$root
  f <- fit_fixed(data, x, cluster, th, "gaussian", ties, w = w, start = start)
  co <- coef(f)
  ui <- (p + 1):length(co)
  H <- solve(f$var)
  Huu <- H[ui, ui]
  pen <- sum(co[ui]^2) / (2 * th)
  pll <- partial_loglik(data, x, cluster, co, ties, w = w, start = start)
  fstar <- pen - pll
  q <- length(ui)
  L <- as.numeric(determinant(Huu, logarithm = TRUE)$modulus)
  # The standard error of theta from the expected information of the
  # variance, I = (q - 2 tr / theta + sum T_kl^2 / theta^2) / (2 theta^2),
  # with T the frailty block of H^-1 (REML) or (H_uu)^-1 (ML): theta_se =
  # 1 / sqrt(I). theta_se_observed is the inverse square root of the
  # numerical curvature of the Laplace marginal log likelihood
  # -(q log theta + log|H_uu| (ML) or log|H| (REML) + 2 f*) / 2 over theta
  # (central differences at 1e-3 theta, each point its own inner fit),
  # the observed information: it runs some 20% above the expected one's on
  # these data, so it is kept for comparison only.
  Tm <- if (method == "reml") f$var[ui, ui] else solve(Huu)
  info <- (q - 2 * sum(diag(Tm)) / th + sum(Tm^2) / th^2) / (2 * th^2)
  marginal <- function(t) {
    g <- fit_fixed(data, x, cluster, t, "gaussian", ties, w = w, start = start)
    cg <- coef(g)
    Hg <- solve(g$var)
    Lg <- as.numeric(determinant(if (method == "reml") Hg else Hg[ui, ui], logarithm = TRUE)$modulus)
    fg <- sum(cg[ui]^2) / (2 * t) - partial_loglik(data, x, cluster, cg, ties, w = w, start = start)
    -(q * log(t) + Lg + 2 * fg) / 2
  }
  h <- 1e-3 * th
  curvature <- (marginal(th + h) - 2 * marginal(th) + marginal(th - h)) / h^2
  write_case(name, f, th, x, -(q * log(th) + L + 2 * fstar) / 2,
             list(pll = pll, pll0 = partial_loglik(data, x, cluster, 0 * co, ties, w = w, start = start),
                  theta_se = 1 / sqrt(info), theta_se_observed = 1 / sqrt(-curvature)))
}

rats2 <- rats
rats2$male <- as.numeric(rats2$sex == "m")
kidney2 <- kidney
kidney2$female <- as.numeric(kidney2$sex == 2)

# For kidney a FREQ variable (1 or 2 by patient): a FREQ row counts as that
# many rows, so its reference is the fit of the rows repeated.
kidney2$f <- 1 + kidney2$id %% 2
write.csv(rats2[, c("litter", "rx", "male", "time", "status")], file.path(out, "rats.csv"), row.names = FALSE, quote = FALSE)
write.csv(kidney2[, c("id", "age", "female", "time", "status", "f")], file.path(out, "kidney.csv"), row.names = FALSE, quote = FALSE)

gamma_case("gamma_rats_efron", rats2, c("rx", "male"), "litter", "efron")
gamma_case("gamma_rats_breslow", rats2, c("rx", "male"), "litter", "breslow")
gamma_case("gamma_kidney_breslow", kidney2, c("age", "female"), "id", "breslow")
gamma_case("gamma_kidney_efron", kidney2, c("age", "female"), "id", "efron")
lognormal_case("lognormal_rats_reml", rats2, c("rx", "male"), "litter", "efron", "reml")
lognormal_case("lognormal_kidney_reml", kidney2, c("age", "female"), "id", "breslow", "reml")
lognormal_case("lognormal_kidney_ml", kidney2, c("age", "female"), "id", "efron", "ml")
gamma_case("gamma_rats_strata", rats2, c("rx"), "litter", "efron", strata = "male")
gamma_case("gamma_kidney_freq", kidney2[rep(seq_len(nrow(kidney2)), kidney2$f), ], c("age", "female"), "id", "breslow")

# Recurrent infections (cgd): (start, stop] rows of 128 patients.
cgd2 <- data.frame(id = cgd$id, start = cgd$tstart, time = cgd$tstop, status = cgd$status,
                   treat = as.numeric(cgd$treat == "rIFN-g"), female = as.numeric(cgd$sex == "female"), age = cgd$age)
write.csv(cgd2, file.path(out, "cgd.csv"), row.names = FALSE, quote = FALSE)
gamma_case("gamma_cgd_breslow", cgd2, c("treat", "female", "age"), "id", "breslow", start = "start")
lognormal_case("lognormal_cgd_efron", cgd2, c("treat", "female", "age"), "id", "efron", "reml", start = "start")
