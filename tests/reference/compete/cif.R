# Reference values of the cumulative incidence function of a Fine-Gray fit
# for one covariate set: the estimate from cmprsk::predict.crr, and its
# standard error from the influence function written out directly, term by
# term, in O(n^2) loops over the subjects and the event times: the
# martingale part, the part through the estimated censoring curve and the
# part through beta (crr's score residuals with their censoring correction
# are formed the same way), sigma^2(t) = sum_i W_i(t)^2 on the scale of
# r Lambda(t), and the standard error of F by the delta method.
# Run from the repository root (after fine_gray.R):
#   Rscript tests/reference/compete/cif.R
# Data: tests/data/compete/fgsim.csv (distinct times, no ties).
# Output: tests/data/compete/cif.csv, columns time, cif, se (CLTYPE=LINEAR
# standard error of the CIF) at every event time, for x1 = 0.5, x2 = 1,
# x3 = 0.25.
suppressMessages({library(survival); library(cmprsk)})
out <- "tests/data/compete"
sim <- read.csv(file.path(out, "fgsim.csv"))
X <- cbind(sim$x1, sim$x2, sim$x3)
f <- crr(sim$time, sim$event, X, failcode = 1, cencode = 0, gtol = 1e-12, maxiter = 100)
x0 <- c(0.5, 1, 0.25)
pr <- predict(f, cov1 = rbind(x0))
n <- nrow(sim); tt <- sim$time; st <- sim$event; b <- f$coef
r <- drop(exp(X %*% b)); r0 <- exp(sum(x0 * b))
# G(t-): the product-limit curve of the censorings just before t.
km <- survfit(Surv(tt, st == 0) ~ 1)
G <- function(s) { i <- findInterval(s, km$time, left.open = TRUE); c(1, km$surv)[i + 1] }
Gi <- G(tt)
et <- sort(unique(tt[st == 1])); m <- length(et)
S0 <- numeric(m); xbar <- matrix(0, m, 3); d <- numeric(m)
for (k in 1:m) {
  w <- ifelse(tt >= et[k], 1, ifelse(st == 2, G(et[k]) / Gi, 0))
  S0[k] <- sum(w * r); xbar[k, ] <- colSums(w * r * X) / S0[k]; d[k] <- sum(tt == et[k] & st == 1)
}
Gk <- G(et)
phi <- function(i, k) if (et[k] <= tt[i]) 1 else if (st[i] == 2) Gk[k] / Gi[i] else 0
# Censoring times, their counts and numbers at risk.
ct <- sort(unique(tt[st == 0])); nc <- length(ct)
ec <- sapply(ct, function(c) sum(tt == c & st == 0)); nn <- sapply(ct, function(c) sum(tt >= c))
# Corrected score residuals.
q <- matrix(0, nc, 3)
for (j in 1:nc) for (i in which(st == 2 & tt < ct[j])) for (k in which(et >= ct[j]))
  q[j, ] <- q[j, ] - r[i] * d[k] / S0[k] * Gk[k] / Gi[i] * (X[i, ] - xbar[k, ])
U <- matrix(0, n, 3)
for (i in 1:n) {
  for (k in 1:m) { p <- phi(i, k); if (p > 0) U[i, ] <- U[i, ] - r[i] * p * d[k] / S0[k] * (X[i, ] - xbar[k, ]) }
  if (st[i] == 1) U[i, ] <- U[i, ] + X[i, ] - xbar[match(tt[i], et), ]
  for (j in which(ct <= tt[i])) U[i, ] <- U[i, ] + ec[j] * q[j, ] / nn[j]^2
  if (st[i] == 0) { j <- match(tt[i], ct); U[i, ] <- U[i, ] - q[j, ] / nn[j] }
}
V <- f$invinf
se <- numeric(m); cif <- numeric(m)
for (k in 1:m) {
  Lam <- sum(d[1:k] / S0[1:k]); A <- colSums(matrix(d[1:k] / S0[1:k], k, 3) * xbar[1:k, , drop = FALSE])
  h <- r0 * (Lam * x0 - A); Vh <- V %*% h
  Q <- sapply(1:nc, function(j) {
    s <- 0
    for (i in which(st == 2 & tt < ct[j])) for (u in which(et >= ct[j] & et <= et[k]))
      s <- s + r[i] * d[u] / S0[u]^2 * Gk[u] / Gi[i]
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
  se[k] <- exp(-r0 * Lam) * sqrt(sum(W^2))
}
stopifnot(max(abs(cif - pr[, 2])) < 1e-8)
write.csv(data.frame(time = sprintf("%.17g", et), cif = sprintf("%.17g", cif), se = sprintf("%.17g", se)),
          file.path(out, "cif.csv"), row.names = FALSE, quote = FALSE)
