# The estimates that tests/app/told_apart_test.cpp compares with: R's coxph
# (Efron ties) with factor() of the values that the CLASS levels stand for,
# written to tests/data/effects/told_apart.csv. Run from the repository root:
#   Rscript tests/reference/effects/told_apart.R
#
# codes: three 13-digit sites, kept apart when site is character or has a
#        format wide enough for its digits (reference level the first);
# spaces: grp holds "a", " a", "b", " b"; a level is the formatted value
#        left-aligned, so the levels are those of trimws(grp).
suppressMessages(library(survival))
out <- "tests/data/effects"
codes <- data.frame(time = c(5, 8, 12, 3, 4, 20, 6, 9, 15, 2, 11, 7),
                    status = c(1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1),
                    site = c("1234567890123", "1234567890123", "1234567890123", "1234567890777", "1234567890777",
                             "1234567890777", "9876543210123", "9876543210123", "9876543210123", "1234567890777",
                             "9876543210123", "1234567890123"))
spaces <- data.frame(time = codes$time, status = codes$status,
                     grp = c("a", " a", "b", " b", "a", "b", " a", "b", " b", "a", "b", " a"))
control <- coxph.control(eps = 1e-12, toler.chol = 1e-15)
fc <- coxph(Surv(time, status) ~ factor(site), data = codes, ties = "efron", control = control)
fs <- coxph(Surv(time, status) ~ factor(trimws(grp)), data = spaces, ties = "efron", control = control)
rows <- rbind(data.frame(case = "codes", parameter = names(coef(fc)), estimate = sprintf("%.10g", coef(fc))),
              data.frame(case = "spaces", parameter = names(coef(fs)), estimate = sprintf("%.10g", coef(fs))))
write.csv(rows, file.path(out, "told_apart.csv"), row.names = FALSE, quote = FALSE)
