# Firth's penalised Breslow fit, found by R's optim on the penalised log
# likelihood itself:
#   l*(b) = l(b) + 1/2 log det I(b),
# with l and I from coxph at b (iter.max = 0). BFGS from 0 with a tight
# relative tolerance, then Nelder-Mead from there as a check that no better
# point lies nearby. Written to tests/data/fit/firth_<case>.csv as rows
# name,value: coef0 .. coef(p-1) and the penalised log likelihood.
#   Rscript tests/reference/fit/firth_optim.R   (from the repository root)
suppressMessages(library(survival))
data_dir <- "tests/data/likelihood"
out_dir <- "tests/data/fit"

# A point where coxph cannot evaluate (exp overflow on optim's first long
# steps) counts as -Inf, so that the line search steps back.
penalised <- function(formula, d) function(b) {
  tryCatch({
    fit <- coxph(formula, data = d, ties = "breslow", init = b, control = coxph.control(iter.max = 0))
    fit$loglik[2] + 0.5 * as.numeric(determinant(solve(vcov(fit)), logarithm = TRUE)$modulus)
  }, error = function(e) -Inf)
}

fit_case <- function(name, formula, d, p) {
  f <- penalised(formula, d)
  o <- optim(rep(0, p), function(b) min(-f(b), 1e300), method = "BFGS",
             control = list(reltol = 1e-15, maxit = 2000, ndeps = rep(1e-5, p)))
  o2 <- optim(o$par, function(b) -f(b), method = "Nelder-Mead", control = list(reltol = 1e-15, maxit = 5000))
  b <- if (-o2$value > -o$value) o2$par else o$par
  stopifnot(abs(o$value - o2$value) < 1e-9)
  rows <- data.frame(name = c(paste0("coef", seq_len(p) - 1), "penalised_loglik"), value = c(b, f(b)))
  write.csv(rows, file.path(out_dir, paste0("firth_", name, ".csv")), row.names = FALSE, quote = FALSE)
  print(rows, digits = 12)
}

ov <- read.csv(file.path(data_dir, "ovarian.csv"))
fit_case("ovarian", Surv(time, status) ~ age + ecog_ps + rx, ov, 3)
mono <- read.csv(file.path(data_dir, "monotone.csv"))
fit_case("monotone", Surv(time, status) ~ x + z, mono, 2)
