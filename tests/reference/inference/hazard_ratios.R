# Reference values of hazard ratios, contrasts and profile-likelihood limits
# from R's coxph: exp(L'b) with Wald limits exp(L'b -+ z sqrt(L'VL)) from
# coef and vcov (the robust vcov of coxph(robust = TRUE), one cluster per
# row, for the COVS cases); profile-likelihood limits of L'b by refits with
# L'b fixed through an offset (the other coefficients free, in a basis of
# the complement of L) and uniroot on 2 (l_hat - l_p) = qchisq(1 - alpha, 1);
# contrast likelihood-ratio and score tests of L b = 0 by a refit in the null
# space of L and coxph with init = that fit and iter.max = 0 (fit$score is
# the score statistic at init).
# Run from the repository root:
#   Rscript tests/reference/inference/hazard_ratios.R
#
# Data: the test data sets tests/data/datapass/lung.csv (status 2 dead),
# veteran.csv, colon.csv (one row per subject, rx a CLASS variable) and
# tests/data/likelihood/ovarian.csv. CLASS variables use reference coding
# with the last level in sorted order as reference (squamous, Obs, rx 2).
#
# Output: tests/data/inference/hazard_ratios.csv, rows case,name,value.
# Names: hr<k>, wl<k>, wu<k> (Wald), rl<k>, ru<k> (robust Wald), pl<k>, pu<k>
# (profile likelihood) for the k-th row of a request in table order (after
# a selection: forward_sex);
# for parameters: plb<k>, pub<k> (exp of the profile limits of the k-th
# coefficient); for contrasts est<k>, se<k>, wald, lr, score (and their df).
suppressMessages(library(survival))
out <- "tests/data/inference"
rows <- list()
put <- function(case, name, value) rows[[length(rows) + 1]] <<- data.frame(case = case, name = name, value = value)
z <- qnorm(0.975)
ctl <- coxph.control(eps = 1e-12, toler.chol = 1e-14, iter.max = 100)

# Profile-likelihood limits of L'b: the offset theta * X L / |L|^2 holds
# L'b at theta, the complement of L is fitted.
profile_limits <- function(y, X, L, ties, alpha = 0.05, strata = NULL) {
  X <- as.matrix(X)
  full <- coxph(y ~ X, ties = ties, control = ctl)
  lhat <- full$loglik[2]
  b <- coef(full)
  se <- sqrt(drop(t(L) %*% vcov(full) %*% L))
  theta_hat <- sum(L * b)
  q <- qchisq(1 - alpha, 1)
  p <- ncol(X)
  N <- if (p > 1) qr.Q(qr(matrix(L, ncol = 1)), complete = TRUE)[, 2:p, drop = FALSE] else NULL
  dir <- X %*% L / sum(L^2)
  lp <- function(theta) {
    o <- drop(theta * dir)
    if (is.null(N)) {
      f <- coxph(y ~ offset(o), ties = ties)
      return(f$loglik[1])
    }
    Z <- X %*% N
    f <- coxph(y ~ Z + offset(o), ties = ties, control = ctl)
    f$loglik[2]
  }
  g <- function(theta) 2 * (lhat - lp(theta)) - q
  search <- function(sign) {
    step <- 2 * se
    repeat {
      edge <- theta_hat + sign * step
      if (g(edge) > 0) break
      step <- 2 * step
    }
    uniroot(g, sort(c(theta_hat, edge)), tol = 1e-12)$root
  }
  c(search(-1), search(1))
}

wald <- function(case, k, L, b, V) {
  s <- sum(L * b)
  sd <- sqrt(drop(t(L) %*% V %*% L))
  put(case, paste0("hr", k), exp(s))
  put(case, paste0("wl", k), exp(s - z * sd))
  put(case, paste0("wu", k), exp(s + z * sd))
}

read <- function(path) read.csv(path, na.strings = c(".", ""), stringsAsFactors = FALSE)

# lung: age sex ph_ecog, Breslow; HAZARDRATIO age / UNITS=10 5 CL=BOTH;
# RISKLIMITS=PL; robust limits for age per 10 years.
lung <- read("tests/data/datapass/lung.csv")
lung_all <- lung
lung <- lung[complete.cases(lung[, c("time", "status", "age", "sex", "ph_ecog")]), ]
y <- Surv(lung$time, lung$status == 2)
X <- as.matrix(lung[, c("age", "sex", "ph_ecog")])
f <- coxph(y ~ X, ties = "breslow", control = ctl)
b <- coef(f); V <- vcov(f)
for (k in 1:2) {
  u <- c(10, 5)[k]
  L <- c(u, 0, 0)
  wald("lung", k, L, b, V)
  pl <- profile_limits(y, X, L, "breslow")
  put("lung", paste0("pl", k), exp(pl[1])); put("lung", paste0("pu", k), exp(pl[2]))
}
for (j in 1:3) {
  L <- replace(numeric(3), j, 1)
  pl <- profile_limits(y, X, L, "breslow")
  put("lung", paste0("plb", j), exp(pl[1])); put("lung", paste0("pub", j), exp(pl[2]))
}
fr <- coxph(y ~ X, ties = "breslow", robust = TRUE, control = ctl)
Vr <- vcov(fr)
s <- 10 * b[1]; sr <- 10 * sqrt(Vr[1, 1])
put("lung", "rl1", exp(s - z * sr)); put("lung", "ru1", exp(s + z * sr))
# CONTRAST 'age10' age 10 / estimate=both
put("lung", "c_est", 10 * b[1]); put("lung", "c_se", 10 * sqrt(V[1, 1]))
# The 90% profile limits of every coefficient (RISKLIMITS=PL ALPHA=0.1).
for (j in 1:3) {
  L <- replace(numeric(3), j, 1)
  pl <- profile_limits(y, X, L, "breslow", alpha = 0.1)
  put("lung", paste0("plb90_", j), exp(pl[1])); put("lung", paste0("pub90_", j), exp(pl[2]))
}

# veteran: CLASS celltype (reference squamous) trt karno, Efron.
vet <- read("tests/data/datapass/veteran.csv")
levels_vet <- c("adeno", "large", "smallcell", "squamous")
Xc <- sapply(levels_vet[1:3], function(l) as.numeric(vet$celltype == l))
yv <- Surv(vet$time, vet$status)
X <- cbind(Xc, trt = vet$trt, karno = vet$karno)
f <- coxph(yv ~ X, ties = "efron", control = ctl)
b <- coef(f); V <- vcov(f)
fr <- coxph(yv ~ X, ties = "efron", robust = TRUE, control = ctl)
Vr <- vcov(fr)
design <- function(level) c(as.numeric(levels_vet[1:3] == level), 0, 0)
pairs_of <- function(diff) {
  out <- list()
  n <- length(levels_vet)
  if (diff == "ref") for (a in 1:3) out[[length(out) + 1]] <- c(a, 4)
  if (diff != "ref")
    for (a in 1:(n - 1)) for (c in (a + 1):n) {
      out[[length(out) + 1]] <- c(a, c)
      if (diff == "pairwise") out[[length(out) + 1]] <- c(c, a)
    }
  out
}
for (diff in c("ref", "all", "pairwise")) {
  case <- paste0("veteran_", diff)
  pr <- pairs_of(diff)
  for (k in seq_along(pr)) {
    L <- design(levels_vet[pr[[k]][1]]) - design(levels_vet[pr[[k]][2]])
    wald(case, k, L, b, V)
    s <- sum(L * b); sr <- sqrt(drop(t(L) %*% Vr %*% L))
    put(case, paste0("rl", k), exp(s - z * sr)); put(case, paste0("ru", k), exp(s + z * sr))
    pl <- profile_limits(yv, X, L, "efron")
    put(case, paste0("pl", k), exp(pl[1])); put(case, paste0("pu", k), exp(pl[2]))
  }
}
# CONTRAST 'adeno vs large' celltype 1 -1 0 / estimate=exp test(all), and
# the two-row CONTRAST 'two' celltype 1 0 0, celltype 0 1 0 / test(all).
contrast_tests <- function(case, Lm) {
  Lm <- matrix(Lm, ncol = ncol(X))
  l <- drop(Lm %*% b)
  put(case, "wald", drop(t(l) %*% solve(Lm %*% V %*% t(Lm)) %*% l))
  put(case, "rwald", drop(t(l) %*% solve(Lm %*% Vr %*% t(Lm)) %*% l))
  for (i in seq_along(l)) {
    put(case, paste0("est", i), l[i])
    put(case, paste0("se", i), sqrt(drop(Lm[i, ] %*% V %*% Lm[i, ])))
  }
  N <- qr.Q(qr(t(Lm)), complete = TRUE)[, (nrow(Lm) + 1):ncol(X), drop = FALSE]
  Z <- X %*% N
  g <- coxph(yv ~ Z, ties = "efron", control = ctl)
  put(case, "lr", 2 * (f$loglik[2] - g$loglik[2]))
  start <- drop(N %*% coef(g))
  s <- coxph(yv ~ X, ties = "efron", init = start, control = coxph.control(iter.max = 0))
  put(case, "score", s$score)
}
contrast_tests("contrast_one", c(1, -1, 0, 0, 0))
contrast_tests("contrast_two", rbind(c(1, 0, 0, 0, 0), c(0, 1, 0, 0, 0)))

# veteran with trt*karno: HAZARDRATIO trt (karno at its mean) and
# HAZARDRATIO trt / AT(karno=50 80).
X <- cbind(trt = vet$trt, karno = vet$karno, tk = vet$trt * vet$karno)
f <- coxph(yv ~ X, ties = "efron", control = ctl)
b <- coef(f); V <- vcov(f)
wald("trt_mean", 1, c(1, 0, mean(vet$karno)), b, V)
for (k in 1:2) wald("trt_at", k, c(1, 0, c(50, 80)[k]), b, V)
put("trt_mean", "karno_mean", mean(vet$karno))

# The same model with STRATA prior and WEIGHT w = 0.5 + (diagtime mod 4) / 4:
# HAZARDRATIO trt holds karno at its mean weighted by w over the rows used,
# pooled over the strata.
vw <- 0.5 + (vet$diagtime %% 4) / 4
# (With weights that are not whole, coxph's var is the robust one; the
# model-based covariance is its naive.var.)
f <- coxph(yv ~ X + strata(vet$prior), weights = vw, ties = "efron", control = ctl)
b <- coef(f); V <- f$naive.var
karno_w <- sum(vw * vet$karno) / sum(vw)
wald("trt_wmean", 1, c(1, 0, karno_w), b, V)
put("trt_wmean", "karno_mean", karno_w)

# colon: CLASS rx (reference Obs) sex rx*sex, Breslow.
colon <- read("tests/data/datapass/colon.csv")
yc <- Surv(colon$time, colon$status)
lev <- as.numeric(colon$rx == "Lev"); l5 <- as.numeric(colon$rx == "Lev+5FU")
X <- cbind(lev, l5, sex = colon$sex, levsex = lev * colon$sex, l5sex = l5 * colon$sex)
f <- coxph(yc ~ X, ties = "breslow", control = ctl)
b <- coef(f); V <- vcov(f)
# HAZARDRATIO rx / DIFF=REF AT(sex=0 1): Lev vs Obs, Lev+5FU vs Obs at sex 0, then 1.
k <- 0
for (sx in c(0, 1)) for (j in 1:2) {
  k <- k + 1
  L <- c(j == 1, j == 2, 0, (j == 1) * sx, (j == 2) * sx) * 1
  wald("colon_rx", k, L, b, V)
  pl <- profile_limits(yc, X, L, "breslow")
  put("colon_rx", paste0("pl", k), exp(pl[1])); put("colon_rx", paste0("pu", k), exp(pl[2]))
}
# HAZARDRATIO sex: one row per rx level (Lev, Lev+5FU, Obs).
for (j in 1:3) wald("colon_sex", j, c(0, 0, 1, j == 1, j == 2) * 1, b, V)

# ovarian: age ecog_ps rx, Breslow; profile limits of every coefficient.
ov <- read("tests/data/likelihood/ovarian.csv")
yo <- Surv(ov$time, ov$status)
X <- as.matrix(ov[, c("age", "ecog_ps", "rx")])
for (j in 1:3) {
  L <- replace(numeric(3), j, 1)
  pl <- profile_limits(yo, X, L, "breslow")
  put("ovarian", paste0("plb", j), exp(pl[1])); put("ovarian", paste0("pub", j), exp(pl[2]))
}

# lung after FORWARD selection among age sex ph_ecog ph_karno wt_loss
# (Efron), which keeps sex and ph_ecog: HAZARDRATIO sex / CL=BOTH of the
# selected model, fitted on the rows complete for all five candidates.
five <- lung_all[complete.cases(lung_all[, c("time", "status", "age", "sex", "ph_ecog", "ph_karno", "wt_loss")]), ]
y5 <- Surv(five$time, five$status == 2)
X <- as.matrix(five[, c("sex", "ph_ecog")])
f <- coxph(y5 ~ X, ties = "efron", control = ctl)
wald("forward_sex", 1, c(1, 0), coef(f), vcov(f))
pl <- profile_limits(y5, X, c(1, 0), "efron")
put("forward_sex", "pl1", exp(pl[1])); put("forward_sex", "pu1", exp(pl[2]))

res <- do.call(rbind, rows)
res$value <- sprintf("%.17g", res$value)
write.csv(res, file.path(out, "hazard_ratios.csv"), row.names = FALSE, quote = FALSE)
