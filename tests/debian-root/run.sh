#!/usr/bin/env bash
# Runs a command in a fresh copy of a clean Debian root, as root inside it:
#
#     tests/debian-root/run.sh [OPTIONS] [--] COMMAND [ARGUMENT...]
#
#   --release NAME     the Debian release (default: trixie)
#   --include PKG,...  packages that the cached root holds from the start (default: none beyond
#                      mmdebstrap's apt variant); another list makes another cached root
#   --clone            a fresh clone of this repository's committed HEAD at /root/halvard, where
#                      the command starts
#   --bind HOST:PATH   a host folder bound into the root (repeatable; PATH is made if missing)
#   --env NAME=VALUE   an environment variable for the command (repeatable)
#   --display          an Xvfb screen of its own (the root must hold xvfb), as DISPLAY
#
# The root is made once with mmdebstrap from the Debian archive that the system's apt sources name
# and kept in ~/.cache/halvard/debian-<release>-root; it is made anew when the release or the
# package list changes. Each run works on an overlay of it in memory, in private mount and process
# namespaces: the cached root never changes, no mount outlives the run, and whatever the command
# leaves running ends with it. Inside: /proc, /dev (with a private /dev/shm and /dev/pts), /sys
# read-only, a fresh /root as HOME, XDG_RUNTIME_DIR, and the host's /tmp/.X11-unix, so that
# virtual screens in the root and on the host never take the same number. Kept across runs, per
# release: downloaded packages (~/.cache/halvard/debian-<release>-archives) and the root user's
# ~/.cache/halvard (~/.cache/halvard/debian-<release>-home-cache: the compiler cache and JUCE).
# Exits with the command's status.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
source "$repo/scripts/debian-archive.sh"
cache="${HALVARD_CACHE:-$HOME/.cache/halvard}"
# The root's own virtual screen, outside the ranges that the suites take by default.
display_range=(470 499)

fail()
{
    echo "debian-root: $*" >&2
    exit 2
}

release=trixie
include=""
clone=0
display=0
binds=()
environment=()
while [ "$#" -gt 0 ]; do
    case "$1" in
        --release) release="${2?}"; shift 2 ;;
        --include) include="${2?}"; shift 2 ;;
        --clone) clone=1; shift ;;
        --bind) binds+=("${2?}"); shift 2 ;;
        --env) environment+=("${2?}"); shift 2 ;;
        --display) display=1; shift ;;
        --) shift; break ;;
        -*) fail "unknown option $1" ;;
        *) break ;;
    esac
done
[ "$#" -gt 0 ] || fail "no command given (see the usage at the top of $0)"
[ "$(id -u)" -eq 0 ] || fail "run as root"

# Each package list has a root of its own, so that suites with different lists never remake each
# other's.
root_cache="$cache/debian-$release-root"
[ -z "$include" ] || root_cache="$root_cache-$(printf '%s' "$include" | sha256sum | cut -c 1-12)"
archives="$cache/debian-$release-archives"
home_cache="$cache/debian-$release-home-cache"
root_id="$(printf 'release %s\nvariant apt\ninclude %s\n' "$release" "$include" | sha256sum | cut -d' ' -f1)"

# Everything below runs in mount and process namespaces of their own: the kernel drops the mounts
# with the first and ends every process of the second when this script, its first process, ends.
if [ -z "${HALVARD_DEBIAN_ROOT_NAMESPACE:-}" ]; then
    options=(--release "$release" --include "$include")
    [ "$clone" -eq 0 ] || options+=(--clone)
    [ "$display" -eq 0 ] || options+=(--display)
    for b in "${binds[@]}"; do options+=(--bind "$b"); done
    for e in "${environment[@]}"; do options+=(--env "$e"); done
    exec unshare --mount --pid --fork --propagation private \
        env HALVARD_DEBIAN_ROOT_NAMESPACE=1 "$BASH" "$0" "${options[@]}" -- "$@"
fi

[ "$$" -eq 1 ] || fail "not the first process of a namespace of its own"
# /proc as this process namespace sees it: only the run's processes.
mount -t proc proc /proc

# Made once per release and package list, under a lock so that two runs never make it together.
make_root()
{
    mkdir -p "$cache"
    exec 9> "$root_cache.lock"
    flock 9
    if [ -d "$root_cache/usr/bin" ] && [ "$(cat "$root_cache.id" 2>/dev/null)" = "$root_id" ]; then
        flock -u 9
        return
    fi
    command -v mmdebstrap >/dev/null || fail "mmdebstrap is not installed"
    local sources="$cache/debian-$release.sources" options=(--quiet --mode=root --variant=apt)
    debian_archive_sources "$release" deb > "$sources" || exit 2
    [ -z "$include" ] || options+=("--include=$include")
    echo "debian-root: making a clean Debian $release root in $root_cache"
    rm -rf "$root_cache.tmp" "$root_cache"
    mmdebstrap "${options[@]}" "$release" "$root_cache.tmp" "$sources" || fail "mmdebstrap failed"
    mv "$root_cache.tmp" "$root_cache"
    echo "$root_id" > "$root_cache.id"
    flock -u 9
}

work=""
mounts=()
# Whether any process but this shell is left in the namespace.
others_running()
{
    local process
    for process in /proc/[0-9]*; do
        [ "${process#/proc/}" = "$$" ] || return 0
    done
    return 1
}

cleanup()
{
    local status=$? i
    # This shell is the namespace's first process, so -1 reaches every other one in it and no
    # other (the check is what keeps this from ever meaning the whole machine). Asked first, so
    # that servers remove their sockets: the X socket folder is the host's.
    if [ "$$" -eq 1 ]; then
        kill -TERM -1 2>/dev/null || true
        for i in $(seq 1 20); do
            others_running || break
            sleep 0.1
        done
        kill -KILL -1 2>/dev/null || true
    fi
    for (( i = ${#mounts[@]} - 1; i >= 0; i-- )); do
        umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" || true
    done
    if [ -n "$work" ]; then
        # Never delete through a mount that is still there: under the root lie the system's /dev
        # and the caches.
        if grep -qF " $work" /proc/self/mounts; then
            echo "debian-root: mounts remain under $work; leaving it in place" >&2
        else
            rm -rf "$work"
        fi
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Mounts with the target last, and remembers it for the clean-up.
mount_in_root()
{
    mount "$@" && mounts+=("${!#}")
}

make_root

work="$(mktemp -d "${TMPDIR:-/tmp}/halvard-debian-root.XXXXXX")"
root="$work/root"
# In memory: a root fills and goes in an instant, where deleting its files from disk is slow.
if mount -t tmpfs -o size=16g,mode=0755 tmpfs "$work"; then
    mounts+=("$work")
fi
mkdir -p "$root" "$work/upper" "$work/overlay-work" "$archives" "$home_cache"
if mount -t overlay overlay -o "lowerdir=$root_cache,upperdir=$work/upper,workdir=$work/overlay-work" "$root" 2>/dev/null; then
    mounts+=("$root")
else
    echo "debian-root: no overlay file system here; copying the root instead" >&2
    cp -a "$root_cache/." "$root/"
fi

# The kernel's views of this namespace, the devices, and private shared memory and terminals.
mount_in_root -t proc proc "$root/proc"
mount_in_root --bind /dev "$root/dev"
mount_in_root -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mount_in_root -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
mount_in_root --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
mount_in_root --bind /sys "$root/sys"
mount -o remount,bind,ro "$root/sys"
mkdir -p /tmp/.X11-unix "$root/tmp/.X11-unix"
chmod 1777 /tmp/.X11-unix
mount_in_root --bind /tmp/.X11-unix "$root/tmp/.X11-unix"

mount_in_root --bind "$archives" "$root/var/cache/apt/archives"
mkdir -p "$root/root/.cache/halvard"
mount_in_root --bind "$home_cache" "$root/root/.cache/halvard"
# The clone first: a folder bound into it must not stand in git's way.
start_dir=/root
if [ "$clone" -eq 1 ]; then
    git clone --quiet "$repo" "$root/root/halvard" || fail "could not clone $repo"
    start_dir=/root/halvard
fi
for b in "${binds[@]}"; do
    source_dir="${b%%:*}"
    target="${b#*:}"
    [ -e "$source_dir" ] || fail "nothing to bind at $source_dir"
    mkdir -p "$root$target"
    mount_in_root --bind "$source_dir" "$root$target"
done

cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# A throwaway root needs no fsync after every unpacked file: it halves the install time.
echo force-unsafe-io > "$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
# No service starts inside the root while packages install.
printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
chmod 0755 "$root/usr/sbin/policy-rc.d"
# mmdebstrap leaves no package lists behind; apt can only install once it has read them.
chroot "$root" apt-get update -qq || fail "apt-get update failed inside the root"
install -d -m 0700 "$root/run/user/0"


command_environment=(HOME=/root LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive XDG_RUNTIME_DIR=/run/user/0
                     PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${environment[@]}")

if [ "$display" -eq 1 ]; then
    number=""
    for (( n = display_range[0]; n <= display_range[1]; n++ )); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || [ -e "$root/tmp/.X$n-lock" ] && continue
        chroot "$root" Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
        for _ in $(seq 1 50); do
            [ -e "/tmp/.X11-unix/X$n" ] && break
            sleep 0.1
        done
        if [ -e "/tmp/.X11-unix/X$n" ]; then
            number="$n"
            break
        fi
        kill "$!" 2>/dev/null || true
    done
    [ -n "$number" ] || fail "no X display could be started in the root (is xvfb among --include?)"
    command_environment+=(DISPLAY=":$number")
fi

status=0
chroot "$root" /usr/bin/env -i "${command_environment[@]}" sh -c 'cd "$1" && shift && exec "$@"' sh "$start_dir" "$@" \
    || status=$?
exit "$status"
