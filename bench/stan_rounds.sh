# Shared by the Bayesian benchmarks against Stan (bench/bayes_cox_vs_stan.sh,
# bench/bayes_models_vs_stan.sh), sourced once they have defined
#   step_rate BUILD   one run of the step with that build: its report to
#                     stderr, its ESS per second to stdout
#   stan_rate         one run of Stan, the same
# and set repeats, build, warmup, draws and chains. Then
#   stan_rounds LABEL
# runs the step and Stan in turn, REPEATS rounds (the step with $BASE too
# after the step when BASE is set), the load average printed before each
# round, and prints LABEL with the median ESS/s of each and their ratio.
median() { echo "$@" | tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
stan_rounds() {
    ours=""
    theirs=""
    base=""
    i=0
    while [ "$i" -lt "$repeats" ]; do
        echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
        ours="$ours $(step_rate "$build")"
        [ -n "${BASE:-}" ] && base="$base $(step_rate "$BASE")"
        theirs="$theirs $(stan_rate)"
        i=$((i + 1))
    done
    # shellcheck disable=SC2086
    a=$(median $ours)
    # shellcheck disable=SC2086
    b=$(median $theirs)
    echo "$1: tavro ESS/s $a, stan ESS/s $b (warm-up $warmup, draws $draws, chains $chains): $(echo "scale=2; $a / $b" | bc)x"
    if [ -n "$base" ]; then
        # shellcheck disable=SC2086
        c=$(median $base)
        echo "  $BASE: ESS/s $c, $(echo "scale=2; $c / $b" | bc)x stan"
    fi
}
