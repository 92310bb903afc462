#!/usr/bin/env bash
# Runs every test: sets up, builds, installs the bundle into a scratch home, runs ctest (unit,
# VST3 host, page and real-editor suites, against that installed copy), then the sanitizer and
# fuzzing suites.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo/scripts/setup.sh"
configure_and_build

test_home="$build_dir/test-home"
mkdir -p "$test_home"
export HALVARD_VST3_BUNDLE="$(install_bundle "$test_home/.vst3")"
echo "Testing the installed bundle $HALVARD_VST3_BUNDLE"

ctest --test-dir "$build_dir" --output-on-failure --timeout 600 2>&1 | tee "$build_dir/ctest.log"
ctest_count="$(grep -oE 'tests failed out of [0-9]+' "$build_dir/ctest.log" | grep -oE '[0-9]+$')"

# The test program again under ThreadSanitizer and under AddressSanitizer with
# UndefinedBehaviorSanitizer, then the preset and state readers under libFuzzer.
"$repo/scripts/run-sanitizers.sh"
"$repo/scripts/run-fuzzers.sh" "${HALVARD_FUZZ_SECONDS:-60}"

echo "tests: $ctest_count passed, 0 failed"
