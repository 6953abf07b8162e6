# References of the odd-input steps (tests/driver/odd_input_steps_test.cpp):
# R's coxph on the rows and covariates that the steps' programming
# statements leave. Run from the repository root:
#   Rscript tests/reference/driver/odd_input.R
#
# Written to tests/data/driver/odd_input.csv, rows case,name,value:
#   n, events      observations used and events
#   coef_j, se_j   estimate and standard error of parameter j (0-based)
#   loglik         log partial likelihood at the optimum
# All fits use TIES=BRESLOW; lung codes death 2 and censoring 1.
suppressMessages(library(survival))
lung <- read.csv("tests/data/datapass/lung.csv", na.strings = ".")
lung$event <- as.numeric(lung$status == 2)
n <- nrow(lung)

# The subsetting IF and DELETE: `if sex = 1;`, `if sex ^= 1 then delete;`.
men <- lung[lung$sex == 1, ]
subset_fit <- coxph(Surv(time, event) ~ age + ph_ecog, data = men, ties = "breslow")

# A time-dependent covariate (age times the log of the event time) under
# a subset that does not depend on the failure time.
td_fit <- coxph(Surv(time, event) ~ age + tt(age), data = men, ties = "breslow",
                tt = function(x, t, ...) x * log(t))

# A retained model variable that flips at every run, from its initial
# value 1 (`retain z 1; z = 1 - z;`): the statements run on the rows in
# time-descending order, ties in input order, so z is 0 on the first row,
# 1 on the second, and so on.
z <- numeric(n)
z[order(-lung$time, seq_len(n))] <- (seq_len(n) + 1) %% 2
lung$z <- z
retain_fit <- coxph(Surv(time, event) ~ age + z, data = lung, ties = "breslow")

rows <- list()
add <- function(case, fit) {
    v <- c(n = fit$n, events = fit$nevent, loglik = fit$loglik[2])
    cf <- coef(fit); se <- sqrt(diag(vcov(fit)))
    for (j in seq_along(cf)) v[c(sprintf("coef_%d", j - 1), sprintf("se_%d", j - 1))] <- c(cf[j], se[j])
    rows[[case]] <<- data.frame(case = case, name = names(v), value = sprintf("%.17g", v))
}
add("subset", subset_fit)
add("subset_td", td_fit)
add("retain", retain_fit)
dir.create("tests/data/driver", showWarnings = FALSE)
write.csv(do.call(rbind, rows), "tests/data/driver/odd_input.csv", row.names = FALSE, quote = FALSE)
