# Reference values of the OUTPUT statement's statistics per observation from
# R's survival package, at the estimates that TAVRO reaches.
#
# Each case is fitted by coxph at full convergence; when
# tests/data/output/betas.csv holds TAVRO's estimates for the case, the fit is
# pinned there instead (coxph(..., init = beta, iter.max = 0)), so that every
# statistic is R's at the same estimate. Then, per data row (NA where R leaves
# the row out):
#   xbeta, stdxbeta  predict(type = "lp", se.fit = TRUE, reference = "zero")
#   resmart, resdev  residuals "martingale", "deviance"
#   ressco<k>        residuals "score"
#   ressch<k>        x - the risk-set mean at the row's own event time
#                    (coxph.detail's means; checked against residuals
#                    "schoenfeld" as sorted values), events only
#   wtressch<k>      D V ressch (D the number of events), checked against
#                    residuals "scaledsch" - coef
#   dfbeta<k>        residuals "dfbeta"
#   ld               rowSums((U V) * U), U the score residuals
#   lmax             per stratum the leading eigenvector of U V U', its sign
#                    making the entry of largest size positive
#   surv_breslow, surv_fleming, surv_pl
#                    survfit(fit, newdata = row) at the row's time, with
#                    (ctype, stype) = (1, 2), (2, 2) and (1, 1)
#   atrisk           rows of the stratum in the fit at risk at the row's
#                    time (entry before it, exit at or after it); censored
#                    rows with an entry time get NA
# Cases:
#   lung_<ties>        lung, time*status(1) = age sex ph_ecog ph_karno
#                      (rows with a missing covariate left out)
#   lungstrata_<ties>  lung, age ph_ecog, strata sex
#   veteran_efron      veteran, karno age celltype (CLASS, reference the last
#                      level, squamous), strata prior
#   ovarian_breslow    ovarian, age ecog_ps, strata rx
#   bladder_<ties>     bladder2 (start, stop], rx number size, strata enum
#   heart_<ties>       heart (start, time], age year surgery transplant
# Run from the repository root:
#   Rscript tests/reference/output/observation_statistics.R
# Output: tests/data/output/<case>.csv (column row: the 1-based data row).
suppressMessages(library(survival))
out <- "tests/data/output"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
read_data <- function(path) read.csv(path, na.strings = c(".", ""))
num <- function(df) {
  df[] <- lapply(df, function(v) ifelse(is.na(v), "", sprintf("%.17g", as.numeric(v))))
  df
}
betas_file <- file.path(out, "betas.csv")
pinned <- if (file.exists(betas_file)) read.csv(betas_file) else NULL
ctl <- coxph.control(eps = 1e-14, iter.max = 100, toler.chol = 1e-15)

# The statistics of one case. formula's right side names the covariates
# (and strata()); d is the data, counting = TRUE for (start, stop].
case_statistics <- function(name, formula, d, ties) {
  key <- paste0(name, "_", ties)
  fit <- coxph(formula, data = d, ties = ties, control = ctl, na.action = na.exclude, model = TRUE)
  b <- unname(coef(fit))
  if (!is.null(pinned) && key %in% pinned$case) {
    b <- unlist(pinned[pinned$case == key, grep("^beta", names(pinned))])
    b <- unname(b[!is.na(b)])
    fit <- coxph(formula, data = d, ties = ties, init = b, control = coxph.control(iter.max = 0),
                 na.action = na.exclude, model = TRUE)
  }
  p <- length(b)
  n <- nrow(d)
  V <- fit$var
  y <- fit$y
  counting <- ncol(y) == 3
  used <- !seq_len(n) %in% fit$na.action
  mf <- model.frame(fit)
  X <- model.matrix(fit)
  sc <- grep("^strata\\(", names(mf))
  strat <- if (length(sc) == 0) rep(1L, sum(used)) else as.integer(mf[[sc]])
  tstop <- y[, ncol(y) - 1]
  tstart <- if (counting) y[, 1] else rep(-Inf, sum(used))
  status <- y[, ncol(y)]

  res <- data.frame(row = seq_len(n))
  pr <- predict(fit, type = "lp", se.fit = TRUE, reference = "zero")
  res$xbeta <- pr$fit
  res$stdxbeta <- pr$se.fit
  res$resmart <- residuals(fit, "martingale")
  res$resdev <- residuals(fit, "deviance")
  U <- matrix(residuals(fit, "score"), ncol = p)
  DF <- matrix(residuals(fit, "dfbeta"), ncol = p)

  # Schoenfeld residuals by row: x less the mean of the row's own event time.
  det <- coxph.detail(fit)
  dm <- matrix(det$means, ncol = p)
  dstrat <- if (is.null(det$strata)) rep(1L, length(det$time)) else rep(seq_along(det$strata), det$strata)
  S <- matrix(NA_real_, sum(used), p)
  for (i in which(status == 1)) {
    j <- which(dstrat == strat[i] & det$time == tstop[i])
    S[i, ] <- X[i, ] - dm[j, ]
  }
  sch <- matrix(residuals(fit, "schoenfeld"), ncol = p)
  stopifnot(isTRUE(all.equal(sort(S[status == 1, 1]), sort(sch[, 1]), tolerance = 1e-12)))
  D <- sum(status)
  W <- D * S %*% V
  scaled <- matrix(residuals(fit, "scaledsch"), ncol = p)
  stopifnot(isTRUE(all.equal(sort(W[status == 1, 1]), sort(scaled[, 1] - b[1]), tolerance = 1e-10)))

  Uu <- U[used, , drop = FALSE]
  ld <- rowSums((Uu %*% V) * Uu)
  lmax <- rep(NA_real_, sum(used))
  if (!counting) {
    for (s in unique(strat)) {
      k <- which(strat == s)
      B <- Uu[k, , drop = FALSE] %*% V %*% t(Uu[k, , drop = FALSE])
      v <- eigen(B, symmetric = TRUE)$vectors[, 1]
      lmax[k] <- v * sign(v[which.max(abs(v))])
    }
  }

  surv <- matrix(NA_real_, sum(used), 3)
  methods <- list(c(1, 2), c(2, 2), c(1, 1))
  rows_used <- which(used)
  for (i in seq_along(rows_used)) {
    nd <- d[rows_used[i], , drop = FALSE]
    for (m in seq_along(methods)) {
      sf <- survfit(fit, newdata = nd, ctype = methods[[m]][1], stype = methods[[m]][2], se.fit = FALSE)
      sm <- summary(sf, times = tstop[i], extend = TRUE)
      surv[i, m] <- sm$surv[1]
    }
  }

  atrisk <- rep(NA_real_, sum(used))
  for (i in seq_len(sum(used))) {
    if (counting && status[i] == 0) next
    atrisk[i] <- sum(strat == strat[i] & tstop >= tstop[i] & tstart < tstop[i])
  }

  put <- function(v) { full <- rep(NA_real_, n); full[used] <- v; full }
  for (k in seq_len(p)) res[[paste0("ressch", k)]] <- put(S[, k])
  for (k in seq_len(p)) res[[paste0("ressco", k)]] <- put(Uu[, k])
  for (k in seq_len(p)) res[[paste0("wtressch", k)]] <- put(W[, k])
  for (k in seq_len(p)) res[[paste0("dfbeta", k)]] <- put(DF[used, k])
  res$ld <- put(ld)
  res$lmax <- put(lmax)
  res$surv_breslow <- put(surv[, 1])
  res$surv_fleming <- put(surv[, 2])
  res$surv_pl <- put(surv[, 3])
  res$atrisk <- put(atrisk)
  write.csv(num(res), file.path(out, paste0(key, ".csv")), row.names = FALSE, quote = FALSE)
  data.frame(case = key, t(setNames(b, paste0("beta", seq_len(p)))))
}

lung <- read_data("tests/data/datapass/lung.csv")
veteran <- read_data("tests/data/datapass/veteran.csv")
veteran$celltype <- factor(veteran$celltype, levels = c("squamous", "adeno", "large", "smallcell"))
ovarian <- read_data("tests/data/likelihood/ovarian.csv")
bladder <- read_data("tests/data/inference/bladder2.csv")
heart <- read_data("tests/data/likelihood/heart.csv")

found <- list()
for (ties in c("breslow", "efron")) {
  found[[length(found) + 1]] <- case_statistics(
    "lung", Surv(time, status == 2) ~ age + sex + ph_ecog + ph_karno, lung, ties)
  found[[length(found) + 1]] <- case_statistics(
    "lungstrata", Surv(time, status == 2) ~ age + ph_ecog + strata(sex), lung, ties)
  found[[length(found) + 1]] <- case_statistics(
    "bladder", Surv(start, stop, event) ~ rx + number + size + strata(enum), bladder, ties)
  found[[length(found) + 1]] <- case_statistics(
    "heart", Surv(start, time, status) ~ age + year + surgery + transplant, heart, ties)
}
found[[length(found) + 1]] <- case_statistics(
  "veteran", Surv(time, status) ~ karno + age + celltype + strata(prior), veteran, "efron")
found[[length(found) + 1]] <- case_statistics(
  "ovarian", Surv(time, status) ~ age + ecog_ps + strata(rx), ovarian, "breslow")
all <- Reduce(function(a, b) merge(a, b, all = TRUE), found)
all[, -1] <- num(all[, -1, drop = FALSE])
write.csv(all, file.path(out, "r_betas.csv"), row.names = FALSE, quote = FALSE)
