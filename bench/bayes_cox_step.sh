#!/bin/sh
# Our side of the Bayesian Cox benchmark (bench/peers/bayes_stan.R and
# bayes_jags.R are the peers'): the BAYES step on the first P covariates of
# FILE (a CSV of bench/peers/wide_data.R or bench/cox_bench_data.h's
# generator: time, status, x1, x2, ...), Breslow ties, the peers' prior
# (normal, variance 1e6), NBI=500 NMC=5000 (or the environment's NBI and
# NMC), timed as a process:
#     bench/bayes_cox_step.sh BUILD FILE P gibbs|rwm THREADS
# THREADS 1 runs with threads off, more with that many. Prints the wall
# time and the effective sample sizes of the OUTPOST= chain by the peers'
# rules (bench/peers/bayes_outpost_ess.R; the smallest over the
# coefficients over the wall time is the ESS/s to set beside theirs). Run
# from the repository root; the program and its outputs go to a temporary
# folder, removed at the end. A line "cpu: N s" gives the process's CPU
# seconds (user and system, /usr/bin/time).
set -eu
build=$1
file=$2
p=$3
sampler=$4
threads=$5
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
name=$(basename "$file" .csv)
covariates=$(seq -f "x%g" 1 "$p" | tr '\n' ' ')
{
    if [ "$threads" -gt 1 ]; then echo "options threads cpucount=$threads;"; else echo "options nothreads;"; fi
    echo "proc tavro data=$name noprint;"
    echo "  model time*status(0) = $covariates/ ties=breslow;"
    option=""
    [ "$sampler" = rwm ] && option=" sampling=rwm"
    echo "  bayes seed=1 nbi=${NBI:-500} nmc=${NMC:-5000} coeffprior=normal$option outpost=\"$dir/post.csv\";"
    echo "run;"
} > "$dir/step.tav"
start=$(date +%s.%N)
/usr/bin/time -f "%U %S" -o "$dir/cpu" "$build/bin/tavro" --data-dir "$(dirname "$file")" "$dir/step.tav" \
    > "$dir/step.lst" 2> "$dir/step.log" || { cat "$dir/step.log"; exit 1; }
end=$(date +%s.%N)
seconds=$(echo "$end - $start" | bc)
echo "$name p=$p $sampler threads=$threads: $seconds s"
echo "cpu: $(awk '{printf "%.2f", $1 + $2}' "$dir/cpu") s"
Rscript bench/peers/bayes_outpost_ess.R "$dir/post.csv" "$seconds"
