# Firth's penalised fit of veteran (R's survival package), karno + age with
# Breslow ties, in closed form, written to tests/data/fit/firth_veteran.csv
# as rows name,value. Run from the repository root:
#   Rscript tests/reference/fit/firth_veteran.R
#
# With the Breslow partial likelihood l(b), its score U(b) and information
# I(b) = sum over deaths of the weighted covariance of x in the risk set,
# the penalised log likelihood is l*(b) = l(b) + 1/2 log det I(b) and its
# score U*_r = U_r + 1/2 tr(I^-1 dI/db_r), where dI/db_r is the sum over
# deaths of the weighted third central moments E[(x_j - m_j)(x_k - m_k)
# (x_r - m_r)]. l, U and I are checked against coxph at every point used.
# The estimate solves U*(b) = 0 by Newton's method with the information I
# (Firth's iteration) until |U*| < 1e-11. Reported, as the fit reports
# them: -2 log L without covariates (the unpenalised null, -2 l(0)) and
# with covariates (-2 l*(b)), AIC and SBC with k = 2 and the number of
# deaths, the likelihood-ratio test 2 (l*(b) - l(0)), the score test
# U*(0)' I(0)^-1 U*(0), the Wald test b' I(b) b, and the estimates with
# standard errors from I(b)^-1.
suppressMessages(library(survival))
d <- veteran
X <- cbind(karno = d$karno, age = d$age)
tm <- d$time
st <- d$status

parts <- function(b) {
  w <- exp(drop(X %*% b))
  p <- ncol(X)
  l <- 0; U <- rep(0, p); I <- matrix(0, p, p); dI <- array(0, c(p, p, p))
  for (i in which(st == 1)) {
    r <- tm >= tm[i]
    wr <- w[r] / sum(w[r])
    Xr <- X[r, , drop = FALSE]
    m <- colSums(Xr * wr)
    C <- sweep(Xr, 2, m)
    l <- l + sum(X[i, ] * b) - log(sum(w[r]))
    U <- U + X[i, ] - m
    I <- I + t(C * wr) %*% C
    for (k in seq_len(p)) dI[, , k] <- dI[, , k] + t(C * (wr * C[, k])) %*% C
  }
  Iinv <- solve(I)
  Ustar <- U + 0.5 * sapply(seq_len(p), function(k) sum(diag(Iinv %*% dI[, , k])))
  fit <- coxph(Surv(tm, st) ~ X, ties = "breslow", init = b, control = coxph.control(iter.max = 0))
  stopifnot(abs(fit$loglik[2] - l) < 1e-9 * abs(l), max(abs(solve(vcov(fit)) - I)) < 1e-8 * max(abs(I)))
  list(l = l, U = U, I = I, Ustar = Ustar, pen = l + 0.5 * as.numeric(determinant(I)$modulus))
}

b <- c(karno = 0, age = 0)
zero <- parts(b)
for (it in 1:100) {
  q <- parts(b)
  if (max(abs(q$Ustar)) < 1e-11) break
  b <- b + drop(solve(q$I, q$Ustar))
}
q <- parts(b)
stopifnot(max(abs(q$Ustar)) < 1e-11)
k <- 2
events <- sum(st)
rows <- c(coef0 = unname(b[1]), coef1 = unname(b[2]), se0 = sqrt(solve(q$I)[1, 1]), se1 = sqrt(solve(q$I)[2, 2]),
          null_m2logl = -2 * zero$l, m2logl = -2 * q$pen, aic = -2 * q$pen + 2 * k, sbc = -2 * q$pen + k * log(events),
          lr = 2 * (q$pen - zero$l), score = drop(t(zero$Ustar) %*% solve(zero$I, zero$Ustar)),
          wald = drop(t(b) %*% q$I %*% b))
write.csv(data.frame(name = names(rows), value = sprintf("%.17g", rows)), "tests/data/fit/firth_veteran.csv",
          row.names = FALSE, quote = FALSE)
print(rows, digits = 12)
