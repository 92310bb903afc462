# Shared by the build, install and test scripts.
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$repo/build"

# The PipeWire configuration that makes Halvard a compressor for everything the desktop plays,
# and where an installation keeps it (under its prefix) for the user to turn on.
pipewire_config="$repo/packaging/pipewire/halvard-compressor.conf"
pipewire_config_dir="share/halvard/pipewire"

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

# The built bundle of a format: VST3 or LV2.
built_bundle()
{
    local format="$1"
    echo "$build_dir/Halvard_artefacts/Release/$format/Halvard.$(echo "$format" | tr '[:upper:]' '[:lower:]')"
}

# Copies a format's built bundle into a plug-in folder, replacing an older copy whole, and
# prints where it went.
install_bundle()
{
    local format="$1" destination="$2" bundle
    bundle="$(built_bundle "$format")"
    local name
    name="$(basename "$bundle")"
    mkdir -p "$destination"
    rm -rf "$destination/$name.tmp"
    cp -R "$bundle" "$destination/$name.tmp"
    rm -rf "$destination/$name"
    mv "$destination/$name.tmp" "$destination/$name"
    echo "$destination/$name"
}

# Copies the built halvard-render and its manual page under a prefix (bin/ and share/man/man1/)
# and prints the program's path.
install_render()
{
    local prefix="$1"
    install -D -m 0755 "$build_dir/halvard-render" "$prefix/bin/halvard-render"
    install -D -m 0644 "$repo/packaging/halvard-render.1" "$prefix/share/man/man1/halvard-render.1"
    echo "$prefix/bin/halvard-render"
}

# Copies the PipeWire configuration under a prefix and prints its path.
install_pipewire_config()
{
    local prefix="$1"
    install -D -m 0644 "$pipewire_config" "$prefix/$pipewire_config_dir/$(basename "$pipewire_config")"
    echo "$prefix/$pipewire_config_dir/$(basename "$pipewire_config")"
}
