#!/usr/bin/env bash
# A working day in Ardour's GUI, in MINUTES (default 60): eight tracks of Halvard (four VST3, four
# LV2) playing on a loop with automation, OSC changes, editors opening and closing, the page played
# with and the session saved, then saved, quit, reopened in a new Ardour and read back. Prints a
# report with a pass or fail for every figure; exits non-zero when one fails.
#   scripts/soak.sh [MINUTES] [--ci] [--only editors,page,osc,save] [--formats VST3,LV2]
# --ci decides only on crashes, leftovers, restored values and preset files, and prints the memory,
# descriptor, X and xrun figures without judging them (they need a long run on a quiet machine).
# --only keeps some of the activities, to find which one makes a figure grow; --formats cycles only
# the editors of one format's tracks.
# Uses the bundles in HALVARD_VST3_BUNDLE and HALVARD_LV2_BUNDLE, else builds and takes the
# Release build's. Run it under the shared build lock on a shared machine: it is a benchmark.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

minutes="${1:-60}"
shift || true

if [ -z "${HALVARD_VST3_BUNDLE:-}" ] || [ -z "${HALVARD_LV2_BUNDLE:-}" ]; then
    "$repo/scripts/setup.sh"
    configure_and_build --target Halvard_VST3 Halvard_LV2
    export HALVARD_VST3_BUNDLE="${HALVARD_VST3_BUNDLE:-$(built_bundle VST3)}"
    export HALVARD_LV2_BUNDLE="${HALVARD_LV2_BUNDLE:-$(built_bundle LV2)}"
fi

# The page's layout is measured in Chromium through the page tests' harness.
if [ ! -d "$repo/tests/page/node_modules/playwright-core" ]; then
    (cd "$repo/tests/page" && npm ci --no-audit --no-fund --silent)
fi

export HALVARD_ARTIFACTS="${HALVARD_ARTIFACTS:-$build_dir/soak-artifacts}"
export HALVARD_JUCE_JS="${HALVARD_JUCE_JS:-$HOME/.cache/halvard/juce/modules/juce_gui_extra/native/javascript}"
exec node "$repo/tests/ardour-gui/soak.mjs" --minutes "$minutes" "$@"
