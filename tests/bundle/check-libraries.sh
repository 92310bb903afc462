#!/usr/bin/env bash
# Checks that a plug-in bundle carries its SIMD maths library and loads it from inside the bundle:
# once as this machine resolves it, and once with the system's copy hidden, as on a machine
# without the library's package.
#   check-libraries.sh [BUNDLE...]   (.vst3 or .lv2 folders; by default the bundles under test,
#                                    $HALVARD_VST3_BUNDLE and $HALVARD_LV2_BUNDLE)
set -euo pipefail

fail()
{
    echo "bundle libraries: $*" >&2
    exit 1
}

[ "$#" -gt 0 ] || set -- ${HALVARD_VST3_BUNDLE:+"$HALVARD_VST3_BUNDLE"} ${HALVARD_LV2_BUNDLE:+"$HALVARD_LV2_BUNDLE"}
[ "$#" -gt 0 ] || fail "usage: check-libraries.sh BUNDLE..."

plugin_library()
{
    local bundle="$1" folder
    case "$bundle" in
        *.vst3) folder="$bundle/Contents/$(uname -m)-linux" ;;
        *.lv2) folder="$bundle" ;;
        *) fail "not a bundle: $bundle" ;;
    esac
    find "$folder" -maxdepth 1 -name '*.so' ! -name 'libsleef*' | head -n 1
}

# Resolves the bundled library's SONAME through ldd and prints where it came from.
resolved_path()
{
    ldd "$1" | awk -v name="$2" '$1 == name { print $3 }'
}

for bundle in "$@"; do
    library="$(plugin_library "$(cd "$bundle" && pwd)")"
    [ -f "$library" ] || fail "no plug-in library in $bundle"
    folder="$(dirname "$library")"

    bundled="$(find "$folder" -maxdepth 1 -name 'libsleef.so*' -printf '%f\n')"
    [ "$(echo "$bundled" | grep -c .)" -eq 1 ] || fail "expected one bundled SIMD library in $folder, found: ${bundled:-none}"
    needed="$(objdump -p "$library" | awk '$1 == "NEEDED" && $2 ~ /^libsleef/ { print $2 }')"
    [ "$needed" = "$bundled" ] || fail "the plug-in needs '$needed' but the bundle carries '$bundled'"

    where="$(resolved_path "$library" "$needed")"
    [ "$where" = "$folder/$needed" ] || fail "$needed resolves to '$where', not to the bundle's copy"

    # The same with every system copy of the library hidden behind an empty file.
    system_copies=(/usr/lib/*/libsleef.so* /lib/*/libsleef.so*)
    hide=""
    for copy in "${system_copies[@]}"; do
        [ -e "$copy" ] && hide="$hide mount --bind /dev/null '$copy';"
    done
    where="$(unshare --mount --propagation private sh -c "$hide ldd '$library'" | awk -v name="$needed" '$1 == name { print $3 }')"
    [ "$where" = "$folder/$needed" ] || fail "with the system's library hidden, $needed resolves to '$where'"
    echo "bundle libraries: $(basename "$bundle") loads $needed from inside the bundle"
done
