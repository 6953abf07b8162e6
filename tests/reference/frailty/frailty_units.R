# Shared frailty fits with a covariate in other units. survival's lung
# (228 rows, 165 deaths), clusters grp = (row number - 1) mod 12, fixed
# effects age and sex, Efron ties; age in years, in seconds (x 31557600),
# in millionths of a year (x 1e6) and in millions of years (x 1e-6).
#
# For each unit and distribution, the fit of
#   coxph(Surv(time, status) ~ age + sex + frailty(grp, sparse = FALSE))
# at its variance, found as in frailty_reference.R: gamma, the maximum over
# theta of R's gamma marginal likelihood (c.loglik) by optimize() over
# fixed-theta fits; gaussian, the root of the REML equation
#   sum(u^2) / (q - tr / theta) - theta = 0
# (tr the trace of the frailty block of H^-1) by uniroot(). The fixed-theta
# fits converge to eps = 1e-12. R's own default fits (EM for gamma, REML for
# gaussian) are checked to give the same estimates in every unit as well.
#
# Writes tests/data/frailty/lung_units.csv (the data, one age column a unit:
# age, age_s, age_uyr, age_myr) and lung_units_reference.csv (dist, column,
# factor, theta, beta_age, se_age, beta_sex, se_sex, loglik: the marginal log
# likelihood as the frailty fit reports it, R's c.loglik less the number of
# events, for gamma; empty for gaussian). Run from this folder.
suppressMessages(library(survival))
out <- "../../data/frailty"
num <- function(v) sprintf("%.17g", v)

d <- data.frame(time = lung$time, status = lung$status, sex = lung$sex, grp = (seq_len(nrow(lung)) - 1) %% 12,
                age = lung$age)
units <- list(age = 1, age_s = 31557600, age_uyr = 1e6, age_myr = 1e-6)
for (u in names(units)[-1]) d[[u]] <- d$age * units[[u]]
write.csv(data.frame(time = d$time, status = d$status, sex = d$sex, grp = d$grp, age = d$age,
                     age_s = num(d$age_s), age_uyr = num(d$age_uyr), age_myr = num(d$age_myr)),
          file.path(out, "lung_units.csv"), row.names = FALSE, quote = FALSE)
d <- read.csv(file.path(out, "lung_units.csv"))  # the numbers as the test reads them

fit_at <- function(column, dist, theta = NULL) {
  d$a <- d[[column]]
  ctl <- coxph.control(eps = 1e-12, iter.max = 200, toler.inf = 1e-12)
  if (is.null(theta)) return(coxph(Surv(time, status) ~ a + sex + frailty(grp, distribution = dist, sparse = FALSE), data = d))
  coxph(Surv(time, status) ~ a + sex + frailty(grp, distribution = dist, theta = theta, sparse = FALSE), data = d,
        control = ctl)
}

rows <- list()
for (column in names(units)) {
  for (dist in c("gamma", "gaussian")) {
    if (dist == "gamma") {
      o <- optimize(function(th) -fit_at(column, dist, th)$history[[1]]$c.loglik, c(1e-4, 5), tol = 1e-10)
      theta <- o$minimum
      loglik <- -o$objective - sum(d$status == 2)
    } else {
      resid <- function(th) {
        f <- fit_at(column, dist, th)
        ui <- 3:length(coef(f))
        sum(coef(f)[ui]^2) / (length(ui) - sum(diag(f$var[ui, ui])) / th) - th
      }
      theta <- uniroot(resid, c(0.001, 5), tol = 1e-12)$root
      loglik <- NA
    }
    f <- fit_at(column, dist, theta)
    rows[[length(rows) + 1]] <- data.frame(dist = dist, column = column, factor = num(units[[column]]), theta = num(theta),
                                           beta_age = num(coef(f)[1]), se_age = num(sqrt(f$var[1, 1])),
                                           beta_sex = num(coef(f)[2]), se_sex = num(sqrt(f$var[2, 2])),
                                           loglik = ifelse(is.na(loglik), "", num(loglik)))
    # R's default fit, in every unit the same as in years.
    g <- fit_at(column, dist)
    y <- fit_at("age", dist)
    stopifnot(isTRUE(all.equal(unname(coef(g)[1:2] * c(units[[column]], 1)), unname(coef(y)[1:2]), tolerance = 1e-6)))
    cat(dist, column, ": theta", theta, " age x factor", coef(f)[1] * units[[column]], " sex", coef(f)[2], "\n")
  }
}
write.csv(do.call(rbind, rows), file.path(out, "lung_units_reference.csv"), row.names = FALSE, quote = FALSE)
