#!/usr/bin/env bash
# Runs the fuzz targets for a given time each.
#
#   fuzz/run.sh TARGET SECONDS [JOBS]
#
# TARGET is patch, patch_set, fff, cfg, midi, song or all. Builds with clang into build-fuzz,
# seeds each corpus (fuzz/corpus/TARGET, kept between runs) from the test
# fixtures and the regression inputs, and fails when a target finds a crash,
# a leak, undefined behaviour or a hang; the input is left in
# fuzz/findings/TARGET. Needs clang and libclang-rt-14-dev.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: fuzz/run.sh TARGET SECONDS [JOBS]}
seconds=${2:?usage: fuzz/run.sh TARGET SECONDS [JOBS]}
jobs=${3:-1}
case $target in
    all) targets="patch patch_set fff cfg midi song" ;;
    patch|patch_set|fff|cfg|midi|song) targets=$target ;;
    *) echo "unknown target $target" >&2; exit 2 ;;
esac

CXX=${CXX:-clang++} cmake -S . -B build-fuzz -DTEMBRIX_FUZZ=ON -DTEMBRIX_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j --target fuzz_patch fuzz_patch_set fuzz_fff fuzz_cfg fuzz_midi fuzz_song make_fuzz_seeds >/dev/null
build-fuzz/fuzz/make_fuzz_seeds build-fuzz/seeds

status=0
root=$PWD
for t in $targets; do
    corpus=$root/fuzz/corpus/$t
    findings=$root/fuzz/findings/$t
    logs=$root/build-fuzz/logs/$t  # libFuzzer writes its job logs here
    mkdir -p "$corpus" "$findings" "$logs"
    seeds=("$root/build-fuzz/seeds/$t")
    [ -d "tests/fuzz_regressions/$t" ] && seeds+=("$root/tests/fuzz_regressions/$t")
    parallel=()
    [ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
    echo "== fuzz_$t for $seconds s"
    if ! (cd "$logs" && "$root/build-fuzz/fuzz/fuzz_$t" "$corpus" "${seeds[@]}" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        "${parallel[@]}" -print_final_stats=1 -artifact_prefix="$findings/" \
        > "$logs/fuzz.log" 2>&1); then
        status=1
    fi
    grep -E "^#[0-9]+" "$logs/fuzz.log" | tail -n 1 || true
    grep -E "^(Done|stat::)" "$logs/fuzz.log" || true
    grep -E "ERROR|SUMMARY" "$logs/fuzz.log" || true
    if [ -n "$(ls -A "$findings")" ]; then
        echo "fuzz_$t found inputs that fail: $findings" >&2
        status=1
    fi
done
exit $status
