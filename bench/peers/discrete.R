# R's coxph with ties = "exact" (the discrete conditional likelihood) on the
# shape of bench/discrete_bench.cpp: 20 strata of 500 rows, each with one
# event time at which 50 rows fail, p = 5 standard normal covariates; one
# evaluation of the log likelihood, score and information (iter.max = 0):
#   Rscript bench/peers/discrete.R
# coxph's time includes its set-up (model frame, sorting).
suppressMessages(library(survival))
set.seed(7)
strata <- 20; at_risk <- 500; tied <- 50; p <- 5
n <- strata * at_risk
x <- matrix(rnorm(n * p), n, p)
i <- (seq_len(n) - 1) %% at_risk
d <- data.frame(time = ifelse(i >= at_risk - tied, 1, 2), status = as.numeric(i >= at_risk - tied),
                s = (seq_len(n) - 1) %/% at_risk, x)
f <- as.formula(paste("Surv(time, status) ~ strata(s) +", paste(names(d)[-(1:3)], collapse = " + ")))
el <- replicate(3, system.time(coxph(f, data = d, ties = "exact", init = rep(0.2, p),
                                     control = coxph.control(iter.max = 0)))[["elapsed"]])
cat(sprintf("coxph exact, %d strata x %d at risk, %d tied, p = %d, iter.max = 0: median %.3f s over 3 runs\n",
            strata, at_risk, tied, p, median(el)))
