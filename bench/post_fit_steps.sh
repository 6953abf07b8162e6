#!/bin/sh
# The post-fit stages that refit or rework the model, each as a whole step
# timed as a process beside the fit-only step of the same model, for two
# builds side by side (the build before a change and after it):
#     bench/post_fit_steps.sh BEFORE AFTER FOLDER [ROWS] [RUNS] [THREADS...]
# on FOLDER/tavro_cox_ROWS.csv (bench/cox_bench_data.h: ten standard normal
# covariates, some 1,500 distinct times; made with AFTER/bin/tavro_bench_data
# when absent; ROWS default 1000000), RUNS rounds (default 5) on each thread
# count (default 1 and 8; 1 runs with threads off, more with CPUCOUNT=).
# The steps, printing (the listing is thrown away):
#     fit      TIES=EFRON, the fit-only step of type3 and contrast
#     type3    TIES=EFRON TYPE3(LR): ten refits, one covariate held at zero
#     contrast TIES=EFRON and ten CONTRAST statements of one covariate each,
#              TEST(LR): the same ten refits through the contrasts
#     breslow  TIES=BRESLOW, the fit-only step of finegray (its ties)
#     finegray EVENTCODE=1 (no competing events in these data: the censoring
#              weights and the sandwich are the Fine-Gray model's)
# A round runs every step with one build, then with the other, alternating
# which build goes first. Each run is under /usr/bin/time: wall seconds, CPU
# seconds (user + system) and peak resident memory. Prints one line per run
# (to FOLDER/post_fit_RUNS.runs too) and then, per thread count, build and
# step, the medians and the medians of the pairs' ratios to the fit-only
# step of the same round (wall, CPU; memory for finegray against breslow).
# Note uptime beside the figures: the machine may be shared.
#
# 10^6 rows, 3 rounds, medians; before = the Fine-Gray data pass and fit on
# the step's thread with their own copies of the rows, refits starting their
# own workers and evaluating their optimum twice; after = the chunked
# Fine-Gray pass on the workers over the sorted rows, refits on the fit's
# pool with a last pass without derivatives. The machine was shared (load
# average 30 to 40 on 8 cores throughout), so the wall times carry long
# waits for a core, most on one thread; CPU seconds are the steadier figure.
#   threads step      wall s  CPU s   MB   wall x  CPU x  MB x   (before -> after)
#   8       finegray  60.1->6.0   10.3->2.5  465->143  15.6->1.57  6.05->1.59  3.63->1.13
#   8       type3     17.6->10.9   7.1->5.1  128->127   3.78->2.21  4.00->2.73
#   8       contrast  19.6->8.4    7.6->4.7  127->127   4.13->2.02  4.40->2.52
#   1       finegray  67.9->14.5  10.2->2.4  464->144   6.77->1.57  7.16->1.44  3.74->1.16
#   1       type3     33.5->24.9   5.1->4.2  123->123   3.77->2.32  3.56->2.39
#   1       contrast  34.8->26.2   5.3->4.4  123->123   3.92->2.52  3.75->2.52
# (fit-only steps: efron 4.2 s wall / 1.8 CPU on 8 threads, 10.9 / 1.7 on 1;
# breslow 3.8 / 1.5 and 9.2 / 1.7; 123 to 128 MB). The outputs of the two
# builds agree: the listings to the byte, the JSON tables and output data
# sets of Type 3 and contrasts to the byte, those of Fine-Gray fits to 1e-13
# relative (p-values 8e-13; a covariance near 0 or a Schoenfeld residual to
# 6e-16 of its column's scale), the same on 1 and 8 threads.
#
# Refits started at the maximum of the fit's quadratic model under their
# constraints (before: at the projected estimates): the ten TYPE3(LR) refits
# of this data set take 19 information passes and 10 without derivatives
# (before 26 and 10). One thread pinned to a core, five alternated rounds,
# medians (load average 10 to 15): type3 4.40 -> 3.74 s CPU, the fit-only
# step 1.5 to 1.7 s, so type3 / fit 2.6 -> 2.4 on that machine. Listings
# unchanged, Type 3 and contrast statistics within 7e-13 relative.
#
# Fine-Gray's per-row work arrays made without zeroing (their pages first
# touched on the workers) and kept from the fit for the sandwich, whose
# meat starts from the fit's last evaluation; its rows' cross products by
# the unrolled packed form. finegray against breslow, 10^6 rows, medians
# (before -> after), the machine shared (load average 11 to 22):
#   8 threads, 5 to 9 rounds in three runs: wall ratio 1.53-1.80 -> 1.24-1.26,
#     CPU ratio 1.29-1.44 -> 1.11-1.25, memory 143 -> 135 MB (1.12-1.13 ->
#     1.05-1.06); the fit stage (DEBUG='TIMES') 0.94 -> 0.16-0.42 s against
#     breslow's 0.17-0.21
#   1 thread pinned, 3 rounds in two runs: wall ratio 1.61-1.75 -> 1.48-1.51
# The whole step at p = 10 on one thread: 10.1e9 -> 8.6e9 instructions
# (callgrind). Listings and JSON tables byte-identical, on 1 and 8 threads
# alike.
#
# Packed row updates in 256-bit vectors (AVX2, no fused multiply-add),
# straight-line linear predictors and scaled additions up to twelve
# covariates, and the row loops compiled whole over register-held copies of
# the pass's settings: instructions (callgrind, 10^5 rows, this data set) before
# -> after, and as multiples of the fit-only step:
#   threads step      instructions              x fit
#   1       fit        731M -> 631M
#   1       type3     2412M -> 1759M            3.30 -> 2.79
#   1       contrast  2624M -> 1783M            3.59 -> 2.82
#   8       fit        754M -> 641M
#   8       type3     2879M -> 2068M            3.82 -> 3.23
#   8       contrast  3017M -> 2016M            4.00 -> 3.15
# (the refits' own instructions on 8 threads: type3 -33%, contrast -39%).
# 10^6 rows, 8 threads, nine alternated rounds, medians, on a machine shared
# with other work (load average 12 to 17, so the fit-only step took 1.0 s of
# wall where it takes 0.26-0.29 s on a quiet one): type3 / fit 1.99 -> 1.65
# wall, 2.12 -> 1.86 CPU; contrast / fit 2.00 -> 1.77 wall, 2.34 -> 1.86
# CPU. Listings and JSON tables byte-identical on 1 and 8 threads (Efron and
# Breslow).
set -eu
before=$1
after=$2
folder=$3
rows=${4:-1000000}
runs=${5:-5}
shift $(( $# < 5 ? $# : 5 ))
threads=${*:-1 8}

mkdir -p "$folder"
csv=$(TAVRO_BENCH_DIR=$folder "$after/bin/tavro_bench_data" "$rows")
[ -f "$csv" ] || { echo "post_fit_steps: no data set $csv" >&2; exit 1; }
name=$(basename "$csv" .csv)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

covariates=$(seq -f "x%g" 1 10 | tr '\n' ' ')
program() {  # STEP THREADS
    if [ "$2" -gt 1 ]; then echo "options threads cpucount=$2;"; else echo "options nothreads;"; fi
    echo "proc tavro data=$name;"
    case $1 in
        fit) echo "model time*status(0) = $covariates/ ties=efron;" ;;
        type3) echo "model time*status(0) = $covariates/ ties=efron type3(lr);" ;;
        contrast)
            echo "model time*status(0) = $covariates/ ties=efron;"
            for j in $(seq 1 10); do echo "contrast 'x$j' x$j 1 / test(lr);"; done ;;
        breslow) echo "model time*status(0) = $covariates/ ties=breslow;" ;;
        finegray) echo "model time*status(0) = $covariates/ eventcode=1;" ;;
    esac
    echo "run;"
}

out=$folder/post_fit_$runs.runs
: > "$out"
echo "# $(uptime)" | tee -a "$out"
steps="fit type3 contrast breslow finegray"
for t in $threads; do
    for step in $steps; do program "$step" "$t" > "$dir/${step}_$t.tav"; done
    round=1
    while [ "$round" -le "$runs" ]; do
        if [ $(( round % 2 )) -eq 1 ]; then order="before after"; else order="after before"; fi
        for which in $order; do
            if [ "$which" = before ]; then build=$before; else build=$after; fi
            for step in $steps; do
                /usr/bin/time -f "%e %U %S %M" -o "$dir/time" \
                    "$build/bin/tavro" --data-dir "$folder" --log "$dir/log" "$dir/${step}_$t.tav" > /dev/null ||
                    { cat "$dir/log" >&2; exit 1; }
                grep -q '^ERROR\|^WARNING' "$dir/log" && { grep '^ERROR\|^WARNING' "$dir/log" >&2; exit 1; }
                read -r wall user sys rss < "$dir/time"
                echo "threads=$t round=$round build=$which step=$step wall=$wall cpu=$(echo "$user + $sys" | bc) rss_mb=$(( rss / 1024 ))" |
                    tee -a "$out"
            done
        done
        round=$(( round + 1 ))
    done
done
echo "# $(uptime)" | tee -a "$out"

# Medians per thread count, build and step, and of the ratios to the fit-only
# step of the same round and build.
awk '
function median(list,   n, a, i, j, v) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { v = a[i]; for (j = i - 1; j >= 1 && a[j] > v; j--) a[j + 1] = a[j]; a[j + 1] = v }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
/^threads=/ {
    for (i = 1; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
    key = f["threads"] " " f["build"] " " f["step"]
    wall[key] = wall[key] " " f["wall"]; cpu[key] = cpu[key] " " f["cpu"]; rss[key] = rss[key] " " f["rss_mb"]
    run[f["threads"] " " f["build"] " " f["round"] " " f["step"]] = f["wall"] " " f["cpu"] " " f["rss_mb"]
    keys[key] = 1; rounds[f["threads"] " " f["build"] " " f["round"]] = 1
}
END {
    for (r in rounds) {
        split(r, p, " ")
        split(run[r " fit"], fit, " "); split(run[r " breslow"], bre, " ")
        for (s = 1; s <= 3; s++) {
            step = s == 1 ? "type3" : s == 2 ? "contrast" : "finegray"
            split(run[r " " step], x, " ")
            base1 = s == 3 ? bre[1] : fit[1]; base2 = s == 3 ? bre[2] : fit[2]; base3 = s == 3 ? bre[3] : fit[3]
            k = p[1] " " p[2] " " step
            rw[k] = rw[k] " " x[1] / base1; rc[k] = rc[k] " " x[2] / base2; rm[k] = rm[k] " " x[3] / base3
        }
    }
    for (k in keys) {
        split(k, p, " ")
        if (k in rw) printf "%-7s %-6s %-8s %8.2f %8.2f %7d %7.2f %7.2f %7.2f\n", p[1], p[2], p[3], median(wall[k]), median(cpu[k]), median(rss[k]), median(rw[k]), median(rc[k]), median(rm[k])
        else printf "%-7s %-6s %-8s %8.2f %8.2f %7d\n", p[1], p[2], p[3], median(wall[k]), median(cpu[k]), median(rss[k])
    }
}' "$out" | sort -k1,1n -k2,2r -k3,3 |
    { printf "%-7s %-6s %-8s %8s %8s %7s %7s %7s %7s\n" threads build step wall_s cpu_s rss_mb wall_x cpu_x rss_x; cat; }
