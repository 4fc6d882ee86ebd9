#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build side by side for the given seconds, starting from
# the seeds in tests/fuzz/corpus/<target>/ and from what earlier runs kept in the build tree.
# Prints one summary line per target; exits 1 when any target made a finding.
#   tests/fuzz/run_targets.sh <fuzz build directory> <seconds>
set -euo pipefail
build=$(realpath "$1")
seconds=$2
source_dir=$(dirname "$(realpath "$0")")
targets=$(cat "$build/tests/fuzz/targets.txt")

run_target() {  # run_target <name>: libFuzzer's own output goes to the target's log only
    local name=$1 work="$build/fuzz-work/$1"
    local extra=()
    [[ -f $source_dir/corpus/$name.dict ]] && extra+=("-dict=$source_dir/corpus/$name.dict")
    [[ -d $source_dir/corpus/$name ]] && extra+=("$source_dir/corpus/$name")
    mkdir -p "$work/corpus" "$work/findings"
    "$build/tests/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$work/findings/" "$work/corpus" "${extra[@]}" >"$work/log" 2>&1
}

declare -A jobs
for name in $targets; do
    run_target "$name" &
    jobs[$name]=$!
done

findings=0
for name in $targets; do
    work="$build/fuzz-work/$name"
    if wait "${jobs[$name]}"; then
        runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$work/log")
        echo "fuzz target $name: ${runs:-?} inputs in $seconds s, no finding"
    else
        findings=$((findings + 1))
        echo "fuzz target $name: FINDING; input kept in $work/findings/, end of its log:"
        tail -n 40 "$work/log" | sed 's/^/    /'
    fi
done
if ((findings)); then
    echo "fuzzing: $findings target(s) made a finding" >&2
    exit 1
fi
