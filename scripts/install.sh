#!/usr/bin/env bash
# Sets up what is missing, builds the plug-in in Release and installs both bundles (VST3 and LV2)
# where Linux hosts look, and halvard-render with its manual page into ~/.local.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo/scripts/setup.sh"
configure_and_build --target Halvard_VST3 Halvard_LV2 HalvardRender
echo "Installed $(install_bundle VST3 "${VST3_PATH:-$HOME/.vst3}")"
echo "Installed $(install_bundle LV2 "${LV2_PATH:-$HOME/.lv2}")"

render_program="$(install_render "${RENDER_PREFIX:-$HOME/.local}")"
bin_dir="$(dirname "$render_program")"
echo "Installed $render_program"
case ":$PATH:" in
    *":$bin_dir:"*) ;;
    *) echo "Note: $bin_dir is not on your PATH; add it to run halvard-render by name, e.g. in ~/.profile:"
       echo "    PATH=\"$bin_dir:\$PATH\"" ;;
esac

pipewire_copy="$(install_pipewire_config "${RENDER_PREFIX:-$HOME/.local}")"
echo "Installed $pipewire_copy"
echo "To compress everything your desktop plays through PipeWire, turn on the \"Halvard Compressor\" output:"
echo "    mkdir -p ~/.config/pipewire/pipewire.conf.d && cp \"$pipewire_copy\" ~/.config/pipewire/pipewire.conf.d/"
echo "    systemctl --user restart pipewire"
echo "and choose it in your sound settings. Turn it off by removing that copy and restarting PipeWire;"
echo "change a setting while it runs with, for example:"
echo "    pw-cli set-param halvard_compressor Props '{ params = [ \"halvard:threshold\" -24.0 ] }'"
