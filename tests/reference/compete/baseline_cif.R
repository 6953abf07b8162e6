# Reference values of BASELINE under EVENTCODE= on mgus2: the cumulative
# incidence of progression from cmprsk::predict.crr for two covariate
# settings (age 60 male, age 75 female), at every event time of
# progression, and for the reference setting (the covariate means).
# Run from the repository root (after fine_gray.R):
#   Rscript tests/reference/compete/baseline_cif.R
# Data: tests/data/compete/mgus2.csv. Output: tests/data/compete/baseline_cif.csv,
# columns set (1, 2; 0 the means), time, cif.
suppressMessages(library(cmprsk))
out <- "tests/data/compete"
mg <- read.csv(file.path(out, "mgus2.csv"))
X <- cbind(mg$age, mg$male)
f <- crr(mg$etime, mg$event, X, failcode = 1, cencode = 0, gtol = 1e-12, maxiter = 100)
sets <- rbind(c(60, 1), c(75, 0), colMeans(X))
pr <- predict(f, cov1 = sets)
rows <- do.call(rbind, lapply(1:3, function(k)
  data.frame(set = k %% 3, time = pr[, 1], cif = sprintf("%.17g", pr[, k + 1]))))
write.csv(rows, file.path(out, "baseline_cif.csv"), row.names = FALSE, quote = FALSE)
