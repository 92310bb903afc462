#!/usr/bin/env bash
# End-to-end tests of the real editor under a virtual X screen: once as the build machine has it,
# once with the web view's unversioned development library names hidden, as on a user's desktop.
#   HALVARD_VST3_BUNDLE  the bundle to load (default: the one the build made)
#   HALVARD_ARTIFACTS    where the screenshots go (default <build>/editor-artifacts)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
page="$here/../page"
if [ ! -d "$page/node_modules/playwright-core" ]; then
    (cd "$page" && npm ci --no-audit --no-fund --silent)
fi

cd "$here"
node --test --test-concurrency=1 editor.test.mjs
HALVARD_HIDE_DEV_LIBS=1 node --test --test-concurrency=1 editor.test.mjs
