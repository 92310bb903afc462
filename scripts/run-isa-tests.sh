#!/usr/bin/env bash
# Proves that the SIMD dispatch is safe on every x86-64 processor: the engine tests, built for
# Debug (where the compiler inlines nothing and emits every shared helper out of line), run under
# qemu-user emulating a processor without AVX, where the dispatch must pick the SSE2 kernels and
# any AVX instruction would stop the program, and again on one with AVX2 and FMA. Before that, the
# AVX2 object is checked directly: no symbol that the linker could share with generic code may
# hold an AVX-encoded instruction.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

dir="$repo/build-isa"
cmake -S "$repo" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVARD_ENGINE_ONLY=ON >/dev/null
cmake --build "$dir" --target EngineTests

fail()
{
    echo "run-isa-tests: $*" >&2
    exit 1
}

# Weak and global functions are the ones the linker may pick from this object for the whole
# program; only the dispatch's accessor (which runs no vector code) may be global.
avx2_object="$(find "$dir" -name 'VectorKernelsAvx2.cpp.o' | head -n 1)"
[ -n "$avx2_object" ] || fail "the AVX2 kernels' object file was not found"
shared_with_avx="$(objdump -d --no-show-raw-insn "$avx2_object" | awk -v symbols="$(nm "$avx2_object" | awk '$2 ~ /^[WTV]$/ { print $3 }')" '
    BEGIN { n = split (symbols, list, "\n"); for (i = 1; i <= n; ++i) shared[list[i]] = 1 }
    /^[0-9a-f]+ <.*>:$/ { name = substr ($2, 2, length ($2) - 3); next }
    name in shared && /\t(v[a-z0-9]+) / { bad[name] = 1 }
    END { for (b in bad) print b }')"
[ -z "$shared_with_avx" ] || fail "AVX-encoded code in symbols shared with generic code: $shared_with_avx"

# Emulation is slow; the shortest fast-path signal still spans several of the engine's chunks.
export HALVARD_FAST_PATH_SECONDS=0
for model in Westmere:sse2 Haswell:avx2; do
    cpu="${model%%:*}"
    echo "run-isa-tests: engine tests on an emulated $cpu, expecting the ${model#*:} kernels"
    HALVARD_EXPECTED_KERNELS="${model#*:}" qemu-x86_64 -cpu "$cpu" "$dir/EngineTests" --gtest_brief=1 2>&1 \
        | grep -v "TCG doesn't support requested feature" \
        || fail "the engine tests failed on an emulated $cpu"
done
echo "run-isa-tests: both instruction sets pass"
