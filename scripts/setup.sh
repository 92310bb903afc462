#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine and brings in JUCE 8
# from Debian's own source package. Safe to run again: it only does what is missing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${HALVARD_CACHE:-$HOME/.cache/halvard}"
juce_root="$cache/juce"

packages=(
    build-essential cmake ninja-build pkg-config ccache dpkg-dev
    libwebkit2gtk-4.1-dev libgtk-3-dev libasound2-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev libxdamage-dev
    libfreetype-dev libfontconfig1-dev libcurl4-openssl-dev
    zlib1g-dev libpng-dev libjpeg-dev libflac-dev libogg-dev libvorbis-dev
    libsleef-dev libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev
    nodejs chromium
    xvfb xauth xdotool imagemagick x11-utils fonts-liberation
    locales qemu-user
    lv2-dev sordi lilv-utils ardour openbox wmctrl
    at-spi2-core dbus libatspi2.0-dev
    lintian mmdebstrap
    liblilv-dev jalv qtractor jackd2 xsettingsd
    libsndfile1-dev libebur128-dev ffmpeg sox
    pipewire pipewire-bin wireplumber dbus iproute2
)

fail()
{
    echo "setup: $*" >&2
    exit 1
}

as_root()
{
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    as_root apt-get update -qq || fail "apt-get update failed"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
        || fail "could not install the Debian packages: ${missing[*]}"
fi

# JUCE 8 is not in Debian 12; Debian 13 ships it as a source package. A private apt
# configuration reads that suite's source index without touching the system's sources.
patches=("$here"/scripts/juce-patches/*.patch)
patches_id="$(cat "${patches[@]}" 2>/dev/null | sha256sum | cut -d' ' -f1)"
marker="$juce_root/.halvard-patches"

download_juce_source()
{
    local apt_dir="$cache/apt"
    rm -rf "$apt_dir"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts" "$cache/src"
    local system_sources=/etc/apt/sources.list.d/debian.sources
    [ -r "$system_sources" ] || fail "cannot read $system_sources to locate Debian's archive"
    # First stanza of the system's sources, turned into a source entry for the trixie suite.
    awk 'BEGIN { RS = ""; } NR == 1 { print; exit }' "$system_sources" \
        | sed -e 's/^Types:.*/Types: deb-src/' -e 's/^Suites:.*/Suites: trixie/' > "$apt_dir/parts/juce.sources"
    local apt_opts=(-o "Dir::Etc::sourcelist=/dev/null" -o "Dir::Etc::sourceparts=$apt_dir/parts"
                    -o "Dir::State::Lists=$apt_dir/lists")
    apt-get "${apt_opts[@]}" update -qq || fail "could not read the source index for JUCE"
    rm -rf "$cache/src"/*
    (cd "$cache/src" && apt-get "${apt_opts[@]}" source --download-only juce) \
        || fail "could not download Debian's juce source package"
}

if [ ! -f "$juce_root/CMakeLists.txt" ] || [ "$(cat "$marker" 2>/dev/null)" != "$patches_id" ]; then
    ls "$cache"/src/juce_*.dsc >/dev/null 2>&1 || download_juce_source
    dsc="$(ls "$cache"/src/juce_*.dsc | head -n 1)"
    rm -rf "$juce_root.tmp"
    dpkg-source -x "$dsc" "$juce_root.tmp" >/dev/null || fail "could not unpack $dsc"
    # Our own fixes to the framework, applied to the fresh tree.
    for patch in "${patches[@]}"; do
        [ -e "$patch" ] || continue
        patch -d "$juce_root.tmp" -p1 --forward --quiet < "$patch" || fail "could not apply $(basename "$patch")"
    done
    echo "$patches_id" > "$juce_root.tmp/.halvard-patches"
    rm -rf "$juce_root"
    mv "$juce_root.tmp" "$juce_root"
    echo "setup: JUCE unpacked into $juce_root"
fi

# The meter tests run under a locale with a decimal comma.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8 || fail "could not build the de_DE.UTF-8 locale"
fi

# The page tests drive Debian's Chromium through playwright-core.
if [ ! -d "$here/tests/page/node_modules/playwright-core" ] && [ -f "$here/tests/page/package.json" ]; then
    (cd "$here/tests/page" && npm ci --no-audit --no-fund --silent) || fail "could not install the page test packages"
fi
