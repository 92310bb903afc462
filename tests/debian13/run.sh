#!/usr/bin/env bash
# Proves Halvard on Debian 13 from source: in a fresh copy of a clean Debian 13 root, a fresh clone
# of this repository's committed HEAD runs the README's install command as a new user would, and
# Debian 13's hosts run on the bundles it built (tests/debian13/in-root.sh lists the steps).
# The root's compiler cache and JUCE stay in ~/.cache/halvard/debian-trixie-home-cache between
# runs, so a warm run rebuilds in minutes.
#     tests/debian13/run.sh      (as root)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
# The suites' screenshots and logs, which would otherwise go with the root.
artifacts="$repo/build/debian13-artifacts"
rm -rf "$artifacts" && mkdir -p "$artifacts"
binds=(--bind "$artifacts:/root/halvard/build/debian13-artifacts")
# The page tests' npm packages (plain JavaScript) as scripts/setup.sh --tests fetched them here,
# so the root needs neither npm nor the npm registry.
page_packages="$repo/tests/page/node_modules"
[ ! -d "$page_packages/playwright-core" ] || binds+=(--bind "$page_packages:/root/halvard/tests/page/node_modules")
# The VST3 bundle built here, on Debian 12, whose editor must paint on Debian 13 too (as the
# package built here is installed there).
debian12_bundle="$repo/build/Halvard_artefacts/Release/VST3/Halvard.vst3"
[ ! -d "$debian12_bundle" ] || binds+=(--bind "$debian12_bundle:/root/debian12-build/Halvard.vst3")
exec "$here/../debian-root/run.sh" --release trixie --clone "${binds[@]}" -- tests/debian13/in-root.sh
