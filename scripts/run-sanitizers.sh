#!/usr/bin/env bash
# Builds the test programs (the processor's and the engine's) and halvard-render with
# ThreadSanitizer, then with AddressSanitizer and UndefinedBehaviorSanitizer, each in a build folder
# of its own (build-tsan, build-asan), and runs them; the render tests of the Release build drive
# the instrumented program. Only these programs are built: no bundle, no benchmarks. Exits non-zero on any failure or
# sanitizer report. Pass "thread" or "address,undefined" to run just one of the two.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

sanitizers=("$@")
[ "${#sanitizers[@]}" -gt 0 ] || sanitizers=(thread address,undefined)

run_with()
{
    local sanitize="$1" dir
    case "$sanitize" in
        thread) dir="$repo/build-tsan" ;;
        address,undefined) dir="$repo/build-asan" ;;
        *) echo "run-sanitizers: unknown sanitizer set '$sanitize'" >&2; return 2 ;;
    esac

    cmake -S "$repo" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVARD_SANITIZE="$sanitize" \
        -DHALVARD_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build "$dir" --target HalvardTests EngineTests HalvardRender

    local home="$dir/test-home"
    rm -rf "$home" && mkdir -p "$home"
    echo "run-sanitizers: running the tests under -fsanitize=$sanitize"
    # ThreadSanitizer needs a narrower address-space layout than the kernel's randomisation may
    # give; running without randomisation keeps it working on every kernel.
    HOME="$home" \
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 ${ASAN_OPTIONS:-}" \
    UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}" \
        setarch "$(uname -m)" -R sh -c '"$1/HalvardTests" --gtest_brief=1 && "$1/EngineTests" --gtest_brief=1' sh "$dir"

    # The renderer's threads and its failure paths, driven by the program's own tests (built in
    # the Release tree, which scripts/test.sh builds first).
    if [ -x "$build_dir/RenderTests" ]; then
        HALVARD_RENDER_PROGRAM="$dir/halvard-render" \
        TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
        ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 ${ASAN_OPTIONS:-}" \
        UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1 ${UBSAN_OPTIONS:-}" \
            setarch "$(uname -m)" -R "$build_dir/RenderTests" --gtest_brief=1 --gtest_filter='RenderProgram.*'
    else
        echo "run-sanitizers: no $build_dir/RenderTests; build it to check halvard-render too" >&2
    fi
}

for sanitize in "${sanitizers[@]}"; do
    run_with "$sanitize"
done
echo "run-sanitizers: all clean"
