#!/usr/bin/env bash
# Sets up what is missing, builds the plug-in in Release and installs both bundles (VST3 and LV2)
# where Linux hosts look.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo/scripts/setup.sh"
configure_and_build --target Halvard_VST3 Halvard_LV2
echo "Installed $(install_bundle VST3 "${VST3_PATH:-$HOME/.vst3}")"
echo "Installed $(install_bundle LV2 "${LV2_PATH:-$HOME/.lv2}")"
