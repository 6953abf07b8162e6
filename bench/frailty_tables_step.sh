#!/bin/sh
# The printing shared frailty fit beside the same fit with NOPRINT, whole
# steps timed as processes (wall time, CPU time and peak resident memory by
# /usr/bin/time), for one or more builds in turn:
#     bench/frailty_tables_step.sh [DIST] FILE REPEATS THREADS BUILD [BUILD...]
# DIST is gamma (the default) or lognormal.
# FILE is a CSV of bench/peers/frailty.R (id, x1, x2, time, status), e.g.
#     Rscript bench/peers/frailty.R 10000 100000 /tmp/frailty_10000_100000.csv SPARSE_ONLY
# THREADS 1 runs under OPTIONS NOTHREADS, else OPTIONS THREADS CPUCOUNT=.
# The runs alternate (each repeat runs every build's printing and NOPRINT
# step once) so that a change of the machine's load falls on all of them;
# the medians over the repeats are printed, with the load averages before
# and after. The step is
#     proc tavro data=NAME [noprint];
#        class id;
#        model time*status(0) = x1 x2;
#        random id / dist=DIST;
# whose printing tables are the global tests, the Type 3 tests of x1, x2
# and the frailties, with their adjusted degrees of freedom.
set -eu
dist=gamma
case $1 in gamma | lognormal) dist=$1; shift ;; esac
file=$1
repeats=$2
threads=$3
shift 3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
name=$(basename "$file" .csv)
for mode in print noprint; do
    {
        if [ "$threads" = 1 ]; then echo "options nothreads;"; else echo "options threads cpucount=$threads;"; fi
        if [ "$mode" = print ]; then echo "proc tavro data=$name;"; else echo "proc tavro data=$name noprint;"; fi
        echo "  class id;"
        echo "  model time*status(0) = x1 x2;"
        echo "  random id / dist=$dist;"
        echo "run;"
    } > "$dir/$mode.tav"
done
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
r=1
while [ "$r" -le "$repeats" ]; do
    b=0
    for build in "$@"; do
        b=$((b + 1))
        for mode in print noprint; do
            /usr/bin/time -o "$dir/time" -f "%e %U %S %M" "$build/bin/tavro" --data-dir "$(dirname "$file")" \
                "$dir/$mode.tav" > "$dir/$mode.lst" 2> "$dir/$mode.log" || { cat "$dir/$mode.log"; exit 1; }
            echo "$b $mode $(cat "$dir/time")" >> "$dir/runs"
        done
    done
    r=$((r + 1))
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
b=0
for build in "$@"; do
    b=$((b + 1))
    for mode in print noprint; do
        awk -v b="$b" -v mode="$mode" -v build="$build" -v name="$name" -v dist="$dist" '
            $1 == b && $2 == mode { n++; wall[n] = $3; cpu[n] = $4 + $5; rss[n] = $6 / 1024 }
            function median(a, n,    i, j, t) {
                for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
                return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
            }
            END { printf "%s %s %s %-7s wall %.2f s  CPU %.2f s  peak RSS %.0f MB  (median of %d)\n",
                         build, name, dist, mode, median(wall, n), median(cpu, n), median(rss, n), n }' "$dir/runs"
    done
done
