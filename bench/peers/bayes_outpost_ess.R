# The analysis's side of the Bayesian speed comparisons: the effective
# sample sizes of a posterior sample written by OUTPOST=, by the same rules
# as the peers (bayes_frailty.R, bayes_piecewise.R, bayes_spline.R), and
# ESS per second for a given run time:
#   Rscript bench/peers/bayes_outpost_ess.R OUTPOST.csv SECONDS [COLUMN ...]
# The columns default to every sampled parameter (all but Chain, Iteration,
# LogLike and LogPost). Time the step itself, e.g. with /usr/bin/time on
#   build/bin/tavro program.tav
# in the folder of the data. Run from the repository root.
source("bench/peers/bayes_models_common.R")
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 2) stop("usage: OUTPOST.csv SECONDS [COLUMN ...]")
d <- fread(args[1])
seconds <- as.numeric(args[2])
columns <- if (length(args) > 2) args[-(1:2)] else setdiff(names(d), c("Chain", "Iteration", "LogLike", "LogPost"))
chains <- if ("Chain" %in% names(d)) split(d, d$Chain) else list(d)
draws <- lapply(chains, function(c) as.matrix(c[, columns, with = FALSE]))
ess_report(sprintf("tavro: %d parameters (%s)", length(columns), paste(columns, collapse = " ")), draws, seconds)
