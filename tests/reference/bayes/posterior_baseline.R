# Reference values of the posterior baseline of a Bayesian Cox model: the
# Breslow cumulative hazard H(t | x) of each draw, written to
# tests/data/bayes/posterior_baseline/. Run from the repository root:
#   Rscript tests/reference/bayes/posterior_baseline.R
#
# The rows (rows.csv): 48 observations in two strata g = 1, 2, with tied
# integer times, a continuous x1 and a binary x2, fractional case weights w
# and an entry time entry (< time) for the counting-process form.
#
# For each form (right-censored "plain", counting-process "entry"), each
# draw (d = 0 is coxph's own estimate, d = 1 .. 3 other coefficient
# vectors), each stratum and each covariate set of sets.csv, the cumulative
# hazard at every event time of the stratum is that of
#   survfit(coxph(..., ties = "breslow", init = beta_d, iter.max = 0),
#           newdata = set, ctype = 1)
# i.e. the sum over event times s <= t of d_s / sum_{at risk} w exp(x'beta_d)
# times exp(x_set'beta_d). draws.csv holds the coefficient vectors, and
# cumhaz.csv the values (form, draw, stratum, set, time, cumhaz), with 17
# significant digits. mean_cumhaz.csv holds, per form, stratum, set and
# time, the mean over draws 1 .. 3 of the cumulative hazard and of the
# survival exp(-H): what a posterior sample of those three draws gives.
suppressMessages(library(survival))

out <- "tests/data/bayes/posterior_baseline"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
num <- function(df) {
  df[] <- lapply(df, function(v) if (is.numeric(v)) sprintf("%.17g", v) else v)
  df
}

set.seed(20261216)
n <- 48
rows <- data.frame(
  time = sample(1:15, n, replace = TRUE),
  status = rbinom(n, 1, 0.7),
  x1 = round(rnorm(n, 50, 10), 1),
  x2 = rbinom(n, 1, 0.5),
  w = sample(c(1, 1, 1, 0.5, 2.5), n, replace = TRUE),
  g = rep(1:2, each = n / 2)
)
rows$entry <- pmax(0, rows$time - sample(1:12, n, replace = TRUE))
rows$entry[rows$entry >= rows$time] <- 0
write.csv(num(rows), file.path(out, "rows.csv"), row.names = FALSE, quote = FALSE)

sets <- data.frame(x1 = c(45, 62.5), x2 = c(0, 1))
write.csv(num(sets), file.path(out, "sets.csv"), row.names = FALSE, quote = FALSE)

fits <- list(
  plain = function(init, iter) coxph(Surv(time, status) ~ x1 + x2 + strata(g), data = rows, weights = w,
                                     ties = "breslow", init = init, control = coxph.control(iter.max = iter)),
  entry = function(init, iter) coxph(Surv(entry, time, status) ~ x1 + x2 + strata(g), data = rows, weights = w,
                                     ties = "breslow", init = init, control = coxph.control(iter.max = iter))
)
mle <- coef(fits$plain(c(0, 0), 25))
draws <- rbind(mle, c(0.02, -0.3), c(-0.015, 0.45), c(0.05, 0.1))
write.csv(num(data.frame(draw = 0:3, x1 = draws[, 1], x2 = draws[, 2])), file.path(out, "draws.csv"),
          row.names = FALSE, quote = FALSE)

all <- NULL
for (form in names(fits)) {
  for (d in 0:3) {
    fit <- fits[[form]](draws[d + 1, ], 0)
    sf <- survfit(fit, newdata = sets, ctype = 1)
    strata <- rep(seq_along(sf$strata), sf$strata)
    for (k in seq_len(nrow(sets))) {
      keep <- sf$n.event > 0
      all <- rbind(all, data.frame(form = form, draw = d, stratum = strata[keep], set = k,
                                   time = sf$time[keep], cumhaz = sf$cumhaz[keep, k]))
    }
  }
}
write.csv(num(all), file.path(out, "cumhaz.csv"), row.names = FALSE, quote = FALSE)

later <- all[all$draw > 0, ]
later$survival <- exp(-later$cumhaz)
mean_rows <- aggregate(cbind(cumhaz, survival) ~ form + stratum + set + time, data = later, FUN = mean)
write.csv(num(mean_rows), file.path(out, "mean_cumhaz.csv"), row.names = FALSE, quote = FALSE)
