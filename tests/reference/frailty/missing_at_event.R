# Gamma shared frailty on kidney with a time-dependent covariate that is
# missing early on: agem(t) = age for t > c and missing for t <= c, so that a
# row whose event falls at or before c leaves its own risk set and its event
# is not one of the likelihood's. The cluster's event count D_k of the gamma
# marginal likelihood counts only the events that stay.
#
# The reference is the counting-process form of the same data: kidney split
# by survSplit at every event time (a piece (t_{j-1}, t_j] is at risk at t_j
# alone, so it takes the covariate at its stop time), the pieces whose agem is
# missing dropped, and
#   coxph(Surv(tstart, tstop, status) ~ agem + female + frailty(id, gamma, theta))
# with sparse = FALSE, theta the maximum of R's integrated likelihood
# c.loglik found by optimize() over fixed-theta fits (as in
# frailty_reference.R). The frailty fit's marginal log likelihood is
# c.loglik less the number of events used (a constant of the data).
#
# Cases: c = 30 (24 events dropped; the maximum lies at the search's lower
# end, theta = 1e-4) with TIES=BRESLOW, and c = 15 (11 dropped; an interior
# maximum) with TIES=EFRON.
#
# Writes tests/data/frailty/gamma_missing_at_event.csv, rows case,name,value;
# run from this folder.
suppressMessages(library(survival))
out <- "../../data/frailty"
num <- function(v) sprintf("%.17g", v)

kidney <- read.csv(file.path(out, "kidney.csv"))
split <- survSplit(Surv(time, status) ~ ., data = kidney, cut = sort(unique(kidney$time[kidney$status == 1])),
                   start = "tstart", end = "tstop")

fixed_theta <- function(d, theta, ties) {
  f <- Surv(tstart, tstop, status) ~ agem + female + frailty(id, distribution = "gamma", theta = theta, sparse = FALSE)
  environment(f) <- environment()
  coxph(f, data = d, ties = ties, control = coxph.control(eps = 1e-12, iter.max = 200, toler.inf = 1e-12))
}

res <- data.frame(case = character(), name = character(), value = character(), stringsAsFactors = FALSE)
add <- function(case, name, value) res[nrow(res) + 1, ] <<- list(case, name, num(value))

cases <- list(breslow30 = list(cut = 30, ties = "breslow"), efron15 = list(cut = 15, ties = "efron"))
for (name in names(cases)) {
  k <- cases[[name]]
  s <- split
  s$agem <- ifelse(s$tstop <= k$cut, NA, s$age)
  d <- s[!is.na(s$agem), ]
  clog <- function(th) fixed_theta(d, th, k$ties)$history[[1]]$c.loglik
  o <- suppressWarnings(optimize(function(th) -clog(th), c(1e-4, 5), tol = 1e-10))
  f <- suppressWarnings(fixed_theta(d, o$minimum, k$ties))
  events <- sum(d$status)
  add(name, "theta", o$minimum)
  add(name, "events_used", events)
  add(name, "loglik_marginal", -o$objective - events)
  add(name, "beta_agem", coef(f)[1])
  add(name, "beta_female", coef(f)[2])
  add(name, "se_agem", sqrt(f$var[1, 1]))
  add(name, "se_female", sqrt(f$var[2, 2]))
}
write.csv(res, file.path(out, "gamma_missing_at_event.csv"), row.names = FALSE, quote = FALSE)
print(res)
