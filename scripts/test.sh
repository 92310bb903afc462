#!/usr/bin/env bash
# Runs every test: sets up, builds, installs both bundles and halvard-render into a scratch home, runs ctest (engine,
# unit, VST3 host, bundle, LV2, Ardour headless and GUI, PipeWire, page and real-editor suites, a short host-less
# soak, against those installed copies) and five minutes of the soak in Ardour's GUI, then proves the Debian package
# in clean Debian 12 and Debian 13 roots, builds Halvard from a fresh clone in a Debian 13 root and runs it in
# Debian 13's hosts, runs the engine on emulated processors, and runs the sanitizer and fuzzing suites.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo/scripts/setup.sh" --tests
configure_and_build

test_home="$build_dir/test-home"
mkdir -p "$test_home"
export HALVARD_VST3_BUNDLE="$(install_bundle VST3 "$test_home/.vst3")"
export HALVARD_LV2_BUNDLE="$(install_bundle LV2 "$test_home/.lv2")"
export HALVARD_RENDER_PROGRAM="$(install_render "$test_home/.local")"
echo "Testing the installed bundles $HALVARD_VST3_BUNDLE and $HALVARD_LV2_BUNDLE, and $HALVARD_RENDER_PROGRAM"

ctest --test-dir "$build_dir" --output-on-failure --timeout 600 2>&1 | tee "$build_dir/ctest.log"
ctest_count="$(grep -oE 'tests failed out of [0-9]+' "$build_dir/ctest.log" | grep -oE '[0-9]+$')"

# Five minutes of the soak in Ardour's GUI: crashes, leftovers and restored values decide; the
# memory figures are printed for whoever reads the log (scripts/soak.sh 60 measures them).
"$repo/scripts/soak.sh" "${HALVARD_SOAK_MINUTES:-5}" --ci

# The Debian package, installed into a clean Debian 12 root, run there and purged.
deb="$("$repo/scripts/package.sh" --prebuilt)"
"$repo/tests/package/run.sh" "$deb"
# The same package in a clean Debian 13 root: one package serves both releases.
"$repo/tests/package/run.sh" --release trixie "$deb"

# Halvard from source on Debian 13, as a new user builds it, in Debian 13's hosts.
"$repo/tests/debian13/run.sh"

# The engine's tests as a Debug build on emulated processors with and without AVX2.
"$repo/scripts/run-isa-tests.sh"

# The test program again under ThreadSanitizer and under AddressSanitizer with
# UndefinedBehaviorSanitizer, then the preset and state readers under libFuzzer.
"$repo/scripts/run-sanitizers.sh"
"$repo/scripts/run-fuzzers.sh" "${HALVARD_FUZZ_SECONDS:-60}"

echo "tests: $ctest_count passed, 0 failed"
