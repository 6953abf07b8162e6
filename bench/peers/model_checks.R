# R beside the model checks' benchmarks. Data: p = 5 standard normal
# covariates (4 decimals), times 1..2000 drawn evenly, 70% events,
# TIES=BRESLOW.
#  - ZPH and EV on n = 10^6 rows: the fit, then cox.zph (transform = "km";
#    survival 3.x's score test, which does the same passes over the event
#    rows as the older correlation test).
#  - ASSESS on n = 10^5 rows: 1,000 paths of Lin, Wei and Ying's
#    cumulative-residual processes for the functional form of each of the 5
#    covariates and the proportional hazards of each parameter, by a
#    vectorised implementation of the formulas of
#    tests/reference/checks/assess.R (per path O(n) for each covariate,
#    O(T) for each parameter; the paths in blocks of 100), one thread.
# Writes the data and the TAVRO programs beside it:
#   Rscript bench/peers/model_checks.R [FOLDER]
# then, in FOLDER: `tavro checks_fit.tav` (the fit alone), `tavro
# checks_zph.tav` (with ZPH(TRANSFORM=KM NOPLOT)), `tavro checks_zph_graphs.tav`
# (ZPH with its graphs), `tavro checks_assess.tav` (ASSESS, RESAMPLE=1000,
# PLOTS=NONE), `tavro checks_assess_graphs.tav` (the same with the graphs of
# 20 paths), and the EV programs checks_ev_<n>.tav on the first n rows.
#
# Beside bench/model_checks_bench.cpp (ten covariates, the CSV file that it
# or `tavro_bench_data 1000000` writes):
#   Rscript bench/peers/model_checks.R FOLDER FILE
# times only coxph and cox.zph(transform = "km") on FILE, elapsed and CPU.
suppressMessages(library(survival))
args <- commandArgs(trailingOnly = TRUE)
folder <- if (length(args) > 0) args[1] else tempdir()
if (length(args) > 1) {
  d <- read.csv(args[2])
  f10 <- Surv(time, status) ~ x1 + x2 + x3 + x4 + x5 + x6 + x7 + x8 + x9 + x10
  seconds <- function(tm) sprintf("%.2f s elapsed, %.2f s CPU", tm[["elapsed"]], tm[["user.self"]] + tm[["sys.self"]])
  fit_time <- system.time(fit <- coxph(f10, data = d, ties = "breslow"))
  zph_time <- system.time(z <- cox.zph(fit, transform = "km"))
  cat(sprintf("n = %d, p = 10: coxph %s; cox.zph %s\n", nrow(d), seconds(fit_time), seconds(zph_time)))
  quit(save = "no")
}
set.seed(7)
make <- function(n, p = 5) {
  x <- matrix(round(rnorm(n * p), 4), n, p, dimnames = list(NULL, paste0("x", 1:p)))
  data.frame(time = sample.int(2000, n, replace = TRUE), status = rbinom(n, 1, 0.7), x)
}
big <- make(1e6)
f <- Surv(time, status) ~ x1 + x2 + x3 + x4 + x5
fit_time <- system.time(fit <- coxph(f, data = big, ties = "breslow"))[["elapsed"]]
zph_time <- system.time(z <- cox.zph(fit, transform = "km"))[["elapsed"]]
cat(sprintf("n = 10^6: coxph %.2f s; cox.zph %.2f s\n", fit_time, zph_time))

# Lin, Wei and Ying's checks at a Breslow fit without strata.
lwy <- function(fit, X, paths, block = 100) {
  b <- coef(fit); V <- fit$var; p <- length(b)
  time <- fit$y[, 1]; d <- fit$y[, 2]; n <- length(time)
  X <- sweep(X, 2, colMeans(X))
  r <- exp(drop(X %*% b))
  ut <- sort(unique(time[d == 1])); T <- length(ut)
  o <- order(-time)
  at <- n - findInterval(ut, sort(time), left.open = TRUE)  # rows with time >= t
  S0 <- cumsum(r[o])[at]
  S1 <- apply(r[o] * X[o, , drop = FALSE], 2, cumsum)[at, , drop = FALSE]
  pairs <- which(lower.tri(V, diag = TRUE), arr.ind = TRUE)
  S2 <- sapply(seq_len(nrow(pairs)), function(k) cumsum(r[o] * X[o, pairs[k, 1]] * X[o, pairs[k, 2]])[at])
  dcount <- tabulate(match(time[d == 1], ut), T)
  dL <- dcount / S0; L <- cumsum(dL)
  zbar <- S1 / S0
  Zc <- apply(dL * zbar, 2, cumsum)
  Vt <- S2 / S0 - zbar[, pairs[, 1]] * zbar[, pairs[, 2]]
  k <- findInterval(time, ut)  # the row's last event time index (0: none)
  Lrow <- c(0, L)[k + 1]
  M <- d - r * Lrow
  ev <- which(d == 1); kt <- match(time[ev], ut)
  sres <- X[ev, , drop = FALSE] - zbar[kt, , drop = FALSE]
  Zrow <- rbind(0, Zc)[k + 1, , drop = FALSE]
  Drow <- r * (X * Lrow - Zrow)
  # Icum: per time the p x p sum of (events) Vt, cumulated.
  Icum <- apply(dcount * Vt, 2, cumsum)
  full <- function(row) { m <- matrix(0, p, p); m[pairs] <- row; m[pairs[, 2:1]] <- row; m }
  ff <- lapply(1:p, function(c) {
    ord <- order(X[, c]); xs <- X[ord, c]
    ends <- c(which(diff(xs) > 0), n)
    list(ord = ord, ends = ends, W = cumsum(M[ord])[ends],
         B = (apply(Drow[ord, , drop = FALSE], 2, cumsum)[ends, , drop = FALSE]) %*% V)
  })
  sig <- sqrt(diag(V))
  Uobs <- lapply(1:p, function(j) sig[j] * cumsum(rowsum(sres[, j], kt, reorder = TRUE)[, 1]))
  ffsup <- matrix(0, paths, p); phsup <- matrix(0, paths, p)
  for (start in seq(1, paths, by = block)) {
    m <- min(block, paths - start + 1)
    G <- matrix(rnorm(length(ev) * m), length(ev), m)
    u <- crossprod(sres, G)            # p x m
    w <- V %*% u
    Cc <- apply(rowsum(G, kt, reorder = TRUE) / S0, 2, cumsum)  # T x m
    Q <- -r * rbind(0, Cc)[k + 1, , drop = FALSE]
    Q[ev, ] <- Q[ev, ] + G
    for (c in 1:p) {
      A <- apply(Q[ff[[c]]$ord, , drop = FALSE], 2, cumsum)[ff[[c]]$ends, , drop = FALSE] - ff[[c]]$B %*% u
      ffsup[start:(start + m - 1), c] <- apply(abs(A), 2, max)
    }
    for (j in 1:p) {
      cum <- apply(rowsum(sres[, j] * G, kt, reorder = TRUE), 2, cumsum)
      Ij <- Icum[, sapply(1:p, function(m2) which((pairs[, 1] == j & pairs[, 2] == m2) | (pairs[, 1] == m2 & pairs[, 2] == j))[1])]
      phsup[start:(start + m - 1), j] <- apply(abs(sig[j] * (cum - Ij %*% w)), 2, max)
    }
  }
  data.frame(check = rep(c("ff", "ph"), each = p), parameter = rep(colnames(X), 2),
             sup = c(sapply(ff, function(x) max(abs(x$W))), sapply(Uobs, function(u) max(abs(u)))),
             p = c(sapply(1:p, function(c) mean(ffsup[, c] >= max(abs(ff[[c]]$W)))),
                   sapply(1:p, function(j) mean(phsup[, j] >= max(abs(Uobs[[j]]))))))
}
small <- make(1e5)
afit <- coxph(f, data = small, ties = "breslow")
assess_time <- system.time(a <- lwy(afit, as.matrix(small[, paste0("x", 1:5)]), 1000))[["elapsed"]]
cat(sprintf("n = 10^5: LWY checks, 1000 paths, 5 covariates: %.2f s\n", assess_time))
print(a, digits = 8)

write.csv(big, file.path(folder, "big.csv"), row.names = FALSE, quote = FALSE)
write.csv(small, file.path(folder, "small.csv"), row.names = FALSE, quote = FALSE)
model <- "model time*status(0) = x1 x2 x3 x4 x5 / ties=breslow;"
writeLines(sprintf("proc tavro data=big; %s run;", model), file.path(folder, "checks_fit.tav"))
writeLines(sprintf("proc tavro data=big zph(transform=km noplot); %s run;", model), file.path(folder, "checks_zph.tav"))
writeLines(sprintf("proc tavro data=big zph(transform=km); %s run;", model), file.path(folder, "checks_zph_graphs.tav"))
assess <- "assess var=(x1 x2 x3 x4 x5) ph / resample=1000 seed=11;"
writeLines(sprintf("proc tavro data=small plots=none; %s %s run;", model, assess), file.path(folder, "checks_assess.tav"))
writeLines(sprintf("proc tavro data=small; %s %s run;", model, assess), file.path(folder, "checks_assess_graphs.tav"))
writeLines(sprintf("proc tavro data=small; %s run;", model), file.path(folder, "checks_small_fit.tav"))
for (n in c(10000, 20000, 40000)) {
  write.csv(small[seq_len(n), ], file.path(folder, sprintf("ev%d.csv", n)), row.names = FALSE, quote = FALSE)
  writeLines(sprintf("proc tavro data=ev%d ev; %s run;", n, model), file.path(folder, sprintf("checks_ev_%d.tav", n)))
  writeLines(sprintf("proc tavro data=ev%d; %s run;", n, model), file.path(folder, sprintf("checks_evfit_%d.tav", n)))
}
