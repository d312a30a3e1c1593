#!/usr/bin/env bash
# Runs the hosted benchmarks over one or more builds of the plug-in in one session: every build ×
# case in a fresh process, builds alternating within each round, and prints the median of the
# rounds for every figure (share of one core in percent, wake-ups and screen updates per second).
#
#   bench/hosted_rounds.sh BUILD_DIR ROUNDS NAME=VST3_BUNDLE,LV2_BUNDLE [NAME=...]
#
# BUILD_DIR holds ruzo_hosted_editor_bench and ruzo_hosted_lv2_idle_bench. Optional: SECONDS_MEASURED
# (10), CASES (a grep pattern over the case names), LOG (where each run's output goes).
set -euo pipefail

build=$1
rounds=$2
shift 2
measured=${SECONDS_MEASURED:-10}
log=${LOG:-$(mktemp -t ruzo-hosted-rounds.XXXXXX)}
cases_wanted=${CASES:-.}

vst3_cases=(BM_HostedNoWindow BM_HostedEmptyWindow BM_HostedEditorWithMusic BM_HostedEditorAtRest
            BM_HostedEditorAtRestPointerOutside BM_HostedNoWindowAfterEditor)
lv2_cases=(BM_Lv2IdleNoEditorYet BM_Lv2IdleAfterEditor)

figures=$(mktemp -t ruzo-hosted-figures.XXXXXX)
trap 'rm -f "$figures"' EXIT

run_case() { # name program bundle case round
    local name=$1 program=$2 bundle=$3 case=$4 round=$5
    echo "== $name $case round $round" >>"$log"
    "$build/$program" --bundle="$bundle" --seconds="$measured" --benchmark_filter="^$case/" \
        >>"$log" 2>"$log.err" || echo "   failed: $name $case (see $log.err)" >&2
    cat "$log.err" >>"$log"
    awk -v name="$name" '$1 == "figure" { print name, $2, $3, $4 }' "$log.err" >>"$figures"
}

for round in $(seq 1 "$rounds"); do
    for case in "${vst3_cases[@]}" "${lv2_cases[@]}"; do
        [[ $case =~ $cases_wanted ]] || continue

        for build_spec in "$@"; do
            name=${build_spec%%=*}
            paths=${build_spec#*=}
            vst3=${paths%%,*}
            lv2=${paths#*,}

            if [[ $case == BM_Lv2* ]]; then
                run_case "$name" ruzo_hosted_lv2_idle_bench "$lv2" "$case" "$round"
            else
                run_case "$name" ruzo_hosted_editor_bench "$vst3" "$case" "$round"
            fi
        done
    done
    echo "round $round done" >&2
done

rm -f "$log.err"
echo "each run's output: $log" >&2
# Median of the rounds per build, case and figure.
sort -k1,1 -k2,2 -k3,3 -k4,4g "$figures" | awk '
    function flush() {
        if (n == 0) return
        median = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        printf "%-10s %-28s %-30s %12.4g  (n=%d)\n", key1, key2, key3, median, n
    }
    { key = $1 " " $2 " " $3
      if (key != last) { flush(); n = 0; last = key; key1 = $1; key2 = $2; key3 = $3 }
      v[++n] = $4 }
    END { flush() }'
