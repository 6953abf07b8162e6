# Models with the calories of meals (meal_cal) on R's lung data (survival
# package): meal_cal is missing for 47 patients, so CLASS levels come from
# fewer observations than the data hold, and its coefficient is on a scale of
# 1e-4. Run from the repository root:
#   Rscript tests/reference/fit/meal_calories.R
#
# Files:
#   tests/data/fit/lung_full.csv        lung with every column, "." for a
#                                       missing value
#   tests/data/fit/meal_calories.csv    rows case,name,value:
#     levels            the CLASS variable's levels in level order, blank-
#                       separated: the levels of the observations complete
#                       in the model's variables, ordered as the case asks
#     n                 the observations used
#     coef_j, se_j      estimate and standard error of design column j
#                       (0-based; the CLASS columns, reference last, then
#                       the continuous ones), coxph with Efron ties
#     loglik            the log partial likelihood at the optimum
#     df_k, chisq_k, p_k  (case calorie_scale) the Wald test of effect k
#                       (1-based, MODEL order)
#
# Cases:
#   inst_meal      CLASS inst (ORDER=INTERNAL, the reference the last level)
#                  with meal_cal: institution 33 has two patients, both
#                  without meal_cal, so it is no level of the complete
#                  observations and 32 is the reference
#   karno_freq     CLASS ph_karno with ORDER=FREQ, meal_cal and pat_karno:
#                  among the complete observations ph_karno 100 (26) is
#                  more frequent than 70 (25), among all of them 70 (32)
#                  more than 100 (29)
#   calorie_scale  CLASS sex with meal_cal, whose coefficient's variance
#                  (about 6e-8) lies below SINGULAR=1e-7
suppressMessages(library(survival))
d <- lung
names(d) <- gsub(".", "_", names(d), fixed = TRUE)
write.csv(d, "tests/data/fit/lung_full.csv", row.names = FALSE, quote = FALSE, na = ".")

ctl <- coxph.control(eps = 1e-12, iter.max = 100, toler.chol = 1e-13)
num <- function(v) sprintf("%.17g", v)
rows <- NULL
add <- function(case, name, value) rows <<- rbind(rows, data.frame(case = case, name = name, value = value))

fit_case <- function(case, class, covariates, order) {
  x <- d[complete.cases(d[, c("time", "status", class, covariates)]), ]
  levels <- order(x[[class]])
  x$f <- factor(x[[class]], levels = c(levels[length(levels)], levels[-length(levels)]))
  fit <- coxph(as.formula(paste("Surv(time, status) ~ f +", paste(covariates, collapse = " + "))), data = x,
               ties = "efron", control = ctl)
  add(case, "levels", paste(levels, collapse = " "))
  add(case, "n", nrow(x))
  b <- coef(fit); se <- sqrt(diag(vcov(fit)))
  for (j in seq_along(b)) { add(case, paste0("coef_", j - 1), num(b[j])); add(case, paste0("se_", j - 1), num(se[j])) }
  add(case, "loglik", num(fit$loglik[2]))
  fit
}
invisible(fit_case("inst_meal", "inst", "meal_cal", function(v) sort(unique(v))))
# Most frequent first; no two levels are equally frequent here.
by_frequency <- function(v) { t <- table(v); stopifnot(!anyDuplicated(t)); as.numeric(names(sort(t, decreasing = TRUE))) }
invisible(fit_case("karno_freq", "ph_karno", c("meal_cal", "pat_karno"), by_frequency))

x <- d[complete.cases(d[, c("time", "status", "sex", "meal_cal")]), ]
fit <- coxph(Surv(time, status) ~ factor(sex) + meal_cal, data = x, ties = "efron", control = ctl)
v <- vcov(fit)
stopifnot(v[2, 2] < 1e-7)
for (k in 1:2) {
  chi <- coef(fit)[k]^2 / v[k, k]
  add("calorie_scale", paste0("df_", k), 1); add("calorie_scale", paste0("chisq_", k), num(chi))
  add("calorie_scale", paste0("p_", k), num(pchisq(chi, 1, lower.tail = FALSE)))
}
write.csv(rows, "tests/data/fit/meal_calories.csv", row.names = FALSE, quote = FALSE)
print(rows)
