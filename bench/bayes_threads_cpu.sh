#!/bin/sh
# What the Bayesian samplers' thread crews cost: the piecewise (Gibbs and
# random-walk), spline and frailty BAYES steps on N rows (default 10000,
# the size at which the piecewise sampler starts a crew) of simulated
# data, each run as a process with threads off and with T threads
# (default 8), twice each. A crew is kept only while the timed evaluations
# show it clearly faster than the thread alone, so T threads should take
# about the CPU time of one and no more wall time:
#     bench/bayes_threads_cpu.sh BUILD [N] [T]
# Prints, per step and thread count, the wall and CPU seconds of each run.
# Run from the repository root; the data, programs and outputs go to a
# temporary folder, removed at the end.
set -eu
build=$1
rows=${2:-10000}
threads=${3:-8}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# Exponential times with hazard 0.01 exp(0.5 x1 - 0.3 x2) times a gamma
# frailty of variance 0.5 shared by clusters of 10 rows, censored
# uniformly on (0, 300).
awk -v n="$rows" 'BEGIN {
    srand(7); print "id,x1,x2,time,status"
    for (i = 1; i <= n; i++) {
        if ((i - 1) % 10 == 0) { z = 0; for (k = 0; k < 2; k++) { e = -log(1 - rand()); z += e } frail = z / 2 }
        x1 = sqrt(-2 * log(1 - rand())) * cos(6.283185307179586 * rand()); x2 = rand() < 0.5
        t = -log(1 - rand()) / (0.01 * exp(0.5 * x1 - 0.3 * x2) * frail); c = 300 * rand()
        printf "%d,%.6f,%d,%.6f,%d\n", int((i - 1) / 10) + 1, x1, x2, (t < c ? t : c), (t < c ? 1 : 0)
    }
}' > "$dir/sim.csv"
step() {
    name=$1
    body=$2
    for t in 1 "$threads"; do
        for run in 1 2; do
            {
                if [ "$t" -gt 1 ]; then echo "options threads cpucount=$t;"; else echo "options nothreads;"; fi
                echo "proc tavro data=sim noprint;"
                printf '%s\n' "$body"
                echo "run;"
            } > "$dir/$name.tav"
            /usr/bin/time -f "%e %U %S" -o "$dir/time" "$build/bin/tavro" --data-dir "$dir" "$dir/$name.tav" \
                > "$dir/$name.lst" 2> "$dir/$name.log" || { cat "$dir/$name.log"; exit 1; }
            awk -v s="$name" -v t="$t" -v r="$run" '{ printf "%-18s threads=%-2s run %s: wall %6.2f s  cpu %6.2f s\n", s, t, r, $1, $2 + $3 }' "$dir/time"
        done
    done
}
step piecewise "  model time*status(0) = x1 x2;
  bayes seed=1 nbi=500 nmc=5000 piecewise=loghazard(n=8) statistics=summary diagnostics=none plots=none;"
step piecewise_rwm "  model time*status(0) = x1 x2;
  bayes seed=1 nbi=500 nmc=20000 sampling=rwm piecewise=hazard(n=8) statistics=summary diagnostics=none plots=none;"
step spline "  model time*status(0) = x1 x2;
  bayes spline(df=3) seed=1 nbi=1000 nmc=20000 statistics=summary diagnostics=none plots=none;"
step frailty "  class id;
  model time*status(0) = x1 x2 / ties=breslow;
  random id / dist=gamma;
  bayes seed=1 nbi=200 nmc=1000 statistics=summary diagnostics=none plots=none;"
