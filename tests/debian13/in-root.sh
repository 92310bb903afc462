#!/usr/bin/env bash
# Halvard on Debian 13, run inside a clean Debian 13 root from a fresh clone (tests/debian13/run.sh
# starts it there): the README's install command as a new user runs it, what it installed and what
# it did not, then Debian 13's hosts on the bundles that it built. Prints one PASS/FAIL line per
# step, the versions the steps saw, and a closing count; exits non-zero if a step failed.
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$repo"
logs="$(mktemp -d)"

vst3_bundle="$HOME/.vst3/Halvard.vst3"
lv2_bundle="$HOME/.lv2/Halvard.lv2"
render_program="$HOME/.local/bin/halvard-render"

# Test tools that the install command must leave alone: it installs what building and running need.
test_only_packages=(jackd2 qtractor jalv ardour chromium npm qemu-user mmdebstrap lintian xvfb
                    libgtest-dev libbenchmark-dev clang)

artifacts="$repo/build/debian13-artifacts"
mkdir -p "$artifacts"
# The build's output is long; what matters on success is its end, and on failure its errors.
install_from_source()
{
    local status=0
    scripts/install.sh > "$logs/install.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        grep -E 'error|Error|E: |setup:' "$logs/install.log" | head -n 40
        tail -n 30 "$logs/install.log"
        return "$status"
    fi
    grep -E '^(setup:|Installed|Note:)' "$logs/install.log" | cut -c 1-300
}

installed_files()
{
    local path missing=0
    for path in "$vst3_bundle/Contents/x86_64-linux/Halvard.so" "$lv2_bundle/manifest.ttl" "$render_program" \
                "$HOME/.local/share/man/man1/halvard-render.1" \
                "$HOME/.local/share/halvard/pipewire/halvard-compressor.conf"; do
        [ -f "$path" ] || { echo "missing: $path"; missing=1; }
    done
    "$render_program" --help > /dev/null || { echo "halvard-render --help failed"; missing=1; }
    return "$missing"
}

no_test_tools()
{
    local package found=0
    for package in "${test_only_packages[@]}"; do
        if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            echo "the install command installed the test tool $package"; found=1
        fi
    done
    [ ! -e build/EngineTests ] && [ ! -e build/HalvardTests ] || { echo "the install command built test programs"; found=1; }
    return "$found"
}

render_file()
{
    local report
    sox -n -r 48000 -c 2 -b 24 "$logs/short.wav" synth 2 pinknoise vol 0.5 || return 1
    "$render_program" --preset "Drum Punch" --threshold -30 "$logs/short.wav" -o "$logs/short-comp.wav" \
        --report "$logs/short.json" || return 1
    report="$(cat "$logs/short.json")"
    grep -q '"succeeded": 1' <<< "$report" || { echo "$report"; return 1; }
}

# The scriptable host that the editor suite drives; built as the install command builds.
build_editor_host()
{
    (source scripts/common.sh && without_tests && configure_and_build --target EditorSession) > "$logs/editor-host.log" 2>&1 \
        || { tail -n 40 "$logs/editor-host.log"; return 1; }
}

# The SIMD kernels' instruction-set isolation with Debian 13's compiler and SIMD library, and the
# engine on emulated processors with and without AVX2. Only this step needs qemu and GoogleTest.
engine_on_emulated_processors()
{
    apt-get install -y -qq --no-install-recommends qemu-user libgtest-dev > "$artifacts/isa-packages.log" 2>&1 \
        || { tail -n 20 "$artifacts/isa-packages.log"; return 1; }
    scripts/run-isa-tests.sh
}

node_suite()
{
    local file="$1"
    shift
    env HALVARD_BUILD_DIR="$repo/build" HALVARD_VST3_BUNDLE="$vst3_bundle" HALVARD_LV2_BUNDLE="$lv2_bundle" \
        HALVARD_JUCE_JS="$HOME/.cache/halvard/juce/modules/juce_gui_extra/native/javascript" \
        HALVARD_ARTIFACTS="$repo/build/debian13-artifacts" HALVARD_RENDER_PROGRAM="$render_program" \
        node --test --test-concurrency=1 "$@" "$file"
}

# The editor of the VST3 bundle built on the machine that runs this suite (Debian 12 in CI),
# as the package built there shows it on Debian 13.
debian12_editor()
{
    local bundle=/root/debian12-build/Halvard.vst3
    [ -d "$bundle" ] || { echo "no bundle built outside the root was given (tests/debian13/run.sh binds it)"; return 1; }
    vst3_bundle="$bundle" node_suite tests/editor/editor.test.mjs --test-name-pattern="fully painted page"
}

versions()
{
    echo "Debian $(cat /etc/debian_version)"
    dpkg-query -W -f='${Package} ${Version}\n' gcc-14 libsleef3 ardour qtractor jalv jackd2 \
        libwebkit2gtk-4.1-0 chromium nodejs qemu-user pipewire wireplumber 2>/dev/null
}

source "$repo/tests/lib/steps.sh"
steps_begin debian13 "$artifacts"
run_step required "scripts/install.sh from a fresh clone builds and installs" install_from_source
run_step optional "the bundles, halvard-render, its manual page and the PipeWire configuration are installed" installed_files
run_step optional "the install command installed no test tool and built no test" no_test_tools
run_step required "scripts/setup.sh --host-tests installs the hosts" scripts/setup.sh --host-tests
run_step optional "halvard-render renders a file" render_file
run_step optional "jalv: the console cases" node_suite tests/jalv/jalv.test.mjs
run_step optional "Ardour headless: the VST3" tests/ardour/run.sh vst3 "$vst3_bundle"
run_step optional "Ardour headless: the LV2" tests/ardour/run.sh lv2 "$lv2_bundle"
run_step optional "the editor host builds" build_editor_host
run_step optional "the real editor: paints, one gesture per edit, nothing left after close" \
    node_suite tests/editor/editor.test.mjs \
    --test-name-pattern="fully painted page|exactly one gesture|none of the web view"
run_step optional "the editor of the VST3 built outside the root (on Debian 12 in CI) paints here" debian12_editor
run_step optional "Qtractor: the LV2 cases and, where it hosts VST3, the VST3 ones" node_suite tests/qtractor/qtractor.test.mjs
run_step optional "PipeWire: the Halvard Compressor sink" node_suite tests/pipewire/sink.test.mjs
run_step optional "the engine on emulated processors (SSE2, AVX2)" engine_on_emulated_processors
run_step optional "versions" versions

rm -rf "$logs"
steps_end
