#!/bin/sh
# The OUTPUT statement with every statistic against the fit-only step, each
# timed as a whole process, for one or more builds side by side:
#     bench/output_step.sh FOLDER ROWS RUNS BUILD...
# writes FOLDER/tavro_cox_ROWS.csv with the first BUILD's tavro_bench_data
# when absent (time, status and ten standard normal covariates, see
# bench/cox_bench_data.h), then RUNS rounds; in each round every BUILD runs,
# in turn, the fit-only step and the step with
#     output out=o xbeta= stdxbeta= resmart= resdev= ressco= ressch=
#            wtressch= dfbeta= ld= lmax= survival= atrisk=
# (TIES=BRESLOW, ten covariates: 54 columns) on one thread (NOTHREADS) and on
# eight (THREADS CPUCOUNT=8), under /usr/bin/time. Alternating the builds
# within each round spreads the load of a shared machine over all of them.
# Printed: per build, step and thread count, the medians of the wall time,
# the CPU time (user + system) and the peak resident memory, and the ratio
# of the OUTPUT step's median wall time to the fit-only step's. OUT= is
# removed after each run; the raw times stay in FOLDER/output_step.times.
set -eu
folder=$1
rows=$2
runs=$3
shift 3
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
csv=$(TAVRO_BENCH_DIR=$folder "$1/bin/tavro_bench_data" "$rows")
[ -f "$csv" ] || { echo "output_step: no data set $csv" >&2; exit 1; }
times=$folder/output_step.times
: > "$times"

numbered() { i=1; s=""; while [ $i -le 10 ]; do s="$s $1$i"; i=$((i + 1)); done; echo "$s"; }
model="model time*status(0) = $(numbered x) / ties=breslow;"
output="output out=o xbeta=xb stdxbeta=se resmart=m resdev=d ressco=$(numbered s) ressch=$(numbered c) \
wtressch=$(numbered w) dfbeta=$(numbered b) ld=ld lmax=lmax survival=s atrisk=n;"
for threads in 1 8; do
    if [ "$threads" = 1 ]; then options="options nothreads;"; else options="options threads cpucount=8;"; fi
    printf '%s\nproc tavro data=tavro_cox_%s noprint;\n   %s\nrun;\n' "$options" "$rows" "$model" > "$folder/fit_$threads.tav"
    printf '%s\nproc tavro data=tavro_cox_%s noprint;\n   %s\n   %s\nrun;\n' "$options" "$rows" "$output" "$model" \
        > "$folder/output_$threads.tav"
done

round=1
while [ "$round" -le "$runs" ]; do
    for build in "$@"; do
        for threads in 1 8; do
            for step in fit output; do
                /usr/bin/time -f "$build $step $threads %e %U %S %M" -a -o "$times" \
                    "$build/bin/tavro" --data-dir "$folder" --log "$folder/step.log" "$folder/${step}_$threads.tav" \
                    > /dev/null
                grep -q "ended with return code 0" "$folder/step.log" || { cat "$folder/step.log" >&2; exit 1; }
                rm -f "$folder/o.csv" "$folder/o.schema.json"
            done
        done
    done
    round=$((round + 1))
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
# build step threads wall user system rss_kb
sort -k1,1 -k2,2 -k3,3n "$times" | awk '
    function median(list,   n, a, i, j, t) {
        n = split(list, a, " ")
        for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { key = $1 " " $2 " " $3; wall[key] = wall[key] " " $4; cpu[key] = cpu[key] " " ($5 + $6); rss[key] = rss[key] " " $7
      if (!(key in seen)) { seen[key] = 1; order[++keys] = key } }
    END {
        printf "%-40s %-6s %-7s %9s %9s %9s %8s\n", "build", "step", "threads", "wall_s", "cpu_s", "rss_MB", "x_fit"
        for (k = 1; k <= keys; k++) {
            split(order[k], f, " ")
            fit = median(wall[f[1] " fit " f[3]])
            printf "%-40s %-6s %-7s %9.2f %9.2f %9.0f %8.2f\n", f[1], f[2], f[3], median(wall[order[k]]),
                   median(cpu[order[k]]), median(rss[order[k]]) / 1024, median(wall[order[k]]) / fit
        }
    }'
