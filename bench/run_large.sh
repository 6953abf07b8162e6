#!/bin/sh
# The whole fit step on a large data set, timed as a process:
#     bench/run_large.sh BUILD FOLDER [ROWS] [TIES] [MEMSIZE]
# writes FOLDER/tavro_cox_ROWS.csv with BUILD/bin/tavro_bench_data when
# absent (ROWS default 100000000: about 10 GB; time, status and ten standard
# normal covariates, see bench/cox_bench_data.h), then runs one step (THREADS
# on, TIES= default efron, MEMSIZE= when given, DEBUG=TIMES for the stage
# times) under nice -n 10 and /usr/bin/time -v, with the temporary directory
# in FOLDER/tmp. Every SAMPLE_SECONDS (default 5) it records the step's
# resident memory, the disk its (unlinked) utility files hold and the disk
# left free, in FOLDER/run_ROWS.samples; the log, the listing and time's
# report go to FOLDER/run_ROWS.{log,lst,time}.
#
# The disk: the CSV takes about 101 bytes a row, and the step's utility files
# up to about 1.6 times the CSV at the default budget once its rows pass it
# (rows in input order and the sort's runs, less what the budget holds in
# memory; the sorted rows take the place of the first). The script refuses
# to start when the folder's disk has less free than the CSV (when it must
# be written) and 1.7 times its size, and stops the step (its own process, by id) when
# less than MIN_FREE_MB (default 2048) stays free, so that a run never fills
# a shared disk. The CSV stays in FOLDER for the next run: delete it when
# done (KEEP_CSV=0 deletes it at the end).
set -eu
build=$1
folder=$2
rows=${3:-100000000}
ties=${4:-efron}
memsize=${5:+ memsize=$5}
every=${SAMPLE_SECONDS:-5}
min_free_kb=$(( ${MIN_FREE_MB:-2048} * 1024 ))

mkdir -p "$folder/tmp"
csv=$folder/tavro_cox_$rows.csv
free_kb() { df -Pk "$folder" | awk 'NR == 2 {print $4}'; }
csv_kb=$(( rows / 10 ))  # about 101 bytes a row, in KiB
need_kb=$(( csv_kb * 17 / 10 ))
[ -f "$csv" ] || need_kb=$(( need_kb + csv_kb ))
if [ "$(free_kb)" -lt "$need_kb" ]; then
    echo "run_large: $(( $(free_kb) / 1048576 )) GiB free in $folder, $(( need_kb / 1048576 )) GiB needed: not run" >&2
    exit 1
fi
csv=$(TAVRO_BENCH_DIR=$folder nice -n 10 "$build/bin/tavro_bench_data" "$rows")
[ -f "$csv" ] || { echo "run_large: no data set $csv" >&2; exit 1; }

program=$folder/run_$rows.tav
cat > "$program" <<EOF
options threads debug='times'$memsize;
proc tavro data=tavro_cox_$rows;
   model time*status(0) = x1 x2 x3 x4 x5 x6 x7 x8 x9 x10 / ties=$ties;
run;
EOF

samples=$folder/run_$rows.samples
: > "$samples"
TMPDIR=$folder/tmp nice -n 10 /usr/bin/time -v -o "$folder/run_$rows.time" \
    "$build/bin/tavro" --log "$folder/run_$rows.log" "$program" > "$folder/run_$rows.lst" &
timer=$!
sleep 1
while kill -0 "$timer" 2> /dev/null; do
    # The step is whatever child the timer has now: a number looked up once
    # could name another process after the step ended.
    step=$(pgrep -P "$timer" || true)
    if [ -n "$step" ] && [ -d "/proc/$step" ]; then
        rss=$(awk '/^VmRSS/ {print $2}' "/proc/$step/status" 2> /dev/null || echo 0)
        disk=0
        for fd in /proc/$step/fd/*; do
            case $(readlink "$fd" 2> /dev/null) in
                *tavro-*) disk=$((disk + $(stat -L -c '%b*%B' "$fd" 2> /dev/null || echo 0))) ;;
            esac
        done
        left=$(free_kb)
        echo "$(date +%s) rss_kib=${rss:-0} scratch_bytes=$disk free_kib=$left" >> "$samples"
        if [ "$left" -lt "$min_free_kb" ]; then
            echo "run_large: less than $(( min_free_kb / 1024 )) MiB left free: the step is stopped" >&2
            [ "$(pgrep -P "$timer" || true)" = "$step" ] && kill "$step" 2> /dev/null || true
        fi
    fi
    sleep "$every"
done
wait "$timer" || true
cat "$folder/run_$rows.time"
awk '{split($2, r, "="); split($3, d, "="); if (r[2] > mr) mr = r[2]; if (d[2] > md) md = d[2]}
     END {printf "sampled peak RSS %.2f GiB, peak utility files on disk %.2f GiB\n", mr / 1048576, md / 1073741824}' "$samples"
if [ "${KEEP_CSV:-1}" = 0 ]; then rm -f "$csv"; fi
