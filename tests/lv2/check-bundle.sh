#!/usr/bin/env bash
# Checks the LV2 bundle as LV2 hosts read it: its Turtle files are valid against the LV2 schemas
# that Debian's lv2-dev ships (sord_validate), lilv finds the plug-in, and it describes its
# parameters as control ports with their names, ranges and defaults.
#   check-bundle.sh [BUNDLE]   (default: $HALVARD_LV2_BUNDLE)
set -euo pipefail

bundle="$(cd "${1:-${HALVARD_LV2_BUNDLE:?set HALVARD_LV2_BUNDLE or pass the bundle}}" && pwd)"
uri="urn:kestrune:halvard"
schemas=/usr/lib/lv2
failures=0

fail()
{
    echo "lv2 bundle: FAIL $*" >&2
    failures=$((failures + 1))
}

pass()
{
    echo "lv2 bundle: PASS $*"
}

# 1. Our own Turtle files, validated together with the LV2 schemas they use: the files that
# Debian's lv2-dev installs, and no other bundle that happens to sit beside them.
mapfile -t schema_files < <(dpkg-query -L lv2-dev 2>/dev/null | grep "^$schemas/.*\.ttl$" | sort)
[ "${#schema_files[@]}" -gt 0 ] || { echo "lv2 bundle: no LV2 schemas under $schemas (install lv2-dev)" >&2; exit 1; }
mapfile -t bundle_files < <(find "$bundle" -name '*.ttl' | sort)
[ "${#bundle_files[@]}" -ge 3 ] || fail "expected the manifest, the plug-in's and the UI's descriptions in $bundle"
report="$(sord_validate "${schema_files[@]}" "${bundle_files[@]}" 2>&1 || true)"
if grep -q "^Found 0 errors" <<< "$report" || ! grep -q "^error: " <<< "$report"; then
    pass "sord_validate accepts ${#bundle_files[@]} Turtle files"
else
    fail "sord_validate:"
    grep -A3 "^error: " <<< "$report" | head -n 20 >&2
fi

# 2. lilv, as hosts use it, finds exactly this plug-in in the bundle's folder.
export LV2_PATH="$(dirname "$bundle")"
if [ "$(lv2ls)" = "$uri" ]; then pass "lv2ls lists $uri"; else fail "lv2ls lists '$(lv2ls | tr '\n' ' ')'"; fi

info="$(lv2info "$uri")"
grep -q "Name:[[:space:]]*Halvard$" <<< "$info" && pass "lv2info names it Halvard" || fail "lv2info shows no name Halvard"
# Each port lists its types on one or more lines, in no fixed order.
port_types="$(awk '/^\tPort [0-9]+:/ { if (types != "") print types; types = "" }
                    /lv2core#(Audio|Input|Output)Port$/ { types = types " " $NF }
                    END { if (types != "") print types }' <<< "$info")"
audio_inputs="$(grep -c "AudioPort" <<< "$(grep "InputPort" <<< "$port_types")" || true)"
audio_outputs="$(grep -c "AudioPort" <<< "$(grep "OutputPort" <<< "$port_types")" || true)"
[ "$audio_inputs" -eq 2 ] && [ "$audio_outputs" -eq 2 ] && pass "two audio inputs and two audio outputs" \
    || fail "audio ports: $audio_inputs in, $audio_outputs out"

# 3. The parameters, as control input ports after the fixed ports in host order: symbol, name,
# range and default as the plug-in defines them, and no parameter a second time as a property.
first_parameter_port=9
port_field()
{
    local index="$1" field="$2"
    awk -v port="Port $index:" -v field="$field:" '
        $1 " " $2 == port { inside = 1; next }
        inside && /^\tPort [0-9]+:/ { exit }
        inside && $1 == field { $1 = ""; sub (/^ +/, ""); print; exit }' <<< "$info"
}
index=$first_parameter_port
while read -r symbol name minimum maximum default; do
    name="${name//_/ }"
    actual="$(port_field "$index" Symbol)|$(port_field "$index" Name)|$(port_field "$index" Minimum)|$(port_field "$index" Maximum)|$(port_field "$index" Default)"
    expected="$symbol|$name|$minimum|$maximum|$default"
    # Numbers compare by value, whatever digits the writer chose.
    if awk -v a="$actual" -v e="$expected" 'BEGIN { split (a, x, "|"); split (e, y, "|");
            exit ! (x[1] == y[1] && x[2] == y[2] && x[3] + 0 == y[3] + 0 && x[4] + 0 == y[4] + 0 && x[5] + 0 == y[5] + 0) }'; then
        pass "control port $index: $expected"
    else
        fail "control port $index: expected $expected, found $actual"
    fi
    index=$((index + 1))
done <<'TABLE'
threshold    Threshold    -60  0     -20
ratio        Ratio        1    20    2
attack_time  Attack       0.1  100   10
release_time Release      10   1000  100
knee         Knee         0    20    6
output_gain  Output_Gain  -12  24    0
auto_gain    Auto_Gain    0    1     0
TABLE
[ -z "$(port_field "$index" Symbol)" ] && pass "no port after the parameters' ports" || fail "an unexpected port $index"
if grep -q "patch#writable" "$bundle/dsp.ttl" || sordi "$bundle/dsp.ttl" 2>/dev/null | grep -q "ns/ext/patch#writable"; then
    fail "parameters are still declared as patch properties"
else
    pass "no patch properties"
fi

# The host's bypass is the wrapper's "enabled" port, as LV2 hosts expect.
grep -q 'Symbol:[[:space:]]*enabled' <<< "$info" && pass "bypass as the enabled port" || fail "no enabled port"

[ "$failures" -eq 0 ] || { echo "lv2 bundle: $failures check(s) failed" >&2; exit 1; }
echo "lv2 bundle: all checks passed"
