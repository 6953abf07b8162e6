# Reference fits of (start, stop] data from R's coxph: the coefficients, their
# standard errors and the log partial likelihoods at zero and at the optimum,
# for each ties method R has (breslow, efron, and exact, the conditional
# logistic likelihood of TIES=DISCRETE).
# Run from the repository root:
#   Rscript tests/reference/fit/counting_process.R
#
# Data (written to tests/data/fit/counting/, with heart read from
# tests/data/likelihood/heart.csv):
#   cp        thirteen rows with tied event times and rows that start at an
#             event time (breslow and efron; under the conditional logistic
#             likelihood its estimate is infinite: the likelihood rises to
#             2 log(1/3) as x's coefficient grows)
#   heart     survival's heart (jasa1)
#   bladder2  survival's bladder2, STRATA enum; once more with a frequency
#             f = 1 + id %% 3, fitted by R on the rows repeated f times
#             (breslow and efron)
#   cgd       survival's cgd, factors coded 0/1 (treat rIFN-g, sex female,
#             inherit autosomal), hos_cat 1-4 as STRATA; once more
#             unstratified with case weights cw = 0.5 + (id %% 4) / 4
#             (breslow and efron: R's exact takes no weights)
# Output: tests/data/fit/counting_process.csv, rows key,value with key
# <case>_<ties>:<name>, name coef<k>, se<k>, loglik0, loglik.
suppressMessages(library(survival))
src <- "tests/data/likelihood"
out <- "tests/data/fit"
dir.create(file.path(out, "counting"), showWarnings = FALSE, recursive = TRUE)
num <- function(df) {
  df[] <- lapply(df, function(v) sprintf("%.17g", as.numeric(v)))
  df
}
save_data <- function(d, name) {
  write.csv(num(d), file.path(out, "counting", name), row.names = FALSE, quote = FALSE)
}

cp <- read.csv(text = "start,stop,status,x
0,3,0,1
3,10,1,1
0,10,0,1
0,5,0,1
5,20,1,1
0,6,0,0
6,14,0,0
14,20,1,0
0,30,0,0
0,10,0,0
10,20,0,0
20,30,0,0
30,40,1,0")
save_data(cp, "cp.csv")

hr <- read.csv(file.path(src, "heart.csv"))

bl <- bladder2[, c("id", "rx", "number", "size", "start", "stop", "event", "enum")]
bl$f <- 1 + bl$id %% 3
save_data(bl, "bladder2.csv")
blr <- bl[rep(seq_len(nrow(bl)), bl$f), ]

cg <- data.frame(id = cgd$id, treat = as.numeric(cgd$treat == "rIFN-g"), sex = as.numeric(cgd$sex == "female"),
                 age = cgd$age, inherit = as.numeric(cgd$inherit == "autosomal"), steroids = cgd$steroids,
                 propylac = cgd$propylac, hos_cat = as.integer(cgd$hos.cat), tstart = cgd$tstart,
                 tstop = cgd$tstop, status = cgd$status)
cg$cw <- 0.5 + (cg$id %% 4) / 4
save_data(cg, "cgd.csv")

rows <- list()
save_fit <- function(name, formula, d, ties, weighted = FALSE) {
  ctl <- coxph.control(eps = 1e-12, iter.max = 100, toler.chol = 1e-15)
  fit <- if (weighted) coxph(formula, data = d, ties = ties, weights = cw, control = ctl)
         else coxph(formula, data = d, ties = ties, control = ctl)
  b <- unname(coef(fit))
  # Case weights make var the robust variance; the model-based one is
  # naive.var then. (survival 3.5 returns the exact-ties fits of
  # counting-process data as a bare list: var is read directly.)
  v <- if (is.null(fit$naive.var)) fit$var else fit$naive.var
  se <- sqrt(diag(v))
  key <- paste0(name, "_", ties, ":", c(paste0("coef", seq_along(b) - 1), paste0("se", seq_along(b) - 1),
                                        "loglik0", "loglik"))
  rows[[length(rows) + 1]] <<- data.frame(key = key, value = sprintf("%.17g", c(b, se, fit$loglik)))
}

for (ties in c("breslow", "efron", "exact")) {
  if (ties != "exact") save_fit("cp", Surv(start, stop, status) ~ x, cp, ties)
  save_fit("heart", Surv(start, time, status) ~ age + year + surgery + transplant, hr, ties)
  # R's exact-ties fit of counting-process data enumerates the subsets of
  # each risk set: bladder2's ties of up to 9 events are out of its reach.
  if (ties != "exact") {
    save_fit("bladder2", Surv(start, stop, event) ~ rx + number + size + strata(enum), bl, ties)
    save_fit("bladder2_freq", Surv(start, stop, event) ~ rx + number + size, blr, ties)
  }
  save_fit("cgd", Surv(tstart, tstop, status) ~ treat + sex + age + inherit + steroids + propylac + strata(hos_cat),
           cg, ties)
  if (ties != "exact")
    save_fit("cgd_weight", Surv(tstart, tstop, status) ~ treat + sex + age + inherit + steroids + propylac, cg, ties,
             weighted = TRUE)
}
write.csv(do.call(rbind, rows), file.path(out, "counting_process.csv"), row.names = FALSE, quote = FALSE)
