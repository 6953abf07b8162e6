#!/bin/sh
# The Bayesian Cox speed comparison side by side: for each size, runs of the
# BAYES step (bench/bayes_cox_step.sh, NBI=500 NMC=5000) and of Stan's NUTS
# (bench/peers/bayes_stan.R, 1000 warm-up and 1000 draws a chain; its compile
# cached and not timed) taken in turn, REPEATS times each, and the median
# ESS per second of each (the smallest coda effective sample size over the
# coefficients over the wall seconds) and their ratio:
#     bench/bayes_cox_vs_stan.sh BUILD DATADIR P ROWS THREADS [REPEATS] [SAMPLER]
# DATADIR holds tavro_p50_ROWS.csv (Rscript bench/peers/wide_data.R ROWS with
# TAVRO_BENCH_DIR=DATADIR); the model takes x1 .. xP. THREADS 1 runs the step
# with threads off, more on that many threads. Stan runs STAN_CHAINS chains
# at once (default 1: its NUTS chain runs on one thread whatever THREADS
# is; STAN_CHAINS=8 gives its use of 8 cores, 8 chains side by side).
# SAMPLER is gibbs (default) or rwm.
# STAN_WARMUP and STAN_DRAWS (defaults 1000) shorten Stan's chains where
# they take too long, and NBI and NMC (defaults 500 and 5000) the step's;
# the report says which were used. With BASE set to another build, each
# round also runs the step with it (before and after a change, under the
# same load); its median is printed too. The machine's load
# average is printed before each pair of runs: on a shared machine read
# the medians with it. Run from the repository root after
# bench/peers/bayes_setup.sh (bench/stan_rounds.sh runs the rounds).
set -eu
build=$1
dir=$2
p=$3
rows=$4
threads=$5
repeats=${6:-3}
sampler=${7:-gibbs}
warmup=${STAN_WARMUP:-1000}
draws=${STAN_DRAWS:-1000}
file="$dir/tavro_p50_$rows.csv"
[ -f "$file" ] || { echo "no $file: TAVRO_BENCH_DIR=$dir Rscript bench/peers/wide_data.R $rows" >&2; exit 1; }
chains=${STAN_CHAINS:-1}
# The smallest coda ESS of a report line over its run seconds.
coda_rate() {
    echo "$1" | sed -n 's/.*run \([0-9.]*\) s.*coda \([0-9.]*\).*/\2 \1/p' | awk '{printf "%.3f", $1 / $2}'
}
# Runs the step with build $1, prints its report to stderr and its ESS/s.
step_rate() {
    out=$(sh bench/bayes_cox_step.sh "$1" "$file" "$p" "$sampler" "$threads")
    seconds=$(echo "$out" | sed -n 's/.*: \([0-9.]*\) s$/\1/p')
    line=$(echo "$out" | grep coda)
    echo "  $1 $seconds s: $line" >&2
    echo "$line" | sed -n 's/.*coda \([0-9.]*\).*/\1/p' | awk -v s="$seconds" '{printf "%.3f", $1 / s}'
}
# One Stan run; prints its report to stderr and its ESS/s.
stan_rate() {
    line=$(CORES=$chains Rscript bench/peers/bayes_stan.R "$file" "$p" "$warmup" "$draws" "$chains" | grep coda)
    echo "  $line" >&2
    coda_rate "$line"
}
. bench/stan_rounds.sh
stan_rounds "p=$p n=$rows threads=$threads $sampler (nbi ${NBI:-500} nmc ${NMC:-5000})"
