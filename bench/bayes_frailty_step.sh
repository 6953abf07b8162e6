#!/bin/sh
# Our side of the Bayesian shared-frailty benchmark (bench/peers/bayes_frailty.R
# is the peers'): the classical gamma frailty fit and the BAYES step with its
# defaults (NBI=2000, NMC=10000, the improper 1/Theta prior), Breslow ties, on
# the data of bench/peers/frailty.R, each timed as a process:
#     bench/bayes_frailty_step.sh BUILD FILE
# FILE is a CSV of bench/peers/frailty.R (id, x1, x2, time, status), e.g.
#     Rscript bench/peers/frailty.R 1000 100000 /tmp/frailty_1000_100000.csv SPARSE_ONLY
# Prints each step's wall and CPU time and the BAYES step's posterior
# summaries and effective sample sizes (the smallest over x1, x2 and Theta
# over the wall time is the figure to set beside the peers' ESS/s). The
# programs and listings go to a temporary folder, removed at the end.
set -eu
build=$1
file=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
name=$(basename "$file" .csv)
for step in classical bayes; do
    {
        echo "proc tavro data=$name;"
        echo "  class id;"
        echo "  model time*status(0) = x1 x2 / ties=breslow;"
        echo "  random id / dist=gamma;"
        [ "$step" = bayes ] && echo "  bayes seed=1 diagnostics=ess;"
        echo "run;"
    } > "$dir/$step.tav"
    /usr/bin/time -f "$step $name: %e s elapsed, %U s CPU" "$build/bin/tavro" --data-dir "$(dirname "$file")" \
        "$dir/$step.tav" > "$dir/$step.lst" 2> "$dir/$step.log" || { cat "$dir/$step.log"; exit 1; }
    tail -n 1 "$dir/$step.log"
done
grep -A 7 "Posterior Summaries" "$dir/bayes.lst"
grep -A 6 "Effective Sample Sizes" "$dir/bayes.lst"
