# Shared by the build, install and test scripts.
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$repo/build"
bundle_name="Halvard.vst3"

# The compiler cache lives outside the clone, so fresh clones and CI reuse earlier builds.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/halvard/ccache}"
export CCACHE_BASEDIR="$repo"
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

configure_and_build()
{
    cmake --preset release -S "$repo" >/dev/null
    cmake --build "$build_dir" "$@"
}

built_bundle()
{
    echo "$build_dir/Halvard_artefacts/Release/VST3/$bundle_name"
}

# Copies the built bundle into a VST3 folder, replacing an older copy whole.
install_bundle()
{
    local destination="$1"
    mkdir -p "$destination"
    rm -rf "$destination/$bundle_name.tmp"
    cp -R "$(built_bundle)" "$destination/$bundle_name.tmp"
    rm -rf "$destination/$bundle_name"
    mv "$destination/$bundle_name.tmp" "$destination/$bundle_name"
    echo "$destination/$bundle_name"
}
