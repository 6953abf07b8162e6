# Reference values of the cumulative incidence function of a Fine-Gray fit
# for one covariate set: the estimate from cmprsk::predict.crr, and its
# standard error from the influence function written out directly, term by
# term, in O(n^2) loops over the subjects and the event times: the
# martingale part, the part through the estimated censoring curve and the
# part through beta (crr's score residuals with their censoring correction
# are formed the same way), sigma^2(t) = sum_i W_i(t)^2 on the scale of
# r Lambda(t), and the standard error of F by the delta method.
#
# With case weights w every sum over subjects (the risk sets, the event
# counts d, the censoring curve G and its counts, the information) is
# weighted, and subject i's influence is w_i times its unweighted form with
# those sums: sigma^2(t) = sum_i w_i^2 W_i(t)^2. crr takes no case weights,
# so the weighted estimates are found here by Newton-Raphson on the
# weighted score (which, unweighted, gives crr's estimates: checked).
# Run from the repository root (after fine_gray.R):
#   Rscript tests/reference/compete/cif.R
# Data: tests/data/compete/fgsim.csv (distinct times, no ties).
# Output: tests/data/compete/cif.csv (no weights) and cif_weighted.csv (the
# case weights w of fgsim), columns time, cif, se (CLTYPE=LINEAR standard
# error of the CIF) at every event time, for x1 = 0.5, x2 = 1, x3 = 0.25.
suppressMessages({library(survival); library(cmprsk)})
out <- "tests/data/compete"
sim <- read.csv(file.path(out, "fgsim.csv"))
X <- cbind(sim$x1, sim$x2, sim$x3)
n <- nrow(sim); tt <- sim$time; st <- sim$event
x0 <- c(0.5, 1, 0.25)
et <- sort(unique(tt[st == 1])); m <- length(et)
ct <- sort(unique(tt[st == 0])); nc <- length(ct)

# G(t-): the product-limit curve of the censorings just before t, weighted.
censoring_curve <- function(wt) {
  km <- survfit(Surv(tt, st == 0) ~ 1, weights = wt)
  function(s) { i <- findInterval(s, km$time, left.open = TRUE); c(1, km$surv)[i + 1] }
}

# The risk sets' sums at beta b: S0, xbar, S2 / S0 and the event counts d.
risk_sums <- function(b, wt, G) {
  r <- drop(exp(X %*% b)); Gi <- G(tt)
  S0 <- numeric(m); xbar <- matrix(0, m, 3); s2 <- array(0, c(m, 3, 3)); d <- numeric(m)
  for (k in 1:m) {
    om <- wt * ifelse(tt >= et[k], 1, ifelse(st == 2, G(et[k]) / Gi, 0)) * r
    S0[k] <- sum(om); xbar[k, ] <- colSums(om * X) / S0[k]; s2[k, , ] <- crossprod(X * om, X) / S0[k]
    d[k] <- sum(wt[tt == et[k] & st == 1])
  }
  list(r = r, Gi = Gi, S0 = S0, xbar = xbar, s2 = s2, d = d)
}

# Newton-Raphson on the weighted score sum_events w (x - xbar).
fit_weighted <- function(wt, G) {
  b <- rep(0, 3)
  for (it in 1:50) {
    s <- risk_sums(b, wt, G)
    U <- colSums(X[st == 1, ] * wt[st == 1]) - colSums(s$d * s$xbar)
    I <- matrix(0, 3, 3)
    for (k in 1:m) I <- I + s$d[k] * (s$s2[k, , ] - tcrossprod(s$xbar[k, ]))
    step <- solve(I, U)
    b <- b + step
    if (max(abs(step)) < 1e-13) break
  }
  list(coef = b, invinf = solve(I))
}

cif_rows <- function(b, V, wt, G) {
  s <- risk_sums(b, wt, G)
  r <- s$r; Gi <- s$Gi; S0 <- s$S0; xbar <- s$xbar; d <- s$d
  r0 <- exp(sum(x0 * b))
  Gk <- G(et)
  phi <- function(i, k) if (et[k] <= tt[i]) 1 else if (st[i] == 2) Gk[k] / Gi[i] else 0
  # Censoring times, their weighted counts and numbers at risk.
  ec <- sapply(ct, function(c) sum(wt[tt == c & st == 0])); nn <- sapply(ct, function(c) sum(wt[tt >= c]))
  # Corrected score residuals (each subject's unweighted form).
  q <- matrix(0, nc, 3)
  for (j in 1:nc) for (i in which(st == 2 & tt < ct[j])) for (k in which(et >= ct[j]))
    q[j, ] <- q[j, ] - wt[i] * r[i] * d[k] / S0[k] * Gk[k] / Gi[i] * (X[i, ] - xbar[k, ])
  U <- matrix(0, n, 3)
  for (i in 1:n) {
    for (k in 1:m) { p <- phi(i, k); if (p > 0) U[i, ] <- U[i, ] - r[i] * p * d[k] / S0[k] * (X[i, ] - xbar[k, ]) }
    if (st[i] == 1) U[i, ] <- U[i, ] + X[i, ] - xbar[match(tt[i], et), ]
    for (j in which(ct <= tt[i])) U[i, ] <- U[i, ] + ec[j] * q[j, ] / nn[j]^2
    if (st[i] == 0) { j <- match(tt[i], ct); U[i, ] <- U[i, ] - q[j, ] / nn[j] }
  }
  se <- numeric(m); cif <- numeric(m)
  for (k in 1:m) {
    Lam <- sum(d[1:k] / S0[1:k]); A <- colSums(matrix(d[1:k] / S0[1:k], k, 3) * xbar[1:k, , drop = FALSE])
    h <- r0 * (Lam * x0 - A); Vh <- V %*% h
    Q <- sapply(1:nc, function(j) {
      s <- 0
      for (i in which(st == 2 & tt < ct[j])) for (u in which(et >= ct[j] & et <= et[k]))
        s <- s + wt[i] * r[i] * d[u] / S0[u]^2 * Gk[u] / Gi[i]
      s })
    W <- numeric(n)
    for (i in 1:n) {
      M <- 0
      for (u in 1:k) {
        p <- phi(i, u)
        if (p > 0) M <- M - r[i] * p * d[u] / S0[u]^2
        if (st[i] == 1 && tt[i] == et[u]) M <- M + 1 / S0[u]
      }
      C <- 0
      for (j in which(ct <= tt[i])) C <- C + Q[j] * ec[j] / nn[j]^2
      if (st[i] == 0) { j <- match(tt[i], ct); C <- C - Q[j] / nn[j] }
      W[i] <- r0 * (M - C) + sum(Vh * U[i, ])
    }
    cif[k] <- 1 - exp(-r0 * Lam)
    se[k] <- exp(-r0 * Lam) * sqrt(sum((wt * W)^2))
  }
  data.frame(time = sprintf("%.17g", et), cif = sprintf("%.17g", cif), se = sprintf("%.17g", se))
}

f <- crr(sim$time, sim$event, X, failcode = 1, cencode = 0, gtol = 1e-12, maxiter = 100)
one <- rep(1, n)
G1 <- censoring_curve(one)
check <- fit_weighted(one, G1)
stopifnot(max(abs(check$coef - f$coef)) < 1e-8, max(abs(check$invinf - f$invinf)) < 1e-8)
plain <- cif_rows(f$coef, f$invinf, one, G1)
pr <- predict(f, cov1 = rbind(x0))
stopifnot(max(abs(as.numeric(plain$cif) - pr[, 2])) < 1e-8)
write.csv(plain, file.path(out, "cif.csv"), row.names = FALSE, quote = FALSE)

Gw <- censoring_curve(sim$w)
fw <- fit_weighted(sim$w, Gw)
write.csv(cif_rows(fw$coef, fw$invinf, sim$w, Gw), file.path(out, "cif_weighted.csv"), row.names = FALSE, quote = FALSE)
