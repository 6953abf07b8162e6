# Shared by the Bayesian benchmarks against Stan (bench/bayes_cox_vs_stan.sh,
# bench/bayes_models_vs_stan.sh), sourced once they have defined
#   step_rate BUILD   one run of the step with that build: its report to
#                     stderr, its ESS per second to stdout (or WALL/CPU,
#                     its ESS per wall second and per CPU second)
#   stan_rate         one run of Stan, the same
# and set repeats, build, warmup, draws and chains. Then
#   stan_rounds LABEL
# runs the step and Stan in turn, REPEATS rounds (the step with $BASE too
# after the step when BASE is set), the load average printed before each
# round, and prints LABEL with the median ESS/s of each and their ratio,
# and the same per CPU second when both give it.
median() { echo "$@" | tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
stan_rounds() {
    ours=""
    oursCpu=""
    theirs=""
    theirsCpu=""
    base=""
    i=0
    while [ "$i" -lt "$repeats" ]; do
        echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
        r=$(step_rate "$build")
        ours="$ours ${r%/*}"
        case $r in */*) oursCpu="$oursCpu ${r#*/}" ;; esac
        [ -n "${BASE:-}" ] && { r=$(step_rate "$BASE"); base="$base ${r%/*}"; }
        r=$(stan_rate)
        theirs="$theirs ${r%/*}"
        case $r in */*) theirsCpu="$theirsCpu ${r#*/}" ;; esac
        i=$((i + 1))
    done
    # shellcheck disable=SC2086
    a=$(median $ours)
    # shellcheck disable=SC2086
    b=$(median $theirs)
    echo "$1: tavro ESS/s $a, stan ESS/s $b (warm-up $warmup, draws $draws, chains $chains): $(echo "scale=2; $a / $b" | bc)x"
    if [ -n "$oursCpu" ] && [ -n "$theirsCpu" ]; then
        # shellcheck disable=SC2086
        ac=$(median $oursCpu)
        # shellcheck disable=SC2086
        bc=$(median $theirsCpu)
        echo "  per CPU second: tavro $ac, stan $bc: $(echo "scale=2; $ac / $bc" | bc)x"
    fi
    if [ -n "$base" ]; then
        # shellcheck disable=SC2086
        c=$(median $base)
        echo "  $BASE: ESS/s $c, $(echo "scale=2; $c / $b" | bc)x stan"
    fi
}
