#!/usr/bin/env bash
# Installs what is missing on a Debian 12 or 13 machine and brings in JUCE 8 from Debian's own
# source package. Safe to run again: it only does what is missing.
#   scripts/setup.sh                what building and running Halvard need (scripts/install.sh)
#   scripts/setup.sh --host-tests   that, and the tools of the host and editor suites: the DAWs,
#                                   JACK, jalv, a virtual X screen and window manager, node with
#                                   the page tests' npm packages, Chromium (the Debian 13 root)
#   scripts/setup.sh --tests        that, and every other test tool: GoogleTest and Benchmark,
#                                   clang with its sanitizer runtime, qemu, mmdebstrap, lintian,
#                                   a de_DE locale, ... (scripts/test.sh)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/scripts/debian-archive.sh"
cache="${HALVARD_CACHE:-$HOME/.cache/halvard}"
juce_root="$cache/juce"

fail()
{
    echo "setup: $*" >&2
    exit 1
}

scope=build
case "${1:-}" in
    "") ;;
    --host-tests) scope=host-tests ;;
    --tests) scope=tests ;;
    *) fail "unknown argument $1 (use --host-tests or --tests)" ;;
esac

# The compiler, the build tools and the libraries the plug-in and halvard-render are built on;
# their run-time libraries come with them. dpkg-dev unpacks JUCE's source package.
build_packages=(
    build-essential cmake ninja-build pkg-config ccache dpkg-dev
    libwebkit2gtk-4.1-dev libgtk-3-dev libasound2-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libfreetype-dev libfontconfig1-dev libcurl4-openssl-dev
    zlib1g-dev libpng-dev libjpeg-dev libflac-dev libogg-dev libvorbis-dev
    libsleef-dev lv2-dev libsndfile1-dev
)

# What the suites that run Halvard in the hosts (the DAWs, jalv, a private PipeWire server) and its
# editor under a virtual screen use; they take the page's layout from Chromium.
host_test_packages=(
    nodejs chromium lilv-utils sordi
    xvfb xauth xdotool imagemagick x11-utils fonts-liberation openbox wmctrl xsettingsd xrestop
    at-spi2-core dbus libatspi2.0-dev
    ardour jalv qtractor jackd2 libjack-jackd2-dev sox
    pipewire pipewire-bin wireplumber iproute2
)
# Installed where the archive has them: JACK's example clients (jack_wait, jack_simple_client, ...)
# came with jackd2 up to Debian 12 and are a package of their own since Debian 13.
host_test_packages_if_offered=(jack-example-tools)

# The rest of the test tools. clang's sanitizer runtime is named after clang's major version,
# which differs by release; it is added once the archive says which clang it has.
other_test_packages=(
    libgtest-dev libbenchmark-dev liblilv-dev libebur128-dev libxdamage-dev clang
    locales qemu-user
    lintian mmdebstrap ffmpeg
)

as_root()
{
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

installed()
{
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

lists_updated=0
update_lists()
{
    [ "$lists_updated" -eq 1 ] && return
    as_root apt-get update -qq || fail "apt-get update failed"
    lists_updated=1
}

# clang's major version as the archive's (or the installed) clang package depends on it.
clang_major()
{
    local depends
    depends="$(dpkg-query -W -f='${Depends}' clang 2>/dev/null || true)"
    [ -n "$depends" ] || depends="$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: //p' || true)"
    if [ -z "$depends" ]; then
        update_lists
        depends="$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: //p')"
    fi
    grep -oE '(^|[ ,])clang-[0-9]+' <<< "$depends" | head -n 1 | grep -oE '[0-9]+$' \
        || fail "cannot tell which clang the archive has"
}

# Whether the archive has a package, as the package lists say (read first where there are none).
offered()
{
    local policy
    ls /var/lib/apt/lists/*_Packages* >/dev/null 2>&1 || update_lists
    # Read whole first: grep -q stops at its match, and under pipefail the writer's broken pipe
    # would say no.
    policy="$(apt-cache policy "$1" 2>/dev/null)"
    grep -qE '^ *Candidate: [^(]' <<< "$policy"
}

packages=("${build_packages[@]}")
optional_packages=()
case "$scope" in
    host-tests)
        packages+=("${host_test_packages[@]}")
        optional_packages+=("${host_test_packages_if_offered[@]}") ;;
    tests)
        packages+=("${host_test_packages[@]}" "${other_test_packages[@]}" "libclang-rt-$(clang_major)-dev")
        optional_packages+=("${host_test_packages_if_offered[@]}") ;;
esac

missing=()
for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
done
for p in "${optional_packages[@]}"; do
    installed "$p" || ! offered "$p" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    update_lists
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
    # The system's own Debian archive, as a source entry for the trixie suite.
    debian_archive_sources trixie deb-src release-only > "$apt_dir/parts/juce.sources" || exit 1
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

[ "$scope" != build ] || exit 0

# The page tests and the suites that measure the page drive Debian's Chromium through
# playwright-core. npm comes from Debian, and only when these packages are still to be fetched.
if [ ! -d "$here/tests/page/node_modules/playwright-core" ] && [ -f "$here/tests/page/package.json" ]; then
    if ! command -v npm >/dev/null; then
        update_lists
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm \
            || fail "could not install Debian's npm"
    fi
    (cd "$here/tests/page" && npm ci --no-audit --no-fund --silent) || fail "could not install the page test packages"
fi

[ "$scope" = tests ] || exit 0

# The meter tests run under a locale with a decimal comma.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8 || fail "could not build the de_DE.UTF-8 locale"
fi
