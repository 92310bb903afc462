#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) in
# build-fuzz and runs each for a bounded time, default 60 seconds: scripts/run-fuzzers.sh [seconds].
# The seed corpora in tests/fuzz/corpus stay untouched; new inputs go to build-fuzz/corpus.
# Exits non-zero when a fuzzer reports a finding; its input is kept in build-fuzz/findings.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds="${1:-60}"
fuzz_dir="$repo/build-fuzz"
fuzz_sources="$repo/tests/fuzz"

CC=clang CXX=clang++ cmake -S "$repo" -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHALVARD_BUILD_FUZZERS=ON -DHALVARD_BUILD_TESTS=OFF -DHALVARD_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$fuzz_dir" --target PresetReaderFuzzer StateReaderFuzzer

# Every sanitizer report is a finding.
export ASAN_OPTIONS="halt_on_error=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}"

failed=0
run_fuzzer()
{
    local fuzzer="$1" corpus="$2"
    local work="$fuzz_dir/corpus/$corpus" log="$fuzz_dir/$fuzzer.log"
    mkdir -p "$work" "$fuzz_dir/findings"

    echo "run-fuzzers: $fuzzer for ${seconds} s"
    if ! "$fuzz_dir/$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            -dict="$fuzz_sources/$corpus.dict" -artifact_prefix="$fuzz_dir/findings/$fuzzer-" \
            "$work" "$fuzz_sources/corpus/$corpus" >"$log" 2>&1; then
        failed=1
        echo "run-fuzzers: $fuzzer found a problem; the end of $log:" >&2
        tail -n 40 "$log" >&2
    fi
    local executions
    executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    echo "run-fuzzers: $fuzzer ran ${executions:-an unknown number of} executions"
}

run_fuzzer PresetReaderFuzzer preset
run_fuzzer StateReaderFuzzer state

[ "$failed" -eq 0 ] && echo "run-fuzzers: no findings"
exit "$failed"
