# The shape of bench/exact_ties_bench.cpp in R: 20 strata, each a tie group
# of 50 events among 500 at risk (450 censored later), p = 5 standard normal
# covariates; one evaluation of the log likelihood, score and information
# (iter.max = 0). R has no exact marginal likelihood: coxph(ties = "exact")
# is the discrete conditional likelihood (TIES=DISCRETE), timed here as the
# peer figure; coxph's time includes its set-up.
#   Rscript bench/peers/exact_ties.R
suppressMessages(library(survival))
set.seed(7)
groups <- 20; atrisk <- 500; events <- 50; p <- 5
x <- matrix(rnorm(groups * atrisk * p), groups * atrisk, p)
d <- data.frame(stratum = rep(seq_len(groups), each = atrisk),
                time = rep(c(rep(2, atrisk - events), rep(1, events)), groups),
                status = rep(c(rep(0, atrisk - events), rep(1, events)), groups), x)
f <- as.formula(paste("Surv(time, status) ~", paste(names(d)[-(1:3)], collapse = " + "), "+ strata(stratum)"))
el <- replicate(3, system.time(coxph(f, data = d, ties = "exact", init = rep(0.1, p),
                                     control = coxph.control(iter.max = 0)))[["elapsed"]])
cat(sprintf("coxph exact (discrete), %d groups of %d events among %d, p = %d: median %.3f s over 3 runs\n",
            groups, events, atrisk, p, median(el)))
