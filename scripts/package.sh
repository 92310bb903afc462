#!/usr/bin/env bash
# Builds the VST3 and LV2 bundles and halvard-render in Release and packs them into
# build/halvard_<version>_amd64.deb, which installs the bundles into /usr/lib/vst3 and /usr/lib/lv2
# and the program into /usr/bin with its manual page. Prints the package's path.
#   --prebuilt   package the bundles and program already in build/ instead of building first
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

package_name=halvard
packaging="$repo/packaging"
vst3_bundle="$(built_bundle VST3)"
lv2_bundle="$(built_bundle LV2)"
render_program="$build_dir/halvard-render"
work="$build_dir/deb"
# The debhelper layout, so that dpkg-shlibdeps and dpkg-gencontrol find everything by default.
stage="$work/debian/$package_name"
doc_dir="$stage/usr/share/doc/$package_name"

fail()
{
    echo "package: $*" >&2
    exit 1
}

project_version()
{
    sed -n 's/^project *( *Halvard  *VERSION  *\([0-9][0-9.]*\).*/\1/p' "$repo/CMakeLists.txt" | head -n 1
}

# A bundle is complete when it holds the plug-in module and the SIMD library copy beside it.
check_bundle()
{
    local module_dir="$1" module="$2"
    [ -n "$module" ] && [ -f "$module_dir/$module" ] || fail "no plug-in module in $module_dir: build it first"
    ls "$module_dir"/libsleef.so.* >/dev/null 2>&1 || fail "no SIMD library copy in $module_dir"
}

# The LV2 module's file name, as the bundle's manifest gives it to hosts.
lv2_module()
{
    sed -n 's/.*lv2:binary *<\([^>]*\)>.*/\1/p' "$lv2_bundle/manifest.ttl" 2>/dev/null | head -n 1
}

stage_bundles()
{
    rm -rf "$work"
    mkdir -p "$stage/DEBIAN" "$stage/usr/lib/vst3" "$stage/usr/lib/lv2" "$doc_dir"
    cp -R "$vst3_bundle" "$stage/usr/lib/vst3/"
    cp -R "$lv2_bundle" "$stage/usr/lib/lv2/"
    # The program finds its copy of the SIMD library here through its run path ($ORIGIN/../lib/halvard).
    mkdir -p "$stage/usr/bin" "$stage/usr/lib/$package_name" "$stage/usr/share/man/man1"
    cp "$render_program" "$stage/usr/bin/"
    cp "$vst3_bundle"/Contents/x86_64-linux/libsleef.so.* "$stage/usr/lib/$package_name/"
    gzip -9n < "$packaging/halvard-render.1" > "$stage/usr/share/man/man1/halvard-render.1.gz"
    # The desktop-wide compressor for PipeWire, for the user to turn on: nothing reads it here.
    mkdir -p "$stage/usr/$pipewire_config_dir"
    cp "$pipewire_config" "$stage/usr/$pipewire_config_dir/"

    # Loadable modules are not programs: nothing in the package needs an executable bit. The
    # symbols go, as Debian's own packages do; the dynamic ones that hosts look up stay.
    find "$stage" -type d -exec chmod 0755 {} +
    find "$stage" -type f -exec chmod 0644 {} +
    find "$stage/usr/lib" -type f -name '*.so*' \
        -exec strip --strip-unneeded --remove-section=.comment --remove-section=.note {} +
    # The one program is the exception.
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "$stage/usr/bin/halvard-render"
    chmod 0755 "$stage/usr/bin/halvard-render"
}

stage_documents()
{
    local version="$1" date
    date="$(date -R -d "@$SOURCE_DATE_EPOCH")"
    mkdir -p "$work/debian"
    cp "$packaging/control" "$work/debian/control"
    cat > "$work/debian/changelog" <<EOF
$package_name ($version) stable; urgency=medium

  * Release $version of the Halvard compressor plug-in.

 -- Kestrune Audio <support@kestrune.example>  $date
EOF
    install -m 0644 "$packaging/copyright" "$doc_dir/copyright"
    # A version without a Debian revision makes this a native package, whose changelog is
    # changelog.gz.
    gzip -9n < "$work/debian/changelog" > "$doc_dir/changelog.gz"
    chmod 0644 "$doc_dir/changelog.gz"
}

# A program that the package never ships, linked against exactly the libraries that the plug-in
# opens with dlopen (packaging/runtime-libraries). dpkg-shlibdeps reads only DT_NEEDED entries,
# so handing it this program beside the real modules is how those libraries' packages, at the
# versions the archive's symbols files ask for, reach Depends. It links against the runtime
# SONAMEs themselves (-l:), so no -dev package is involved.
link_runtime_probe()
{
    local probe="$1" libraries=()
    mapfile -t libraries < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$packaging/runtime-libraries")
    [ "${#libraries[@]}" -gt 0 ] || fail "no libraries listed in $packaging/runtime-libraries"
    printf 'int main (void) { return 0; }\n' \
        | cc -x c - -o "$probe" -Wl,--no-as-needed "${libraries[@]/#/-l:}" \
        || fail "cannot link the run-time library probe: is every library in packaging/runtime-libraries installed?"
}

write_control()
{
    local version="$1" modules=()
    # The probe sits in a package tree of its own, as dpkg-shlibdeps expects of what it scans.
    local probe="$work/debian/runtime-library-probe/probe"
    mkdir -p "$(dirname "$probe")/DEBIAN"
    link_runtime_probe "$probe"
    mapfile -t modules < <(find "$stage/usr/lib" "$stage/usr/bin" -type f \( -name '*.so*' -o -perm -u+x \) | sort)

    # The SIMD library copies are found through the modules' and the program's $ORIGIN run paths
    # inside this package's own tree, in private folders, so they yield no dependency on Debian's
    # libsleef3: the package carries it. The SIMD library's own needs (libm, libc) still count,
    # since it is scanned like the modules; the program's libsndfile reaches Depends from the
    # program's own DT_NEEDED entries.
    # Warnings: only about symbols found nowhere; the probe uses none of its libraries by design.
    (cd "$work" && dpkg-shlibdeps --warnings=1 -Tdebian/substvars "${modules[@]}" "$probe") \
        || fail "dpkg-shlibdeps failed"
    (cd "$work" && dpkg-gencontrol -p"$package_name" -v"$version" -Tdebian/substvars \
        -Pdebian/"$package_name") || fail "dpkg-gencontrol failed"

    (cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$stage/DEBIAN/md5sums"
    chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
}

check_depends()
{
    local depends
    depends="$(sed -n 's/^Depends: //p' "$stage/DEBIAN/control")"
    [ -n "$depends" ] || fail "dpkg-shlibdeps found no dependencies"
    if grep -qE '(^|[ ,|])[a-z0-9.+-]+-dev( |,|$)' <<< "$depends"; then
        fail "a development package reached Depends: $depends"
    fi
}

run_lintian()
{
    local deb="$1" report status=0
    if ! command -v lintian >/dev/null; then
        echo "package: lintian is not installed; skipping its checks" >&2
        return
    fi
    report="$(lintian --fail-on error --info "$deb" 2>&1)" || status=$?
    # Lintian warns about running as root, and checks all the same.
    grep -v 'running with root privileges' <<< "$report" >&2 || true
    [ "$status" -eq 0 ] || fail "lintian reports errors in $deb"
}

prebuilt=0
for argument in "$@"; do
    case "$argument" in
        --prebuilt) prebuilt=1 ;;
        *) fail "unknown argument $argument" ;;
    esac
done

if [ "$prebuilt" -eq 0 ]; then
    "$repo/scripts/setup.sh"
    configure_and_build --target Halvard_VST3 Halvard_LV2 HalvardRender
fi

# Every date in the package is the last commit's, so the same tree packs to the same bytes:
# dpkg-deb clamps the files' times to it too.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct 2>/dev/null || date +%s)}"
version="$(project_version)"
[ -n "$version" ] || fail "cannot read the project version from $repo/CMakeLists.txt"
check_bundle "$vst3_bundle/Contents/x86_64-linux" Halvard.so
check_bundle "$lv2_bundle" "$(lv2_module)"
[ -x "$render_program" ] || fail "no program at $render_program: build the HalvardRender target first"

stage_bundles
stage_documents "$version"
write_control "$version"
check_depends

deb="$build_dir/${package_name}_${version}_amd64.deb"
rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null || fail "dpkg-deb failed"
run_lintian "$deb"
echo "$deb"
