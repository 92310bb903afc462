# Finds Debian's archive in the system's apt configuration and writes apt sources for another
# release of it, so that no host name is ever written into this project: whatever mirror the
# machine uses is the one we use. Sourced by scripts/setup.sh and tests/debian-root/run.sh.
#
# Reads every deb822 file in /etc/apt/sources.list.d/*.sources and every one-line file
# (/etc/apt/sources.list, /etc/apt/sources.list.d/*.list), whatever they are named: a system
# upgraded from an older release keeps sources.list, and derivatives name their files otherwise.
# An entry counts as Debian's when its suites are Debian release names (with -updates,
# -security, ... after them) or the generic stable, testing and unstable.

debian_apt_dir="${HALVARD_APT_DIR:-/etc/apt}"

# The one-line and deb822 entries, each as one tab-separated record:
#   types <TAB> uris <TAB> suites <TAB> components <TAB> signed-by
# Lists with several values are space-separated; an inline key in Signed-By is not supported
# and such an entry is passed over (it names no keyring file that could be handed on).
debian_archive_records()
{
    local file
    for file in "$debian_apt_dir"/sources.list.d/*.sources; do
        [ -r "$file" ] || continue
        awk '
            function flush() {
                if (fields["types"] != "" && tolower(fields["enabled"]) != "no" && fields["inline-key"] == "")
                    printf "%s\t%s\t%s\t%s\t%s\n", fields["types"], fields["uris"], fields["suites"], fields["components"], fields["signed-by"]
                delete fields; last = ""
            }
            /^#/ { next }
            /^[[:space:]]*$/ { flush(); next }
            /^[[:space:]]/ {
                # A continuation line: only an inline key (a multi-line Signed-By) has them here.
                if (last == "signed-by") fields["inline-key"] = 1
                next
            }
            {
                colon = index($0, ":")
                if (colon == 0) next
                last = tolower(substr($0, 1, colon - 1))
                value = substr($0, colon + 1)
                gsub(/^[[:space:]]+|[[:space:]]+$/, "", value)
                gsub(/[[:space:]]+/, " ", value)
                fields[last] = value
            }
            END { flush() }' "$file"
    done
    for file in "$debian_apt_dir"/sources.list "$debian_apt_dir"/sources.list.d/*.list; do
        [ -r "$file" ] || continue
        awk '
            /^[[:space:]]*(#|$)/ { next }
            $1 == "deb" || $1 == "deb-src" {
                type = $1; signed = ""; i = 2
                if ($2 ~ /^\[/) {
                    # Options in brackets: [arch=amd64 signed-by=/path] or spread over several words.
                    options = ""
                    for (; i <= NF; ++i) { options = options " " $i; if ($i ~ /\]$/) { ++i; break } }
                    gsub(/[][]/, "", options)
                    n = split(options, list, " ")
                    for (j = 1; j <= n; ++j)
                        if (list[j] ~ /^signed-by=/) signed = substr(list[j], 11)
                }
                uri = $i; suite = $(i + 1); components = ""
                for (j = i + 2; j <= NF; ++j) components = components (components == "" ? "" : " ") $j
                printf "%s\t%s\t%s\t%s\t%s\n", type, uri, suite, components, signed
            }' "$file"
    done
}

# Prints deb822 sources of Debian's archive for RELEASE (a release name such as trixie) with the
# given types ("deb" or "deb-src"): every Debian entry of the system with its suites moved to
# RELEASE, keeping their -updates or -security part; with a third argument "release-only", just
# the release's own suite. Fails with a message when the system names no Debian archive at all.
debian_archive_sources()
{
    local release="$1" types="$2" scope="${3:-all}" output
    output="$(debian_archive_records | awk -F '\t' -v release="$release" -v types="$types" -v scope="$scope" '
        BEGIN {
            split("buster bullseye bookworm trixie forky duke sid stable testing unstable oldstable experimental", names, " ")
            for (i in names) debian[names[i]] = 1
        }
        $1 ~ /(^| )deb( |$)/ || $1 ~ /(^| )deb-src( |$)/ {
            n = split($3, suites, " "); moved = ""
            for (i = 1; i <= n; ++i) {
                base = suites[i]; rest = ""
                dash = index(base, "-")
                if (dash > 0) { rest = substr(base, dash); base = substr(base, 1, dash - 1) }
                sub(/\/$/, "", base)
                if (!(base in debian) || (rest != "" && rest != "-updates" && rest != "-security")) continue
                if (scope == "release-only" && rest != "") continue
                suite = release rest
                if (index(" " moved " ", " " suite " ") == 0) moved = moved (moved == "" ? "" : " ") suite
            }
            if (moved == "") next
            key = $2 "|" moved
            if (key in seen) next
            seen[key] = 1
            printf "Types: %s\nURIs: %s\nSuites: %s\nComponents: %s\n", types, $2, moved, ($4 == "" ? "main" : $4)
            if ($5 != "") printf "Signed-By: %s\n", $5
            printf "\n"
        }')"
    if [ -z "$output" ]; then
        echo "no Debian archive found in $debian_apt_dir/sources.list or $debian_apt_dir/sources.list.d/ (*.sources, *.list): add Debian's archive to apt's sources" >&2
        return 1
    fi
    printf '%s\n' "$output"
}
