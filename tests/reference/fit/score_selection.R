# Score chi-squares of every subset of ten covariates of R's pbc data (the
# 312 randomised patients with complete values, death as the event, Efron's
# ties): the score test of beta = 0 from coxph with iter.max = 0, which is
# U_S' I_SS^-1 U_S at the null vector. Writes the data and, per subset, its
# member mask (bit k for covariate k), its size and its chi-square.
# Run from the repository root:
#   Rscript tests/reference/fit/score_selection.R
#
# coxph solves the score equations by a Cholesky factorisation of the
# information; on these well-scaled problems that leaves about 1e-14
# relative error in each chi-square.
suppressMessages(library(survival))
out <- "tests/data/fit"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
vars <- c("age", "bili", "albumin", "protime", "ast", "copper", "alk_phos", "platelet", "edema", "hepato")
d <- pbc[!is.na(pbc$trt), ]
names(d)[names(d) == "alk.phos"] <- "alk_phos"
d <- d[complete.cases(d[, vars]), ]
d$status <- as.numeric(d$status == 2)
d <- d[, c("time", "status", vars)]
write.csv(data.frame(lapply(d, function(v) sprintf("%.17g", v))), file.path(out, "pbc_score.csv"),
          row.names = FALSE, quote = FALSE)

score_of <- function(members) {
  f <- as.formula(paste("Surv(time, status) ~", paste(vars[members], collapse = " + ")))
  fit <- suppressWarnings(coxph(f, data = d, ties = "efron", iter.max = 0,
                                control = coxph.control(iter.max = 0, toler.chol = 1e-15)))
  fit$score
}

p <- length(vars)
rows <- lapply(seq_len(2^p - 1), function(mask) {
  members <- which(bitwAnd(mask, 2^(seq_len(p) - 1)) > 0)
  data.frame(mask = mask, size = length(members), score = sprintf("%.17g", score_of(members)))
})
write.csv(do.call(rbind, rows), file.path(out, "pbc_subset_scores.csv"), row.names = FALSE, quote = FALSE)
