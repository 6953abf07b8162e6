# Reference values of the robust sandwich covariance from R's coxph with
# robust = TRUE and cluster(): the coefficients, the model-based and robust
# standard errors, the robust covariance, the robust score test of beta = 0
# (fit$rscore), the robust Wald test (fit$wald.test) and, for some cases, the
# score residuals of every row (residuals(fit, "score")).
# Run from the repository root:
#   Rscript tests/reference/inference/robust.R
#
# Data (written to tests/data/inference/):
#   rats      survival's rats, male = sex m, off = (litter mod 7) / 20;
#             clustered by litter
#   bladder2  survival's bladder2 (Andersen-Gill counting process), clustered
#             by id; f = 1 + id mod 3 is a frequency that R sees as rows
#             repeated f times
#   cgd       survival's cgd, factors coded 0/1, cw = 0.5 + (id mod 4) / 4
#   colon     survival's colon, two rows per subject (recurrence, death),
#             rx as two 0/1 columns and as its level number (1 Obs, 2 Lev,
#             3 Lev+5FU), the rows with nodes missing kept (R and TAVRO both
#             leave them out)
#   lung      survival's lung (status 0/1, sex 0/1), for a time-dependent
#             covariate agelt = age * log(t): R fits it on the rows split at
#             every event time with the covariate at the row's stop time, a
#             cluster per subject, which is the per-observation sandwich of
#             the unsplit data
# Cases (<case>_<ties>, ties breslow, efron or exact, R's conditional
# logistic likelihood that TIES=DISCRETE fits):
#   rats          rx male, cluster litter
#   rats_obs      rx male, one cluster per row (robust = TRUE alone)
#   rats_offset   rx male + offset(off), cluster litter
#   bladder_ag    (start, stop] rx number size, cluster id
#   bladder_pwp   the same with strata(enum)
#   bladder_freq  rows repeated f times, cluster id
#   bladder_freqobs  rows repeated f times, one cluster per repeated row
#   cgd           (tstart, tstop] treat sex age inherit steroids propylac, cluster id
#   cgd_weight    the same with case weights cw
#   cgd_weightobs the same with case weights cw, one cluster per row
#   colon         rx_lev rx_lev5fu sex age obstruct nodes, strata(etype), cluster id
#   lung_td       sex agelt, per subject
# Output: tests/data/inference/robust.csv, rows key,value with key
# <case>_<ties>:<name>, name coef<k>, se<k> (model-based), rse<k> (robust),
# rvar<i>_<j> (robust covariance, i >= j), rscore (with an offset formed
# from the score residuals at 0, as fit$rscore leaves the offset out),
# rscore_df, rwald, rwald01 (the robust Wald test of the first two
# coefficients together),
# rwald_df; and tests/data/inference/scores_<case>_<ties>.csv, the score
# residuals of the rows R used (column row: the 1-based row of the data
# file; per subject for lung_td) with columns sr1 .. srp.
suppressMessages(library(survival))
out <- "tests/data/inference"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
num <- function(df) {
  df[] <- lapply(df, function(v) ifelse(is.na(v), "", sprintf("%.17g", as.numeric(v))))
  df
}
save_data <- function(d, name) write.csv(num(d), file.path(out, name), row.names = FALSE, quote = FALSE)

rt <- data.frame(litter = rats$litter, rx = rats$rx, male = as.numeric(rats$sex == "m"), time = rats$time,
                 status = rats$status)
rt$off <- (rt$litter %% 7) / 20
save_data(rt, "rats.csv")

bl <- bladder2[, c("id", "rx", "number", "size", "start", "stop", "event", "enum")]
bl$f <- 1 + bl$id %% 3
save_data(bl, "bladder2.csv")
bl$row <- seq_len(nrow(bl))
blr <- bl[rep(seq_len(nrow(bl)), bl$f), ]
blr$copy <- seq_len(nrow(blr))

cg <- data.frame(id = cgd$id, treat = as.numeric(cgd$treat == "rIFN-g"), sex = as.numeric(cgd$sex == "female"),
                 age = cgd$age, inherit = as.numeric(cgd$inherit == "autosomal"), steroids = cgd$steroids,
                 propylac = cgd$propylac, tstart = cgd$tstart, tstop = cgd$tstop, status = cgd$status)
cg$cw <- 0.5 + (cg$id %% 4) / 4
save_data(cg, "cgd.csv")

co <- data.frame(id = colon$id, rx_lev = as.numeric(colon$rx == "Lev"), rx_lev5fu = as.numeric(colon$rx == "Lev+5FU"),
                 sex = colon$sex, age = colon$age, obstruct = colon$obstruct, nodes = colon$nodes, time = colon$time,
                 status = colon$status, etype = colon$etype, rx = as.integer(colon$rx))
save_data(co, "colon.csv")

lu <- lung[!is.na(lung$ph.ecog), c("time", "status", "age", "sex")]
lu <- data.frame(id = seq_len(nrow(lu)), time = lu$time, status = lu$status - 1, age = lu$age, sex = lu$sex - 1)
save_data(lu, "lung.csv")
cuts <- sort(unique(lu$time[lu$status == 1]))
lus <- survSplit(Surv(time, status) ~ ., data = lu, cut = cuts, start = "tstart")
lus$agelt <- lus$age * log(lus$time)

rows <- list()
add <- function(key, names, values) {
  rows[[length(rows) + 1]] <<- data.frame(key = paste0(key, ":", names), value = sprintf("%.17g", values))
}
ctl <- coxph.control(eps = 1e-12, iter.max = 100, toler.chol = 1e-15)

save_fit <- function(name, ties, formula, d, cluster = NULL, weights = NULL, scores = FALSE, score_group = NULL) {
  key <- paste0(name, "_", ties)
  d$cl <- if (is.null(cluster)) seq_len(nrow(d)) else d[[cluster]]
  d$wt <- if (is.null(weights)) 1 else d[[weights]]
  if (ties == "exact") {
    # R has no robust variance for its exact likelihood; the sandwich is
    # formed here from the Breslow score residuals at its estimates, which
    # is what TIES=DISCRETE does.
    fit <- coxph(formula, data = d, ties = ties, weights = wt, control = ctl, model = TRUE)
    b <- unname(coef(fit))
    at <- coxph(formula, data = d, ties = "breslow", weights = wt, init = b, control = coxph.control(iter.max = 0),
                model = TRUE)
    used <- !seq_len(nrow(d)) %in% at$na.action
    u <- rowsum(matrix(residuals(at, type = "score"), ncol = length(b)) * d$wt[used], d$cl[used])
    fit$naive.var <- fit$var
    fit$var <- fit$naive.var %*% crossprod(u) %*% fit$naive.var
    fit$wald.test <- drop(b %*% solve(fit$var, b))
    zero <- coxph(formula, data = d, ties = "breslow", weights = wt, cluster = cl, control = ctl)
    fit$rscore <- zero$rscore
    residual_fit <- at
  } else {
    fit <- coxph(formula, data = d, ties = ties, weights = wt, cluster = cl, control = ctl, model = TRUE)
    residual_fit <- fit
  }
  b <- unname(coef(fit))
  p <- length(b)
  v <- fit$var
  if (!is.null(attr(terms(formula), "offset"))) {
    # fit$rscore leaves the offset out of the linear predictor at beta = 0
    # (it equals the fit's without the offset); the test is formed here from
    # the score residuals at 0 with the offset.
    zero <- coxph(formula, data = d, ties = if (ties == "exact") "breslow" else ties, weights = wt,
                  init = rep(0, p), control = coxph.control(iter.max = 0), model = TRUE)
    used <- !seq_len(nrow(d)) %in% zero$na.action
    s <- matrix(residuals(zero, type = "score"), ncol = p) * d$wt[used]
    u <- rowsum(s, d$cl[used])
    fit$rscore <- drop(colSums(s) %*% solve(crossprod(u), colSums(s)))
  }
  idx <- which(lower.tri(v, diag = TRUE), arr.ind = TRUE)
  idx <- idx[order(idx[, 1], idx[, 2]), , drop = FALSE]
  add(key, paste0("coef", seq_len(p) - 1), b)
  add(key, paste0("se", seq_len(p) - 1), sqrt(diag(fit$naive.var)))
  add(key, paste0("rse", seq_len(p) - 1), sqrt(diag(v)))
  add(key, paste0("rvar", idx[, 1] - 1, "_", idx[, 2] - 1), v[idx])
  add(key, c("rscore", "rscore_df", "rwald", "rwald_df", "loglik"),
      c(fit$rscore, p, fit$wald.test, p, fit$loglik[2]))
  # The robust Wald test of the first two coefficients together (colon's
  # treatment, the Type 3 test of rx as a CLASS variable).
  add(key, "rwald01", drop(b[1:2] %*% solve(v[1:2, 1:2], b[1:2])))
  if (scores) {
    s <- residuals(residual_fit, type = "score")
    s <- matrix(s, ncol = p)
    used <- if (is.null(fit$na.action)) seq_len(nrow(d)) else seq_len(nrow(d))[-fit$na.action]
    r <- used
    if (!is.null(score_group)) {
      s <- rowsum(s, d[[score_group]][used], reorder = TRUE)
      r <- as.numeric(rownames(s))
    }
    sc <- data.frame(row = r, s)
    names(sc) <- c("row", paste0("sr", seq_len(p)))
    write.csv(num(sc), file.path(out, paste0("scores_", key, ".csv")), row.names = FALSE, quote = FALSE)
  }
}

for (ties in c("breslow", "efron", "exact")) {
  save_fit("rats", ties, Surv(time, status) ~ rx + male, rt, "litter", scores = TRUE)
  save_fit("rats_obs", ties, Surv(time, status) ~ rx + male, rt)
  save_fit("colon", ties, Surv(time, status) ~ rx_lev + rx_lev5fu + sex + age + obstruct + nodes + strata(etype), co,
           "id")
  save_fit("cgd", ties, Surv(tstart, tstop, status) ~ treat + sex + age + inherit + steroids + propylac, cg, "id")
  if (ties == "exact") next
  save_fit("rats_offset", ties, Surv(time, status) ~ rx + male + offset(off), rt, "litter")
  save_fit("bladder_ag", ties, Surv(start, stop, event) ~ rx + number + size, bl, "id", scores = TRUE)
  save_fit("bladder_pwp", ties, Surv(start, stop, event) ~ rx + number + size + strata(enum), bl, "id")
  save_fit("bladder_freq", ties, Surv(start, stop, event) ~ rx + number + size, blr, "id")
  save_fit("bladder_freqobs", ties, Surv(start, stop, event) ~ rx + number + size, blr)
  save_fit("cgd_weight", ties, Surv(tstart, tstop, status) ~ treat + sex + age + inherit + steroids + propylac, cg,
           "id", weights = "cw")
  save_fit("cgd_weightobs", ties, Surv(tstart, tstop, status) ~ treat + sex + age + inherit + steroids + propylac, cg,
           weights = "cw")
  save_fit("lung_td", ties, Surv(tstart, time, status) ~ sex + agelt, lus, "id", scores = TRUE, score_group = "id")
}
write.csv(do.call(rbind, rows), file.path(out, "robust.csv"), row.names = FALSE, quote = FALSE)
