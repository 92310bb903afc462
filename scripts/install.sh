#!/usr/bin/env bash
# Sets up what is missing, builds the plug-in in Release and installs it where Linux hosts look.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo/scripts/setup.sh"
configure_and_build --target Halvard_VST3
installed="$(install_bundle "${VST3_PATH:-$HOME/.vst3}")"
echo "Installed $installed"
