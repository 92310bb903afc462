#!/usr/bin/env bash
# Proves a package in a clean Debian root: installs it there with apt so that its Depends
# resolve from Debian's archive, loads the installed VST3 bundle in a tiny host that processes
# audio, renders a short file with the installed halvard-render, then purges the package and
# looks for anything it left behind.
# Usage: tests/package/run.sh [--release NAME] build/halvard_<version>_amd64.deb      (as root)
#
# The release is Debian 12 ("bookworm") unless --release names another, such as trixie.
# The root is made once with mmdebstrap and kept in ~/.cache/halvard/debian-root (other releases:
# by tests/debian-root/run.sh, in ~/.cache/halvard/debian-<release>-root); every run
# works on a throwaway overlay of it in memory, in a private mount namespace, so the cached root
# never changes and no mount outlives the run.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
source "$repo/scripts/debian-archive.sh"
cache="${HALVARD_CACHE:-$HOME/.cache/halvard}"
vst3_sdk="$cache/juce/modules/juce_audio_processors/format_types/VST3_SDK"
runtime_libraries="$repo/packaging/runtime-libraries"

package_name=halvard
vst3_bundle=/usr/lib/vst3/Halvard.vst3
lv2_bundle=/usr/lib/lv2/Halvard.lv2
doc_dir=/usr/share/doc/halvard
vst3_module="$vst3_bundle/Contents/x86_64-linux/Halvard.so"
render_program=/usr/bin/halvard-render
render_manual=/usr/share/man/man1/halvard-render.1.gz
pipewire_config=/usr/share/halvard/pipewire/halvard-compressor.conf
# Loading and two seconds of audio take well under a second; a hang is a failure, not a wait.
host_timeout_seconds=120

usage()
{
    echo "usage: $0 [--release NAME] PACKAGE.deb" >&2
    exit 2
}

release=bookworm
if [ "${1:-}" = --release ]; then
    [ "$#" -ge 2 ] || usage
    release="$2"
    shift 2
fi
[ "$#" -eq 1 ] || usage
deb="$(realpath "$1")"
[ -f "$deb" ] || usage
[ "$(id -u)" -eq 0 ] || { echo "package test: run as root" >&2; exit 2; }

if [ "$release" = bookworm ]; then
    root_cache="$cache/debian-root"
    # Downloaded packages survive between runs, so a warm run fetches nothing it fetched before.
    apt_archive_cache="$cache/debian-root-archives"
else
    # The same root and downloads as every other suite on that release uses.
    root_cache="$cache/debian-$release-root"
    apt_archive_cache="$cache/debian-$release-archives"
fi

# Everything below runs in a mount namespace of its own: the kernel drops its mounts with it,
# even when the run is killed.
if [ -z "${HALVARD_PACKAGE_TEST_NAMESPACE:-}" ]; then
    exec unshare --mount --propagation private env HALVARD_PACKAGE_TEST_NAMESPACE=1 "$BASH" "$0" --release "$release" "$deb"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/halvard-package.XXXXXX")"
root="$work/root"
mounts=()

cleanup()
{
    local i process
    # Whatever the run started inside the root goes first; a hung host would keep it busy.
    for process in /proc/[0-9]*; do
        [ "$(readlink "$process/root" 2>/dev/null)" = "$root" ] && kill -KILL "${process#/proc/}" 2>/dev/null
    done
    for (( i = ${#mounts[@]} - 1; i >= 0; i-- )); do
        umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" || true
    done
    # Never delete through a mount that is still there: under the root lie the system's /dev
    # and the cached downloads.
    if grep -qF " $work/" /proc/self/mounts; then
        echo "package test: mounts remain under $work; leaving it in place" >&2
        return
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The run's root lives in memory: it installs faster and goes in an instant, where deleting
# its thousands of files from disk took longer than installing them.
if mount -t tmpfs -o size=6g,mode=0755 tmpfs "$work"; then
    mounts+=("$work")
fi

# Mounts with the target last, and remembers it for the clean-up.
mount_in_root()
{
    mount "$@" && mounts+=("${!#}")
}

in_root()
{
    chroot "$root" /usr/bin/env -i HOME=/root LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

required_libraries()
{
    sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$runtime_libraries"
}

#==============================================================================
check_metadata()
{
    local field depends
    for field in Package Version Section Priority Maintainer Description; do
        [ -n "$(dpkg-deb -f "$deb" "$field")" ] || { echo "the control file has no $field"; return 1; }
    done
    [ "$(dpkg-deb -f "$deb" Package)" = "$package_name" ] || { echo "the package is not named $package_name"; return 1; }

    depends="$(dpkg-deb -f "$deb" Depends)"
    echo "Depends: $depends"
    if grep -qE '(^|[ ,|])[a-z0-9.+-]+-dev( |,|$)' <<< "$depends"; then
        echo "a development package is in Depends"; return 1
    fi
    if grep -q 'libsleef' <<< "$depends"; then
        echo "Depends names the SIMD library that the bundles carry themselves"; return 1
    fi

    # Every entry root-owned, and nothing executable but the one program: the rest are modules
    # and documents.
    if dpkg-deb -c "$deb" | awk '$2 != "root/root" { print; bad = 1 } END { exit ! bad }'; then
        echo "the entries above are not owned by root"; return 1
    fi
    if dpkg-deb -c "$deb" | awk -v program=".$render_program" '$1 ~ /^-/ && $1 ~ /x/ && $NF != program { print; bad = 1 } END { exit ! bad }'; then
        echo "the files above are executable"; return 1
    fi
    dpkg-deb -c "$deb" | awk -v program=".$render_program" '$1 ~ /^-rwxr-xr-x/ && $NF == program { found = 1 } END { exit ! found }' \
        || { echo "$render_program is missing or not executable"; return 1; }
}

make_debian_root()
{
    if [ "$release" != bookworm ]; then
        # Made (or found current) by the one script that keeps the roots of other releases.
        "$repo/tests/debian-root/run.sh" --release "$release" -- true || return 1
        echo "Debian $(cat "$root_cache/etc/debian_version")"
        return
    fi
    if [ -d "$root_cache/usr/bin" ]; then
        echo "reusing $root_cache"
        return
    fi
    command -v mmdebstrap >/dev/null || { echo "mmdebstrap is not installed"; return 1; }
    local sources="$cache/debian-$release.sources"
    # The system's own apt sources name the archive, so no host name is written down here.
    debian_archive_sources "$release" deb > "$sources" || return 1
    rm -rf "$root_cache.tmp"
    mmdebstrap --quiet --mode=root --variant=apt "$release" "$root_cache.tmp" "$sources" \
        && mv "$root_cache.tmp" "$root_cache"
}

build_host()
{
    [ -d "$vst3_sdk/pluginterfaces" ] || { echo "no VST3 interface headers in $vst3_sdk: run scripts/setup.sh"; return 1; }
    g++ -std=c++17 -O2 -Wall -Wextra -I"$vst3_sdk" -o "$work/vst3-check" "$here/vst3-check.cpp" -ldl
}

enter_fresh_root()
{
    mkdir -p "$root" "$work/upper" "$work/overlay-work" "$apt_archive_cache" || return 1
    if mount -t overlay overlay -o "lowerdir=$root_cache,upperdir=$work/upper,workdir=$work/overlay-work" "$root" 2>/dev/null; then
        mounts+=("$root")
    else
        echo "no overlay file system here; copying the root instead"
        cp -a "$root_cache/." "$root/" || return 1
    fi

    mount_in_root -t proc proc "$root/proc" || return 1
    mount_in_root --bind /dev "$root/dev" || return 1
    mount_in_root --bind "$apt_archive_cache" "$root/var/cache/apt/archives" || return 1
    cp -L /etc/resolv.conf "$root/etc/resolv.conf" || return 1
    # A throwaway root needs no fsync after every unpacked file: it halves the install time.
    echo force-unsafe-io > "$root/etc/dpkg/dpkg.cfg.d/unsafe-io" || return 1
    # No service starts inside the root while packages install.
    printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d" && chmod 0755 "$root/usr/sbin/policy-rc.d" || return 1

    cp "$deb" "$root/tmp/" && install -m 0755 "$work/vst3-check" "$root/tmp/vst3-check"
}

install_package()
{
    local path
    in_root apt-get update -qq || return 1
    in_root apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1 \
        || { tail -n 30 "$work/install.log"; return 1; }
    in_root apt-get autoclean -qq >/dev/null
    echo "$(grep -c '^Unpacking ' "$work/install.log") packages unpacked"

    for path in "$vst3_module" "$lv2_bundle/manifest.ttl" "$doc_dir/copyright" "$render_program" "$render_manual" "$pipewire_config"; do
        [ -f "$root$path" ] || { echo "missing after install: $path"; return 1; }
    done
}

check_libraries()
{
    local module soname lv2_binary program_libraries failed=0
    # Every module and its bundled SIMD library resolves all of its DT_NEEDED entries.
    while read -r module; do
        if in_root ldd "$module" | grep 'not found'; then
            echo "unresolved libraries in $module"; failed=1
        fi
    done < <(in_root dpkg -L "$package_name" | grep -e '\.so' -e "^$render_program\$")

    # The program uses the package's own copy of the SIMD library, not one from Debian. The output
    # is taken whole first: grep -q stops reading at its match, and under pipefail the writer's
    # broken pipe would fail the check.
    program_libraries="$(in_root ldd "$render_program")" || { echo "ldd failed on $render_program"; failed=1; }
    grep -qE "libsleef\.so\.[0-9]+ => (/usr/bin/\.\.)?/(usr/)?lib/$package_name/" <<< "$program_libraries" \
        || { echo "$render_program does not load the package's SIMD library:"; echo "$program_libraries"; failed=1; }

    # The libraries opened with dlopen are on the loader's path, which only Depends can achieve.
    in_root ldconfig -p > "$work/loader-cache" || return 1
    for soname in $(required_libraries); do
        awk -v soname="$soname" '$1 == soname { found = 1 } END { exit ! found }' "$work/loader-cache" \
            || { echo "not installed: $soname"; failed=1; }
    done

    lv2_binary="$(sed -n 's/.*lv2:binary *<\([^>]*\)>.*/\1/p' "$root$lv2_bundle/manifest.ttl" | head -n 1)"
    [ -n "$lv2_binary" ] && [ -f "$root$lv2_bundle/$lv2_binary" ] \
        || { echo "the LV2 manifest names no binary that the bundle holds"; failed=1; }
    return "$failed"
}

run_host()
{
    local output version
    output="$(in_root timeout "$host_timeout_seconds" /tmp/vst3-check "$vst3_bundle" 2>&1)" \
        || { echo "$output"; return 1; }
    echo "$output"
    version="$(dpkg-deb -f "$deb" Version)"
    grep -q "^class Halvard version $version vendor Kestrune Audio$" <<< "$output" \
        || { echo "the plug-in does not report the package's version $version"; return 1; }
}

# A short stereo file through the installed program, with a factory preset and a report; then
# the same file again, which must refuse to replace the output without --force.
run_renderer()
{
    local report help
    sox -n -r 48000 -c 2 -b 24 "$root/tmp/short.wav" synth 2 pinknoise vol 0.5 || return 1
    help="$(in_root "$render_program" --help)" || return 1
    grep -q -- "--threshold" <<< "$help" || { echo "--help lists no --threshold"; return 1; }
    in_root "$render_program" --preset "Drum Punch" --threshold -30 /tmp/short.wav -o /tmp/short-comp.wav \
        --report /tmp/short.json || return 1
    in_root "$render_program" --list-presets
    report="$(cat "$root/tmp/short.json")"
    grep -q '"succeeded": 1' <<< "$report" || { echo "$report"; return 1; }
    [ -s "$root/tmp/short-comp.wav" ] || { echo "no output file"; return 1; }
    if in_root "$render_program" -q /tmp/short.wav -o /tmp/short-comp.wav; then
        echo "an existing output was replaced without --force"; return 1
    fi
}

purge_package()
{
    local path left=0
    in_root dpkg -L "$package_name" > "$work/package-files" || return 1
    in_root apt-get purge -y -qq "$package_name" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; return 1; }

    if in_root dpkg -L "$package_name" >/dev/null 2>&1; then
        echo "dpkg still lists the package's files"; left=1
    fi
    # Anything of the package that remains, except folders that other packages own too.
    while read -r path; do
        [ "$path" != "/." ] && [ -e "$root$path" ] || continue
        [ -d "$root$path" ] && in_root dpkg -S "$path" >/dev/null 2>&1 && continue
        echo "left behind: $path"; left=1
    done < "$work/package-files"
    for path in "$vst3_bundle" "$lv2_bundle" "$doc_dir" "$render_program" "/usr/lib/$package_name" "/usr/share/$package_name"; do
        [ ! -e "$root$path" ] || { echo "left behind: $path"; left=1; }
    done
    return "$left"
}

#==============================================================================
source "$repo/tests/lib/steps.sh"
# Each step's whole output stays beside the build, as the work folder goes with the run.
steps_begin package "$repo/build/package-steps-$release"
run_step optional "package metadata" check_metadata
run_step required "Debian $release root" make_debian_root
run_step required "tiny VST3 host build" build_host
run_step required "fresh copy of the root" enter_fresh_root
run_step required "apt-get install" install_package
run_step optional "libraries resolve" check_libraries
run_step optional "VST3 host processes audio" run_host
run_step optional "halvard-render renders a file" run_renderer
run_step optional "apt-get purge leaves nothing" purge_package

steps_end
