# Reference values of the predictive inaccuracy and explained variation of
# Schemper and Henderson (Biometrics 2000), written out from their formulas
# (survAUC is not used), per stratum and, with strata, the total weighted by
# each stratum's sum of 1/G.
#
# Per stratum, at each distinct event time t_k (d_k the events there):
#   S_k   the product-limit estimate of survival at t_k (right-continuous)
#   G_k   the product-limit estimate of the censoring distribution at t_k
#         (censorings as the events; right-continuous)
#   S0_k  exp(-H(t_k)), H the baseline cumulative hazard at covariates 0:
#         sum over event times t_j <= t_k of d_j / sum_{risk set} w exp(lp)
#         (Breslow) or, under Efron's ties with m the tied failures and
#         T0 their part of the risk sum, (d_j / m) sum_{l=0}^{m-1}
#         1 / (S0 - (l/m) T0)
#   per subject i with risk r_i = exp(lp_i), weight w_i, P_ik = S0_k^r_i:
#     alive at t_k (T_i > t_k):  l_x = 1 - P_ik,  l_0 = 1 - S_k
#     died (T_i <= t_k, event):  l_x = P_ik,      l_0 = S_k
#     censored before t_k:       with Q = S0(T_i)^r_i, R = S(T_i) (1 when
#       T_i is before the first event time):
#       l_x = (1 - P) P / Q + P (1 - P / Q), l_0 the same with S_k and R
#   M_x(t_k) = sum w l_x / sum w, M_0 likewise; f_k = d_k / G_k
#   Dx = sum f M_x / sum f,  D = sum f M_0 / sum f,  V = 100 (1 - Dx / D)
# Cases:
#   veteran_breslow, veteran_efron  karno age trt
#   lung_efron                     age ph_ecog, strata sex (rows with missing
#                                  covariates left out)
#   ovarian_breslow                age ecog_ps, strata rx, FREQ freq (weights)
# Run from the repository root:
#   Rscript tests/reference/checks/ev.R
# Output: tests/data/checks/ev.csv (case, stratum: 1, 2, ... or total,
# weight = sum f, D, Dx, V).
suppressMessages(library(survival))
out <- "tests/data/checks"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
ctl <- coxph.control(eps = 1e-14, iter.max = 100, toler.chol = 1e-15)
read_data <- function(path) read.csv(path, na.strings = c(".", ""))
f17 <- function(v) ifelse(is.na(v), "", sprintf("%.17g", v))

# Weighted product-limit estimate at the times u (right-continuous) of the
# "events" e among (time, w).
pl_at <- function(time, e, w, u) {
  tt <- sort(unique(time[e == 1]))
  S <- cumprod(sapply(tt, function(t) 1 - sum(w[time == t & e == 1]) / sum(w[time >= t])))
  i <- findInterval(u, tt)
  ifelse(i == 0, 1, S[pmax(i, 1)])
}

stratum_ev <- function(time, status, w, lp, ties) {
  r <- exp(lp)
  tk <- sort(unique(time[status == 1]))
  dk <- sapply(tk, function(t) sum(w[time == t & status == 1]))
  Sk <- pl_at(time, status, w, tk)
  Gk <- pl_at(time, 1 - status, w, tk)
  inc <- sapply(seq_along(tk), function(k) {
    t <- tk[k]
    S0 <- sum((w * r)[time >= t])
    if (ties == "breslow") return(dk[k] / S0)
    tied <- time == t & status == 1
    m <- sum(w[tied])  # the tied failures' count (FREQ)
    T0 <- sum((w * r)[tied])
    (dk[k] / m) * sum(1 / (S0 - (0:(m - 1)) / m * T0))
  })
  S0k <- exp(-cumsum(inc))
  # S0 and S at each subject's own time.
  at <- findInterval(time, tk)
  S0T <- ifelse(at == 0, 1, S0k[pmax(at, 1)])
  ST <- ifelse(at == 0, 1, Sk[pmax(at, 1)])
  Fsum <- 0; Ax <- 0; A0 <- 0
  for (k in seq_along(tk)) {
    t <- tk[k]
    P <- S0k[k]^r
    alive <- time > t
    died <- !alive & status == 1
    cens <- !alive & status == 0
    Q <- S0T^r
    lx <- ifelse(alive, 1 - P, ifelse(died, P, ifelse(Q < 1.491668147e-154, 0, (1 - P) * P / Q + P * (1 - P / Q))))
    l0 <- ifelse(alive, 1 - Sk[k], ifelse(died, Sk[k], ifelse(ST < 1.491668147e-154, 0,
                 (1 - Sk[k]) * Sk[k] / ST + Sk[k] * (1 - Sk[k] / ST))))
    f <- dk[k] / Gk[k]
    Fsum <- Fsum + f
    Ax <- Ax + f * sum(w * lx) / sum(w)
    A0 <- A0 + f * sum(w * l0) / sum(w)
  }
  c(weight = Fsum, D = A0 / Fsum, Dx = Ax / Fsum)
}

case_ev <- function(name, fit, time, status, w, strat) {
  lp <- fit$linear.predictors + sum(coef(fit) * fit$means)  # x'b, uncentred
  ties <- fit$method
  rows <- list()
  for (s in sort(unique(strat))) {
    k <- strat == s
    v <- stratum_ev(time[k], status[k], w[k], lp[k], ties)
    rows[[length(rows) + 1]] <- data.frame(case = name, stratum = as.character(length(rows) + 1), weight = v[["weight"]],
                                           D = v[["D"]], Dx = v[["Dx"]])
  }
  res <- do.call(rbind, rows)
  if (length(rows) > 1) {
    Ft <- sum(res$weight)
    res <- rbind(res, data.frame(case = name, stratum = "total", weight = Ft, D = sum(res$weight * res$D) / Ft,
                                 Dx = sum(res$weight * res$Dx) / Ft))
  }
  res$V <- 100 * (1 - res$Dx / res$D)
  res
}

veteran <- read_data("tests/data/datapass/veteran.csv")
lung <- read_data("tests/data/datapass/lung.csv")
lung <- lung[complete.cases(lung[, c("time", "status", "age", "ph_ecog", "sex")]), ]
ovarian <- read_data("tests/data/likelihood/ovarian.csv")

res <- list()
for (ties in c("breslow", "efron")) {
  fit <- coxph(Surv(time, status) ~ karno + age + trt, data = veteran, ties = ties, control = ctl)
  res[[length(res) + 1]] <- case_ev(paste0("veteran_", ties), fit, veteran$time, veteran$status, rep(1, nrow(veteran)),
                                    rep(1, nrow(veteran)))
}
fit <- coxph(Surv(time, status == 2) ~ age + ph_ecog + strata(sex), data = lung, ties = "efron", control = ctl)
res[[length(res) + 1]] <- case_ev("lung_efron", fit, lung$time, as.numeric(lung$status == 2), rep(1, nrow(lung)), lung$sex)
fit <- coxph(Surv(time, status) ~ age + ecog_ps + strata(rx), data = ovarian, ties = "breslow", weights = freq,
             control = ctl)
res[[length(res) + 1]] <- case_ev("ovarian_breslow", fit, ovarian$time, ovarian$status, ovarian$freq, ovarian$rx)
res <- do.call(rbind, res)
for (k in c("weight", "D", "Dx", "V")) res[[k]] <- f17(res[[k]])
write.csv(res, file.path(out, "ev.csv"), row.names = FALSE, quote = FALSE)
