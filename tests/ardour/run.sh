#!/usr/bin/env bash
# Proves a built plug-in bundle inside Ardour without a GUI (Debian package "ardour": 7.3 on
# Debian 12, 8.12 on Debian 13; needs nothing else beyond bash and coreutils):
#
#     tests/ardour/run.sh vst3 build/Halvard_artefacts/Release/VST3/Halvard.vst3
#     tests/ardour/run.sh lv2  build/Halvard_artefacts/Release/LV2/Halvard.lv2
#
# Three ardourN-lua processes on Ardour's dummy backend, one per phase, because closing a
# session and loading another in one process crashes Ardour:
#   create.lua  a session with a stereo track holding a full-scale square wave;
#   render.lua  the plug-in on that track: found, instantiated with 2 in / 2 out and no latency,
#               its controls, the settled output level at three settings, and the bypass; then
#               non-default settings are saved with the session;
#   reload.lua  the saved state is checked and a preset name is put into it, the session is
#               reopened, and the settings, the output (sample for sample) and the name must
#               come back.
# Everything runs in a scratch HOME and XDG folders that are removed on exit. Prints one
# PASS/FAIL line per case and exits non-zero if any case fails.
set -euo pipefail

readonly PHASE_TIMEOUT_SECONDS=60

usage ()
{
    echo "usage: $0 vst3|lv2 BUNDLE" >&2
    exit 2
}

[[ $# -eq 2 ]] || usage
format="$1"
[[ "$format" == vst3 || "$format" == lv2 ]] || usage
bundle="$(realpath "$2")"
[[ -d "$bundle" ]] || { echo "no bundle at $2" >&2; exit 2; }
script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# The interpreter and the scanner are named after Ardour's major version; the newest installed wins.
ardour_lua="$(compgen -c | grep -E '^ardour[0-9]+-lua$' | sort -V | tail -n 1 || true)"
[[ -n "$ardour_lua" ]] || { echo "missing ardourN-lua: install the Debian package ardour" >&2; exit 2; }
ardour_lib="/usr/lib/${ardour_lua%-lua}"
vst3_scanner="$ardour_lib/ardour-vst3-scanner"
[[ -x "$vst3_scanner" ]] || { echo "missing $vst3_scanner: install the Debian package ardour" >&2; exit 2; }
echo "$ardour_lua: $("$ardour_lua" --version 2>/dev/null | head -n 1)"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/halvard-ardour.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

export HOME="$scratch/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
session_dir="$scratch/session"

# Ardour sees only the bundle under test. The interpreter reads VST3 plug-ins from the scanner's
# cache alone, and takes a cache entry only when it is newer than the plug-in, in whole seconds:
# a bundle written in the second of the scan would make its fresh entry look stale.
if [[ "$format" == vst3 ]]; then
    export VST3_PATH="$(dirname "$bundle")"
    newest="$(find "$bundle" -type f -printf '%T@\n' | sort -n | tail -n 1 | cut -d. -f1)"
    while (( $(date +%s) <= newest )); do sleep 0.2; done
    LD_LIBRARY_PATH="$ardour_lib" "$vst3_scanner" -f -q "$bundle" > "$scratch/scan.log" 2>&1 \
        || { cat "$scratch/scan.log"; echo "FAIL the VST3 scanner rejected $bundle"; exit 1; }
else
    export LV2_PATH="$(dirname "$bundle")"
fi

passed=0
failed=0

# Runs one phase and echoes its PASS/FAIL lines. A phase that stops (its remaining cases cannot
# run) skips the later phases; one that dies or hangs first also counts as one more failure.
run_phase ()
{
    local phase="$1"
    shift
    local log="$scratch/$phase.log"
    local status=0
    timeout "$PHASE_TIMEOUT_SECONDS" "$ardour_lua" "$script_dir/$phase.lua" "$script_dir" "$@" > "$log" 2>&1 || status=$?
    grep -E '^(PASS|FAIL) ' "$log" || true
    passed=$((passed + $(grep -c '^PASS ' "$log" || true)))
    failed=$((failed + $(grep -c '^FAIL ' "$log" || true)))
    if [[ $status -eq 0 ]] && grep -q "^PHASE $phase stopped" "$log"; then
        return 1
    fi
    if [[ $status -ne 0 ]] || ! grep -q "^PHASE $phase done" "$log"; then
        echo "FAIL $phase phase ended early (exit status $status); its log:"
        sed 's/^/    /' "$log"
        failed=$((failed + 1))
        return 1
    fi
}

started=$SECONDS
run_phase create "$session_dir" \
    && run_phase render "$session_dir" "$format" "$scratch" \
    && run_phase reload "$session_dir" "$format" "$scratch" \
    || true

echo "ardour $format: $((SECONDS - started)) s"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
