#!/bin/sh
# The Bayesian spline-baseline and shared-frailty speed comparisons side by
# side: for one data file, runs of the BAYES step and of Stan's NUTS
# (bench/peers/bayes_spline.R or bayes_frailty.R, 1000 warm-up and 1000
# draws a chain; its compile cached and not timed) taken in turn, REPEATS
# times each, and the median ESS per second of each (the smallest coda
# effective sample size over the sampled parameters - the spline and
# regression coefficients; x1, x2 and Theta - over the run's wall seconds)
# and their ratio:
#     bench/bayes_models_vs_stan.sh BUILD spline|frailty FILE THREADS [REPEATS]
# spline: FILE a CSV of build/bin/tavro_bench_data (time, status, x1 ..),
# the model on x1 .. xP (P, default 10), BAYES SPLINE with its defaults
# (NBI=2000, NMC=10000, the knots of its rule; Stan is given the same
# knots, read from a printing run of the step made first). frailty: FILE a
# CSV of bench/peers/frailty.R (id, x1, x2, time, status), Breslow ties,
# the gamma frailty and the BAYES statement's defaults. NBI and NMC in the
# environment shorten the step's chains, STAN_WARMUP and STAN_DRAWS
# Stan's.
# THREADS 1 runs the step with threads off, pinned to core CORE (default
# 0) as Stan is then; more runs it on that many threads and Stan unpinned.
# Stan runs STAN_CHAINS chains at once (default 1: one NUTS chain uses one
# thread whatever THREADS is). Each run's wall and CPU seconds are printed
# (Stan's wall the run it reports, without R's start and the compile; its
# CPU that of the whole process), and the load average before each pair.
# With BASE set to another build, each round also runs the step with it
# (before and after a change, under the same load). STAN_RATE set to an
# ESS/s taken earlier stands for Stan's runs (a single NUTS chain's rate
# does not depend on THREADS). Run from the
# repository root after bench/peers/bayes_setup.sh (bench/stan_rounds.sh
# runs the rounds).
set -eu
build=$1
model=$2
file=$3
threads=$4
repeats=${5:-3}
p=${P:-10}
core=${CORE:-0}
warmup=${STAN_WARMUP:-1000}
draws=${STAN_DRAWS:-1000}
chains=${STAN_CHAINS:-1}
[ -f "$file" ] || { echo "no $file" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
name=$(basename "$file" .csv)
pin=""
[ "$threads" -gt 1 ] || pin="taskset -c $core"

# The step's program into $dir/$1.tav, printing or noprint, with the
# chains' options $2.
program() {
    {
        if [ "$threads" -gt 1 ]; then echo "options threads cpucount=$threads;"; else echo "options nothreads;"; fi
        if [ "$1" = print ]; then echo "proc tavro data=$name;"; else echo "proc tavro data=$name noprint;"; fi
        if [ "$model" = spline ]; then
            echo "  model time*status(0) = $(seq -f "x%g" 1 "$p" | tr '\n' ' ');"
            echo "  bayes spline seed=1$2 outpost=\"$dir/post.csv\";"
        else
            echo "  class id;"
            echo "  model time*status(0) = x1 x2 / ties=breslow;"
            echo "  random id / dist=gamma;"
            echo "  bayes seed=1$2 outpost=\"$dir/post.csv\";"
        fi
        echo "run;"
    } > "$dir/$1.tav"
}
case $model in
spline)
    columns=""
    # The knots from the Knots table of a short printing run.
    program print " nbi=1 nmc=10"
    "$build/bin/tavro" --data-dir "$(dirname "$file")" "$dir/print.tav" > "$dir/knots.lst" 2> "$dir/knots.log" ||
        { cat "$dir/knots.log"; exit 1; }
    knots=$(sed -n '/Knots of the Spline Baseline/,/Maximum Likelihood/p' "$dir/knots.lst" |
        awk '$1 ~ /^Gamma[0-9]+$/ && NF == 2 {print $2}' | tr '\n' ' ')
    [ -n "$knots" ] || { echo "no knots in the step's listing" >&2; exit 1; }
    echo "knots: $knots"
    ;;
frailty) columns="x1 x2 Theta" ;;
*) echo "model: spline or frailty" >&2; exit 2 ;;
esac
chains_option=""
[ -n "${NBI:-}" ] && chains_option="$chains_option nbi=$NBI"
[ -n "${NMC:-}" ] && chains_option="$chains_option nmc=$NMC"
program noprint "$chains_option"

# Runs the step with build $1; prints its report to stderr and its ESS/s.
step_rate() {
    # shellcheck disable=SC2086
    /usr/bin/time -f "%e %U %S" -o "$dir/time" $pin "$1/bin/tavro" --data-dir "$(dirname "$file")" "$dir/noprint.tav" \
        > "$dir/step.lst" 2> "$dir/step.log" || { cat "$dir/step.log" >&2; exit 1; }
    read -r wall user sys < "$dir/time"
    # shellcheck disable=SC2086
    line=$(Rscript bench/peers/bayes_outpost_ess.R "$dir/post.csv" "$wall" $columns | grep coda)
    echo "  $1: wall $wall s, CPU $(echo "$user + $sys" | bc) s: $line" >&2
    echo "$line" | sed -n 's/.*coda \([0-9.]*\).*/\1/p' | awk -v s="$wall" '{printf "%.3f", $1 / s}'
}
# One Stan run; prints its report to stderr and its ESS/s.
stan_rate() {
    if [ -n "${STAN_RATE:-}" ]; then
        echo "  stan: taken as $STAN_RATE ESS/s" >&2
        echo "$STAN_RATE"
        return
    fi
    if [ "$model" = spline ]; then
        # shellcheck disable=SC2086
        KNOTS="$knots" /usr/bin/time -f "%e %U %S" -o "$dir/stan_time" $pin Rscript bench/peers/bayes_spline.R "$file" "$p" \
            "$warmup" "$draws" "$chains" > "$dir/stan.out"
    else
        # shellcheck disable=SC2086
        /usr/bin/time -f "%e %U %S" -o "$dir/stan_time" $pin Rscript bench/peers/bayes_frailty.R "$file" stan "$warmup" "$draws" \
            "$chains" > "$dir/stan.out"
    fi
    read -r wall user sys < "$dir/stan_time"
    line=$(grep coda "$dir/stan.out")
    echo "  stan: process wall $wall s, CPU $(echo "$user + $sys" | bc) s: $line" >&2
    echo "$line" | sed -n 's/.*run \([0-9.]*\) s.*coda \([0-9.]*\).*/\2 \1/p' | awk '{printf "%.3f", $1 / $2}'
}
. bench/stan_rounds.sh
stan_rounds "$model $name threads=$threads (nbi ${NBI:-default} nmc ${NMC:-default})"
