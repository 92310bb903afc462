#!/usr/bin/env bash
# Runs the editor page's browser tests against Debian's Chromium, from any working directory.
#   HALVARD_JUCE_JS    folder with the framework's index.js and check_native_interop.js
#   HALVARD_ARTIFACTS  where the screenshots go (default <repo>/build/page-artifacts)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

export HALVARD_JUCE_JS="${HALVARD_JUCE_JS:-$HOME/.cache/halvard/juce/modules/juce_gui_extra/native/javascript}"
export HALVARD_ARTIFACTS="${HALVARD_ARTIFACTS:-$repo/build/page-artifacts}"

for f in index.js check_native_interop.js; do
    if [ ! -f "$HALVARD_JUCE_JS/$f" ]; then
        echo "page tests: $HALVARD_JUCE_JS/$f is missing (run scripts/setup.sh or set HALVARD_JUCE_JS)" >&2
        exit 1
    fi
done

if [ ! -d "$here/node_modules/playwright-core" ]; then
    (cd "$here" && npm ci --no-audit --no-fund --silent)
fi

mkdir -p "$HALVARD_ARTIFACTS"
cd "$here"
# One test file at a time: the machine is small and each file runs its own browser.
# A hung wait fails its test instead of stalling the run.
exec node --test --test-concurrency=1 --test-timeout=60000 "$here"/*.test.mjs
