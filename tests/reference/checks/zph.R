# Reference values of the proportional-hazards tests on scaled Schoenfeld
# residuals, by the formulas of R's survival package before version 3.0
# (cox.zph then correlated the scaled residuals with the transformed time,
# one event row at a time), recomputed here from the fit's residuals; the
# $table of survival 3.x, a score test, is not the same statistic.
#
# Per case and transform:
#   s      = residuals(fit, "scaledsch") - coef: D V r, r the Schoenfeld
#            residual of an event row, D the number of events, V the
#            fit's covariance
#   g      the transformed event time: identity t; log t; rank (the rank of
#            t among all event times, ties the mean rank); km 1 - S(t),
#            S the right-continuous product-limit estimate of all rows of
#            the fit pooled over strata (the drop at t included)
#   per parameter j: rho = cor(g, s_j); chisq = (sum (g - gbar) s_j)^2 /
#            (D V_jj sum (g - gbar)^2), p = its chi-square(1) tail;
#            T2 = (D - 2) rho^2 / (1 - rho^2), t = sign(rho) sqrt(T2),
#            probt = the F(1, D - 2) tail of T2
#   global:  u = sum (g - gbar) r, chisq = D u' V u / sum (g - gbar)^2 on
#            p degrees of freedom
# FREQ is checked by fitting the rows repeated FREQ times.
# Cases:
#   veteran_efron    karno age celltype (reference level squamous)
#   veteran_breslow  karno age trt
#   lung_breslow     age ph_ecog, strata sex (rows with missing covariates
#                    left out)
#   lung_efron       age sex ph_ecog ph_karno
#   ovarian_efron    age ecog_ps, strata rx, FREQ freq (rows repeated)
#   ovarian_breslow  age ecog_ps, FREQ freq (rows repeated)
# Run from the repository root:
#   Rscript tests/reference/checks/zph.R
# Output: tests/data/checks/zph_tests.csv (one row per case, transform and
# parameter, the global row with parameter 0) and
# tests/data/checks/zph_<case>.csv (the event rows: time, s_j + coef_j,
# then 1 - S(t) and the rank of the time).
suppressMessages(library(survival))
out <- "tests/data/checks"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
ctl <- coxph.control(eps = 1e-14, iter.max = 100, toler.chol = 1e-15)
read_data <- function(path) read.csv(path, na.strings = c(".", ""))
f17 <- function(v) ifelse(is.na(v), "", sprintf("%.17g", v))

transform_time <- function(fit, times, how) {
  switch(how,
    identity = times,
    log = log(times),
    rank = rank(times),
    km = {
      y <- fit$y
      sf <- survfit(Surv(y[, 1], y[, 2]) ~ 1)
      1 - sf$surv[findInterval(times, sf$time)]
    })
}

zph_rows <- function(name, fit, how) {
  r <- as.matrix(residuals(fit, "schoenfeld"))
  b <- unname(coef(fit))
  p <- length(b)
  V <- fit$var
  D <- nrow(r)
  times <- as.numeric(rownames(r))
  g <- transform_time(fit, times, how)
  x <- g - mean(g)
  s <- D * r %*% V
  rows <- list()
  for (j in seq_len(p)) {
    rho <- cor(x, s[, j])
    chisq <- sum(x * s[, j])^2 / (D * V[j, j] * sum(x^2))
    T2 <- (D - 2) * rho^2 / (1 - rho^2)
    rows[[j]] <- data.frame(case = name, transform = how, parameter = j, correlation = rho, chisq = chisq,
                            p = pchisq(chisq, 1, lower.tail = FALSE), t = sign(rho) * sqrt(T2),
                            probt = pf(T2, 1, D - 2, lower.tail = FALSE))
  }
  u <- colSums(x * r)
  chisq <- D * c(u %*% V %*% u) / sum(x^2)
  rows[[p + 1]] <- data.frame(case = name, transform = how, parameter = 0, correlation = NA, chisq = chisq,
                              p = pchisq(chisq, p, lower.tail = FALSE), t = NA, probt = NA)
  do.call(rbind, rows)
}

write_residuals <- function(name, fit) {
  r <- as.matrix(residuals(fit, "schoenfeld"))
  b <- unname(coef(fit))
  times <- as.numeric(rownames(r))
  s <- nrow(r) * r %*% fit$var
  res <- data.frame(time = times)
  for (j in seq_along(b)) res[[paste0("s", j)]] <- s[, j] + b[j]
  res$km <- transform_time(fit, times, "km")
  res$rank <- transform_time(fit, times, "rank")
  res[] <- lapply(res, f17)
  write.csv(res, file.path(out, paste0("zph_", name, ".csv")), row.names = FALSE, quote = FALSE)
}

veteran <- read_data("tests/data/datapass/veteran.csv")
veteran$celltype <- relevel(factor(veteran$celltype), ref = "squamous")
lung <- read_data("tests/data/datapass/lung.csv")
ovarian <- read_data("tests/data/likelihood/ovarian.csv")
ovarian_rep <- ovarian[rep(seq_len(nrow(ovarian)), ovarian$freq), ]

cases <- list(
  veteran_efron = coxph(Surv(time, status) ~ karno + age + celltype, data = veteran, ties = "efron", control = ctl),
  veteran_breslow = coxph(Surv(time, status) ~ karno + age + trt, data = veteran, ties = "breslow", control = ctl),
  lung_breslow = coxph(Surv(time, status == 2) ~ age + ph_ecog + strata(sex), data = lung, ties = "breslow", control = ctl),
  lung_efron = coxph(Surv(time, status == 2) ~ age + sex + ph_ecog + ph_karno, data = lung, ties = "efron", control = ctl),
  ovarian_efron = coxph(Surv(time, status) ~ age + ecog_ps + strata(rx), data = ovarian_rep, ties = "efron", control = ctl),
  ovarian_breslow = coxph(Surv(time, status) ~ age + ecog_ps, data = ovarian_rep, ties = "breslow", control = ctl)
)
tests <- list()
for (name in names(cases)) {
  for (how in c("identity", "log", "rank", "km")) tests[[length(tests) + 1]] <- zph_rows(name, cases[[name]], how)
  if (!startsWith(name, "ovarian")) write_residuals(name, cases[[name]])
}
tests <- do.call(rbind, tests)
for (k in c("correlation", "chisq", "p", "t", "probt")) tests[[k]] <- f17(tests[[k]])
write.csv(tests, file.path(out, "zph_tests.csv"), row.names = FALSE, quote = FALSE)
