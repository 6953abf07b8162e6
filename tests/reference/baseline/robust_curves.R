# Reference values of BASELINE's robust standard errors under COVS: the
# mean cumulative function of recurrent events with COVS(AGGREGATE) and ID,
# and the survival's standard error with COVS (each row a subject), from
# the sandwich formula written out here (R's survfit on a cluster() fit is
# not this estimator), with the fit pinned at TAVRO's estimates
# (tests/data/output/betas.csv; coxph(..., init = beta, iter.max = 0)).
#
# In stratum s, at its event times t_j with d_j failures (the sum of their
# case weights w), S0_j = sum of w exp(x' beta) over the rows at risk
# (start < t_j <= stop), Zbar_j the risk-weighted mean of x and
# dL_j = d_j / S0_j, a subject i has
#   psi_i(t_k) = sum_{j<=k} sum over its rows w (dN_ij - Y_ij r_i dL_j) / S0_j,
# and phi_i = V U_i, its score residuals times w summed over all its rows
# times the model-based covariance (without weights,
# residuals(fit, "dfbeta", collapse = id)). For a
# covariate set x of r_x = exp(x' beta), h_k = sum_{j<=k} dL_j (Zbar_j - x)
# and, over the stratum's subjects,
#   se(t_k) = r_x sqrt(sum_i (psi_i(t_k) - h_k' phi_i)^2).
# The mean cumulative function is r_x L0(t_k), checked against survfit's
# cumhaz; its limits M exp(-+ 1.96 se / M).
#
# Cases:
#   bladder_breslow  bladder2 (start, stop], rx number size, strata enum,
#                    subjects by id: MCF at tests/data/baseline/bladder_sets.csv
#   lung_breslow     lung, age sex ph_ecog ph_karno, each row a subject: the
#                    survival exp(-r_x L0) and its standard error S se at
#                    tests/data/baseline/lung_sets.csv (METHOD=BRESLOW)
#   lungw_breslow    the same with case weights w = 0.5 + (age mod 4) / 4
# Run from the repository root:
#   Rscript tests/reference/baseline/robust_curves.R
# Output: tests/data/baseline/robust.csv.
suppressMessages(library(survival))
out <- "tests/data/baseline"
read_data <- function(path) read.csv(path, na.strings = c(".", ""))
pinned <- read.csv("tests/data/output/betas.csv")
num <- function(df) {
  for (k in names(df)) if (is.numeric(df[[k]])) df[[k]] <- ifelse(is.na(df[[k]]), "", sprintf("%.17g", df[[k]]))
  df
}
betas <- function(key) {
  b <- unlist(pinned[pinned$case == key, grep("^beta", names(pinned))])
  unname(b[!is.na(b)])
}

robust_rows <- function(key, formula, d, ties, subject, sets, strata_of = NULL, weights = NULL) {
  d$wt <- if (is.null(weights)) 1 else weights
  if (key %in% pinned$case) {
    b <- betas(key)
    fit <- coxph(formula, data = d, ties = ties, weights = wt, init = b, control = coxph.control(iter.max = 0),
                 model = TRUE)
  } else {
    fit <- coxph(formula, data = d, ties = ties, weights = wt,
                 control = coxph.control(eps = 1e-14, iter.max = 100, toler.chol = 1e-15), model = TRUE)
    b <- unname(coef(fit))
  }
  used <- if (is.null(fit$na.action)) seq_len(nrow(d)) else seq_len(nrow(d))[-fit$na.action]
  X <- model.matrix(fit)
  y <- fit$y
  start <- if (ncol(y) == 3) y[, 1] else rep(-Inf, nrow(y))
  stop_t <- y[, ncol(y) - 1]
  status <- y[, ncol(y)]
  r <- exp(drop(X %*% b))
  subj <- subject[used]
  w <- d$wt[used]
  # With weights that are not whole, coxph's var is its robust variance and
  # naive.var the model-based one.
  V <- if (is.null(fit$naive.var)) fit$var else fit$naive.var
  phi <- rowsum(residuals(fit, "score") * w, subj, reorder = TRUE) %*% V
  ids <- sort(unique(subj))
  st <- if (is.null(strata_of)) rep(1, length(used)) else strata_of[used]
  rows <- list()
  for (s in sort(unique(st))) {
    inS <- st == s
    times <- sort(unique(stop_t[inS & status == 1]))
    J <- length(times)
    dj <- sapply(times, function(t) sum(w[inS & status == 1 & stop_t == t]))
    S0 <- sapply(times, function(t) sum((w * r)[inS & start < t & stop_t >= t]))
    S1 <- t(sapply(times, function(t) { k <- inS & start < t & stop_t >= t; colSums(X[k, , drop = FALSE] * (w * r)[k]) }))
    if (ncol(X) == 1) S1 <- t(S1)
    dL <- dj / S0
    Zbar <- S1 / S0
    present <- sort(unique(subj[inS]))
    psi <- matrix(0, length(present), J)
    for (i in which(inS)) {
      k <- match(subj[i], present)
      atrisk <- which(start[i] < times & times <= stop_t[i])
      psi[k, atrisk] <- psi[k, atrisk] - w[i] * r[i] * dL[atrisk] / S0[atrisk]
      if (status[i] == 1) { j <- match(stop_t[i], times); psi[k, j] <- psi[k, j] + w[i] / S0[j] }
    }
    psi <- t(apply(psi, 1, cumsum))
    if (J == 1) psi <- t(psi)
    ph <- phi[match(present, ids), , drop = FALSE]
    for (j in seq_len(nrow(sets))) {
      x <- unlist(sets[j, ])
      rx <- exp(sum(x * b))
      L0 <- cumsum(dL)
      h <- apply(dL * sweep(Zbar, 2, x), 2, cumsum)
      if (J == 1) h <- t(h)
      se <- rx * sqrt(colSums((psi - ph %*% t(h))^2))
      k <- seq_len(J) %% 4 == 1 | seq_len(J) == J
      rows[[length(rows) + 1]] <- data.frame(case = key, stratum = match(s, sort(unique(st))), set = j, time = times[k],
                                             mcf = (rx * L0)[k], stdmcf = se[k], survival = exp(-rx * L0)[k],
                                             stderr = (exp(-rx * L0) * se)[k])
    }
  }
  do.call(rbind, rows)
}

bladder <- read_data("tests/data/inference/bladder2.csv")
sets <- read.csv(file.path(out, "bladder_sets.csv"))
f <- Surv(start, stop, event) ~ rx + number + size + strata(enum)
a <- robust_rows("bladder_breslow", f, bladder, "breslow", bladder$id, sets, strata_of = bladder$enum)
# The mean cumulative function is survfit's cumulative hazard.
fit <- coxph(f, data = bladder, ties = "breslow", init = betas("bladder_breslow"), control = coxph.control(iter.max = 0))
sf <- survfit(fit, newdata = sets, ctype = 1)
for (i in seq_len(nrow(a))) {
  one <- sf[a$stratum[i], a$set[i]]
  stopifnot(isTRUE(all.equal(one$cumhaz[match(a$time[i], one$time)], a$mcf[i], tolerance = 1e-12)))
}
lung <- read_data("tests/data/datapass/lung.csv")
sets <- read.csv(file.path(out, "lung_sets.csv"))
b2 <- robust_rows("lung_breslow", Surv(time, status == 2) ~ age + sex + ph_ecog + ph_karno, lung, "breslow", seq_len(nrow(lung)), sets)
# The same with the case weights w = 0.5 + (age mod 4) / 4, R's fit at its
# own optimum (no TAVRO estimates are pinned for it).
b3 <- robust_rows("lungw_breslow", Surv(time, status == 2) ~ age + sex + ph_ecog + ph_karno, lung, "breslow",
                  seq_len(nrow(lung)), sets, weights = 0.5 + (lung$age %% 4) / 4)
write.csv(num(rbind(a, b2, b3)), file.path(out, "robust.csv"), row.names = FALSE, quote = FALSE)
