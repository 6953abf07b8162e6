# Reference values of the Fine-Gray subdistribution-hazards fit from R's
# cmprsk::crr (estimates, sandwich covariance with the censoring-weight
# correction, model-based covariance, log likelihoods) and from
# survival::finegray + coxph(weights = fgwt, ties = "breslow") (estimates
# and model-based standard errors, for STRATA and an offset, which crr does
# not take; finegray leaves case weights out of its censoring curve, which
# TAVRO weighs as it weighs the risk sets, so WEIGHT is checked against
# FREQ instead).
# Run from the repository root:
#   Rscript tests/reference/compete/fine_gray.R
#
# crr weighs a competing event at s in the risk set at t by G(t-)/G(s-),
# with G the product-limit curve of the censoring times; finegray breaks
# ties between censoring and event times differently, so the finegray cases
# use the simulated data, whose times are distinct.
#
# Data (written to tests/data/compete/):
#   mgus2  survival's mgus2: etime = time to progression or last contact,
#          event 1 progression, 2 death before progression, 0 censored;
#          male = sex M; f = 1 + id mod 3 (a frequency, expanded for crr);
#          agey = age + 1900 (a covariate far from 0)
#   mgus2_split  mgus2 with each subject's time split in two at its middle
#          (start, stop]: the first part censored; f = 1 + id mod 2 and
#          w = 0.5 + (id mod 5) / 4 a frequency and a weight
#   fgsim  400 subjects simulated from a Fine-Gray model (set.seed(44)):
#          x1 normal, x2 0/1, x3 uniform, g = stratum 1/2, w = case weight,
#          off = 0.3 x3 as an offset; event 1, 2 or 0
# Cases: mgus2 (age male), mgus2_freq (rows repeated f times), fgsim
#   (x1 x2 x3), fgsim_nocens (no censoring), fgsim_strata, fgsim_offset
#   (finegray).
# Output: tests/data/compete/fine_gray.csv, rows key,value with key
#   <case>:<name>, name coef<k>, se<k> (sandwich; crr cases), mse<k>
#   (model-based), var<i>_<j> (sandwich, i >= j; crr cases), loglik,
#   loglik_null (crr cases); fgsim_res:id<i>_<k>, the Schoenfeld residual
#   of subject i's event (crr's res); fgsim_cif:id<i>, the cumulative
#   incidence of subject i at its own time (predict.crr).
suppressMessages({library(survival); library(cmprsk)})
out <- "tests/data/compete"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
num <- function(df) {
  df[] <- lapply(df, function(v) ifelse(is.na(v), "", sprintf("%.17g", as.numeric(v))))
  df
}
save_data <- function(d, name) write.csv(num(d), file.path(out, name), row.names = FALSE, quote = FALSE)

m <- mgus2
mg <- data.frame(id = m$id, etime = ifelse(m$pstat == 0, m$futime, m$ptime),
                 event = ifelse(m$pstat == 0, 2 * m$death, 1), age = m$age,
                 male = as.numeric(m$sex == "M"))
mg$f <- 1 + mg$id %% 3
mg$agey <- mg$age + 1900
save_data(mg, "mgus2.csv")
# Each subject's time split in two at its middle: (0, t/2] censored, then
# (t/2, t] with the subject's status.
half <- mg$etime / 2
sp <- rbind(data.frame(id = mg$id, start = 0, stop = half, event = 0, age = mg$age, male = mg$male),
            data.frame(id = mg$id, start = half, stop = mg$etime, event = mg$event, age = mg$age, male = mg$male))
sp$f <- 1 + sp$id %% 2
sp$w <- 0.5 + (sp$id %% 5) / 4
save_data(sp[order(sp$id, sp$start), ], "mgus2_split.csv")

set.seed(44)
n <- 400
x1 <- rnorm(n); x2 <- rbinom(n, 1, 0.5); x3 <- runif(n)
b1 <- c(0.5, -0.4, 0.8); p <- 0.4
eta <- drop(cbind(x1, x2, x3) %*% b1)
p1 <- 1 - (1 - p)^exp(eta)
cause <- ifelse(runif(n) < p1, 1, 2)
u <- runif(n)
# cause 1: F1(t | x) / p1 = (1 - (1 - p (1 - exp(-t)))^exp(eta)) / p1, inverted
t1 <- -log(1 - (1 - (1 - u * p1)^(1 / exp(eta))) / p)
t2 <- rexp(n, rate = exp(0.3 * x1))
time <- ifelse(cause == 1, t1, t2)
cens <- runif(n, 0, 3)
sim <- data.frame(id = 1:n, time = pmin(time, cens), event = ifelse(time <= cens, cause, 0),
                  x1 = x1, x2 = x2, x3 = x3, g = 1 + (runif(n) < 0.5),
                  w = round(runif(n, 0.5, 2), 2))
sim$off <- 0.3 * sim$x3
save_data(sim, "fgsim.csv")

res <- list()
put <- function(case, name, value) res[[paste0(case, ":", name)]] <<- value

crr_case <- function(case, ftime, fstatus, X) {
  f <- crr(ftime, fstatus, X, failcode = 1, cencode = 0, gtol = 1e-12, maxiter = 100)
  stopifnot(f$converged)
  k <- length(f$coef)
  for (j in seq_len(k)) {
    put(case, paste0("coef", j - 1), f$coef[j])
    put(case, paste0("se", j - 1), sqrt(f$var[j, j]))
    put(case, paste0("mse", j - 1), sqrt(f$invinf[j, j]))
    for (i in j:k) put(case, paste0("var", i - 1, "_", j - 1), f$var[i, j])
  }
  put(case, "loglik", f$loglik)
  put(case, "loglik_null", f$loglik.null)
  f
}
invisible(crr_case("mgus2", mg$etime, mg$event, cbind(mg$age, mg$male)))
ex <- mg[rep(seq_len(nrow(mg)), mg$f), ]
invisible(crr_case("mgus2_freq", ex$etime, ex$event, cbind(ex$age, ex$male)))
fs <- crr_case("fgsim", sim$time, sim$event, cbind(sim$x1, sim$x2, sim$x3))
# The Schoenfeld residuals at each event time (the times are distinct, so
# one event each, in increasing time) and the cumulative incidence of the
# first ten subjects at their own times from predict.crr.
ev1 <- order(sim$time)[sim$event[order(sim$time)] == 1]
for (k in seq_along(ev1)) for (j in 1:3) put("fgsim_res", paste0("id", sim$id[ev1[k]], "_", j - 1), fs$res[k, j])
pr <- predict(fs, cov1 = cbind(sim$x1, sim$x2, sim$x3)[1:10, ])
for (i in 1:10) {
  at <- sum(pr[, 1] <= sim$time[i])
  put("fgsim_cif", paste0("id", i), if (at == 0) 0 else pr[at, i + 1])
}
# Without censoring (the censored rows made competing events, code 0 then
# not a censoring value) the sandwich has no censoring correction.
invisible(crr_case("fgsim_nocens", sim$time, ifelse(sim$event == 0, 2, sim$event), cbind(sim$x1, sim$x2, sim$x3)))

fg_case <- function(case, fit) {
  k <- length(coef(fit))
  for (j in seq_len(k)) {
    put(case, paste0("coef", j - 1), coef(fit)[j])
    put(case, paste0("mse", j - 1), sqrt(vcov(fit)[j, j]))
  }
}
ctl <- coxph.control(eps = 1e-12, toler.chol = 1e-15, iter.max = 50)
sim$ev <- factor(sim$event, 0:2, c("censor", "c1", "c2"))
fgd <- finegray(Surv(time, ev) ~ ., data = sim[, c("time", "ev", "x1", "x2", "x3", "g", "w", "off")], etype = "c1")
# Without ties finegray agrees with crr; the check keeps the two references honest.
chk <- coxph(Surv(fgstart, fgstop, fgstatus) ~ x1 + x2 + x3, weights = fgwt, data = fgd, ties = "breslow", control = ctl)
stopifnot(max(abs(coef(chk) - unlist(res[paste0("fgsim:coef", 0:2)]))) < 1e-6)
fgs <- finegray(Surv(time, ev) ~ x1 + x2 + x3 + g + strata(g), data = sim, etype = "c1")
fg_case("fgsim_strata", coxph(Surv(fgstart, fgstop, fgstatus) ~ x1 + x2 + x3 + strata(g), weights = fgwt,
                              data = fgs, ties = "breslow", control = ctl))
fg_case("fgsim_offset", coxph(Surv(fgstart, fgstop, fgstatus) ~ x1 + x2 + offset(off), weights = fgwt,
                              data = fgd, ties = "breslow", control = ctl))

keys <- names(res)
write.csv(data.frame(key = keys, value = sprintf("%.17g", unlist(res))), file.path(out, "fine_gray.csv"),
          row.names = FALSE, quote = FALSE)
