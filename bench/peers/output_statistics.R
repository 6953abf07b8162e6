# R's per-observation statistics on the shape of the OUTPUT benchmark: n =
# 10^6 rows, p = 10 standard normal covariates, 2000 distinct times, 70%
# events, TIES=BRESLOW. Times the fit, then residuals() of every type that
# OUTPUT writes (martingale, deviance, score, schoenfeld, scaledsch, dfbeta)
# and predict(type = "lp", se.fit = TRUE); writes the data for the TAVRO
# run beside it:
#   Rscript bench/peers/output_statistics.R [FOLDER]
# then, in FOLDER, `tavro output_fit.tav` and `tavro output_all.tav` (the
# fit alone, and the fit with OUTPUT of every statistic).
suppressMessages(library(survival))
args <- commandArgs(trailingOnly = TRUE)
folder <- if (length(args) > 0) args[1] else tempdir()
set.seed(5)
n <- 1e6; p <- 10
x <- matrix(rnorm(n * p), n, p)
d <- data.frame(time = sample.int(2000, n, replace = TRUE), status = rbinom(n, 1, 0.7), x)
f <- as.formula(paste("Surv(time, status) ~", paste(names(d)[-(1:2)], collapse = " + ")))
fit_time <- system.time(fit <- coxph(f, data = d, ties = "breslow"))[["elapsed"]]
stat_time <- system.time({
  for (type in c("martingale", "deviance", "score", "schoenfeld", "scaledsch", "dfbeta")) r <- residuals(fit, type)
  pr <- predict(fit, type = "lp", se.fit = TRUE, reference = "zero")
})[["elapsed"]]
cat(sprintf("coxph fit %.2f s; residuals and predict %.2f s (n = %d, p = %d)\n", fit_time, stat_time, n, p))
write.csv(d, file.path(folder, "big.csv"), row.names = FALSE, quote = FALSE)
xs <- paste(names(d)[-(1:2)], collapse = " ")
lists <- function(prefix) paste(sub("^X", prefix, names(d)[-(1:2)]), collapse = " ")
writeLines(sprintf("proc tavro data=big; model time*status(0) = %s / ties=breslow; run;", xs),
           file.path(folder, "output_fit.tav"))
writeLines(sprintf(paste("proc tavro data=big; model time*status(0) = %s / ties=breslow;",
                         "output out=o xbeta=xb stdxbeta=se resmart=m resdev=d ressco=%s ressch=%s wtressch=%s",
                         "dfbeta=%s ld=ld lmax=lmax survival=s atrisk=n; run;"),
                   xs, lists("s"), lists("c"), lists("w"), lists("b")), file.path(folder, "output_all.tav"))
cat("data and programs in", folder, "\n")
