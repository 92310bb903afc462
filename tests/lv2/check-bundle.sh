#!/usr/bin/env bash
# Checks the LV2 bundle as LV2 hosts read it: its Turtle files are valid against the LV2 schemas
# that Debian's lv2-dev ships (sord_validate), lilv finds the plug-in, and it describes its
# parameters with their names, ranges and defaults.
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

# 1. Every Turtle file of the bundle, validated together with the schemas it uses.
mapfile -t schema_files < <(find "$schemas" -name '*.ttl' | sort)
[ "${#schema_files[@]}" -gt 0 ] || { echo "lv2 bundle: no LV2 schemas under $schemas (install lv2-dev)" >&2; exit 1; }
mapfile -t bundle_files < <(find "$bundle" -name '*.ttl' | sort)
[ "${#bundle_files[@]}" -ge 2 ] || fail "expected the manifest and the plug-in's description in $bundle"
# One report is expected and allowed: the framework marks its discrete parameters (auto gain) with
# lv2:portProperty lv2:enumeration and lv2:toggled, which the schema defines for ports only; hosts
# read them on parameters too and show such a parameter as a switch.
report="$(sord_validate "${schema_files[@]}" "${bundle_files[@]}" 2>&1 || true)"
errors="$(awk -v uri="$uri" '
    /^error: / { if (block != "") print block; block = $0; lines = 0; next }
    block != "" && lines < 3 { block = block " | " $1; ++lines }
    END { if (block != "") print block }' <<< "$report" \
    | grep -v "^error: Subject not in domain <http://lv2plug.in/ns/lv2core#Port> | $uri:[a-z_]* | http://lv2plug.in/ns/lv2core#portProperty | http://lv2plug.in/ns/lv2core#\(enumeration\|toggled\)$" \
    || true)"
if grep -q "^Found [0-9]* errors" <<< "$report" && [ -z "$errors" ]; then
    pass "sord_validate accepts ${#bundle_files[@]} Turtle files"
else
    fail "sord_validate:"
    echo "${errors:-$report}" | head -n 20 >&2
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

# 3. The parameters: name, minimum, maximum and default, as the plug-in defines them.
description="$(sordi "$bundle/dsp.ttl" 2>/dev/null)"
parameter_value()
{
    local id="$1" predicate="$2"
    awk -v subject="<$uri:$id>" -v predicate="<$predicate>" '$1 == subject && $2 == predicate { $1 = ""; $2 = ""; print; exit }' \
        <<< "$description" | sed -E 's/^ +//; s/ \.$//; s/^"(.*)"(\^\^<[^>]*>)?$/\1/'
}
lv2core=http://lv2plug.in/ns/lv2core
while read -r id name minimum maximum default; do
    name="${name//_/ }"
    actual="$(parameter_value "$id" http://www.w3.org/2000/01/rdf-schema#label)|$(parameter_value "$id" "$lv2core#minimum")|$(parameter_value "$id" "$lv2core#maximum")|$(parameter_value "$id" "$lv2core#default")"
    expected="$name|$minimum|$maximum|$default"
    # Numbers compare by value, whatever digits the writer chose.
    if awk -F'|' -v a="$actual" -v e="$expected" 'BEGIN { split (a, x, "|"); split (e, y, "|");
            exit ! (x[1] == y[1] && x[2] + 0 == y[2] + 0 && x[3] + 0 == y[3] + 0 && x[4] + 0 == y[4] + 0) }'; then
        pass "parameter $id: $expected"
    else
        fail "parameter $id: expected $expected, found $actual"
    fi
done <<'TABLE'
threshold    Threshold    -60  0     -20
ratio        Ratio        1    20    2
attack_time  Attack       0.1  100   10
release_time Release      10   1000  100
knee         Knee         0    20    6
output_gain  Output_Gain  -12  24    0
auto_gain    Auto_Gain    0    1     0
TABLE

# The host's bypass is the wrapper's "enabled" port, as LV2 hosts expect.
grep -q 'Symbol:[[:space:]]*enabled' <<< "$info" && pass "bypass as the enabled port" || fail "no enabled port"

[ "$failures" -eq 0 ] || { echo "lv2 bundle: $failures check(s) failed" >&2; exit 1; }
echo "lv2 bundle: all checks passed"
