# Reference values of the cumulative-residual checks of a Cox model of Lin,
# Wei and Ying (Biometrika 1993), written out from their formulas at R's
# Breslow fit.
#
# Rows i (stratum s_i, time T_i, event d_i, centred covariates z_i, risk
# r_i = exp(z_i' b)); per stratum and event time t: S0, the means zbar(t),
# the Breslow increment dL(t) = (events at t) / S0(t); V the fit's covariance.
# Functional form of covariate c, at each distinct value x:
#   observed W(x) = sum over rows with z_ic <= x of the martingale residual
#                   d_i - r_i L(T_i)
#   path     W*(x) = sum_i d_i G_i [(I_i(x) - E_x(T_i)) - (z_i - zbar(T_i))' V D(x)]
#            E_x(t) = sum_{risk set} r I(z_c <= x) / S0(t),
#            D(x) = sum_t dL(t) sum_{risk set} r I(z_c <= x) (z - zbar(t))
# Proportional hazards of parameter j, at each distinct event time t (all
# strata pooled):
#   observed U_j(t) = sigma_j sum_{T_i <= t, d_i = 1} (z_i - zbar(T_i))_j
#   path     U*_j(t) = sigma_j [sum_{T_i <= t} d_i G_i (z_i - zbar(T_i))
#                      - I(t) V sum_m d_m G_m (z_m - zbar(T_m))]_j
#            I(t) = sum_{T_i <= t} d_i Vt(T_i), Vt the risk set's covariance
# G standard normal multipliers; the p-value of a check is the share of
# 10,000 paths whose sup |.| reaches the observed one.
# Cases:
#   veteran  karno age trt, var=(karno age) ph
#   lung     age ph_ecog, strata sex, var=(age) ph (rows with missing
#            covariates left out)
# Run from the repository root:
#   Rscript tests/reference/checks/assess.R
# Output: tests/data/checks/assess_observed.csv (case, check ff or ph,
# parameter, x or t, the observed value) and tests/data/checks/assess_sup.csv
# (case, check, parameter, observed supremum, p-value).
suppressMessages(library(survival))
out <- "tests/data/checks"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
ctl <- coxph.control(eps = 1e-14, iter.max = 100, toler.chol = 1e-15)
f17 <- function(v) ifelse(is.na(v), "", sprintf("%.17g", v))
paths <- 10000

lwy <- function(name, fit, X, strat, ff_columns) {
  b <- coef(fit)
  V <- fit$var
  p <- length(b)
  time <- fit$y[, 1]
  d <- fit$y[, 2]
  n <- length(time)
  # Centring by stratum does not change the processes; use the raw values.
  r <- exp(drop(X %*% b))
  # Per row: the risk-set quantities at its own time (events) and the
  # Breslow cumulative hazard at its time.
  zbar <- matrix(0, n, p)
  Lam <- numeric(n)
  Vt <- vector("list", n)
  etimes <- list()
  for (s in unique(strat)) {
    k <- which(strat == s)
    tk <- sort(unique(time[k][d[k] == 1]))
    cum <- 0
    for (t in tk) {
      R <- k[time[k] >= t]
      S0 <- sum(r[R])
      zb <- colSums(r[R] * X[R, , drop = FALSE]) / S0
      dev <- sweep(X[R, , drop = FALSE], 2, zb)
      VV <- crossprod(dev * sqrt(r[R])) / S0
      ev <- k[time[k] == t & d[k] == 1]
      dL <- length(ev) / S0
      cum <- cum + dL
      for (i in ev) { zbar[i, ] <- zb; Vt[[i]] <- VV }
      etimes[[length(etimes) + 1]] <- list(s = s, t = t, R = R, S0 = S0, zb = zb, dL = dL, ev = ev)
    }
    for (i in k) {
      past <- tk[tk <= time[i]]
      Lam[i] <- if (length(past) == 0) 0 else sum(sapply(etimes, function(e) if (e$s == s && e$t <= time[i]) e$dL else 0))
    }
  }
  M <- d - r * Lam
  ev <- which(d == 1)
  sres <- X[ev, , drop = FALSE] - zbar[ev, , drop = FALSE]  # Schoenfeld residuals
  set.seed(20260101)
  G <- matrix(rnorm(paths * length(ev)), length(ev), paths)
  U <- crossprod(sres, G)  # p x paths: sum_m G_m (z_m - zbar)
  VU <- V %*% U
  obs <- list(); sup <- list()
  # Functional form.
  for (c in ff_columns) {
    xs <- sort(unique(X[, c]))
    W <- sapply(xs, function(x) sum(M[X[, c] <= x]))
    sims <- matrix(0, length(xs), paths)
    for (a in seq_along(xs)) {
      x <- xs[a]
      I <- as.numeric(X[, c] <= x)
      Dx <- numeric(p)
      Ex <- numeric(n)
      for (e in etimes) {
        S0f <- sum(r[e$R] * I[e$R])
        S1f <- colSums(r[e$R] * I[e$R] * X[e$R, , drop = FALSE])
        Dx <- Dx + e$dL * (S1f - S0f * e$zb)
        Ex[e$ev] <- S0f / e$S0
      }
      rho <- (I[ev] - Ex[ev]) - drop(sres %*% (V %*% Dx))
      sims[a, ] <- crossprod(rho, G)
    }
    so <- max(abs(W))
    ss <- apply(abs(sims), 2, max)
    obs[[length(obs) + 1]] <- data.frame(case = name, check = "ff", parameter = colnames(X)[c], at = xs, value = W)
    sup[[length(sup) + 1]] <- data.frame(case = name, check = "ff", parameter = colnames(X)[c], sup = so, p = mean(ss >= so))
  }
  # Proportional hazards.
  ts <- sort(unique(time[ev]))
  for (j in seq_len(p)) {
    sj <- sqrt(V[j, j])
    Uo <- sapply(ts, function(t) sum(sres[time[ev] <= t, j])) * sj
    sims <- matrix(0, length(ts), paths)
    for (a in seq_along(ts)) {
      k <- which(time[ev] <= ts[a])
      It <- Reduce(`+`, Vt[ev[k]], matrix(0, p, p))
      sims[a, ] <- sj * (colSums(sres[k, j] * G[k, , drop = FALSE]) - drop(It[j, , drop = FALSE] %*% VU))
    }
    so <- max(abs(Uo))
    ss <- apply(abs(sims), 2, max)
    obs[[length(obs) + 1]] <- data.frame(case = name, check = "ph", parameter = colnames(X)[j], at = ts, value = Uo)
    sup[[length(sup) + 1]] <- data.frame(case = name, check = "ph", parameter = colnames(X)[j], sup = so, p = mean(ss >= so))
  }
  list(obs = do.call(rbind, obs), sup = do.call(rbind, sup))
}

veteran <- read.csv("tests/data/datapass/veteran.csv")
fit <- coxph(Surv(time, status) ~ karno + age + trt, data = veteran, ties = "breslow", control = ctl)
X <- as.matrix(veteran[, c("karno", "age", "trt")])
a <- lwy("veteran", fit, X, rep(1, nrow(veteran)), c(1, 2))

lung <- read.csv("tests/data/datapass/lung.csv", na.strings = c(".", ""))
lung <- lung[complete.cases(lung[, c("time", "status", "age", "ph_ecog", "sex")]), ]
fit <- coxph(Surv(time, status == 2) ~ age + ph_ecog + strata(sex), data = lung, ties = "breslow", control = ctl)
X <- as.matrix(lung[, c("age", "ph_ecog")])
b <- lwy("lung", fit, X, lung$sex, c(1))

o <- rbind(a$obs, b$obs)
o$at <- f17(o$at); o$value <- f17(o$value)
write.csv(o, file.path(out, "assess_observed.csv"), row.names = FALSE, quote = FALSE)
s <- rbind(a$sup, b$sup)
s$sup <- f17(s$sup)
write.csv(s, file.path(out, "assess_sup.csv"), row.names = FALSE, quote = FALSE)
