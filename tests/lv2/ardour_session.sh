#!/usr/bin/env bash
# Ruzo.lv2 in Ardour, headless: Ardour's session tool (ardour7-lua, Debian's ardour) on its
# "None (Dummy)" audio backend runs ardour_session.lua, which puts the plug-in from the build on a
# stereo track, moves one generic control, loads the preset "Quaker", saves, and then reopens the
# session in a second run. Checked here:
#  - Ardour offers the eighteen parameters as its generic controls with the labels, ranges and
#    defaults of the Turtle files, and steps the two choices as whole numbers;
#  - what reaches the plug-in: after the edit exactly that one value changed, after the preset the
#    preset's values, after reopening the saved values and one more edit (read from the plug-in's
#    saved states in the session folder);
#  - the value Ardour holds for the control it moved.
# Ardour's generic controls for an LV2 parameter (a patch:writable property) hold only what Ardour
# itself set: Ardour reads the plug-in's reported values but shows none of them (see
# docs/juce-patches.md). The values it holds are printed for the record, not checked.
set -euo pipefail

bundle="$1"
uri="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

fail() {
    echo "FAILED: $1" >&2
    exit 1
}

for tool in ardour7-lua base64; do
    command -v "$tool" >/dev/null || fail "missing $tool (Debian's ardour, coreutils)"
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Only this bundle on the LV2 path and a HOME of our own: no installed copy, no user settings.
mkdir -p "$work/lv2" "$work/home" "$work/copies"
ln -s "$bundle" "$work/lv2/Ruzo.lv2"
export LV2_PATH="$work/lv2"
export HOME="$work/home"
export RUZO_ARDOUR_SESSION="$work/session"
export RUZO_ARDOUR_COPIES="$work/copies"
export RUZO_LV2_URI="$uri"

run_step() {
    local output
    set +e
    output="$(RUZO_ARDOUR_STEP="$1" timeout 300 ardour7-lua "$here/ardour_session.lua" </dev/null 2>&1)"
    local status=$?
    set -e
    echo "$output" >"$work/$1.log"
    grep "^FAILED|" <<<"$output" | sed 's/^FAILED|/FAILED: /' >&2 || true
    [[ $status == 0 ]] || fail "ardour7-lua ($1) exited with $status: $(tail -20 "$work/$1.log")"
    grep -q "^saved|" <<<"$output" || fail "ardour7-lua ($1) saved nothing: $(tail -20 "$work/$1.log")"
}

echo "== a new session with Ruzo.lv2 on a track"
run_step create
echo "== the same session reopened"
run_step reopen

echo "== Ardour's generic controls"
# identifier, label, lower, upper, default, whole numbers
expected_controls="input|Input|-20|20|0|false
output|Output|-20|20|0|false
shape|Distortion curve|0|4|0|true
solo|Solo band|0|4|0|true
pre0|Band 1 drive|-24|24|0|false
post0|Band 1 level|-12|12|0|false
pre1|Band 2 drive|-24|24|0|false
post1|Band 2 level|-12|12|0|false
pre2|Band 3 drive|-24|24|0|false
post2|Band 3 level|-12|12|0|false
pre3|Band 4 drive|-24|24|0|false
post3|Band 4 level|-12|12|0|false
edge0|Filter edge 1|25|22050|25|false
edge1|Filter edge 2|25|22050|136.241|false
edge2|Filter edge 3|25|22050|742.462|false
edge3|Filter edge 4|25|22050|4046.15|false
edge4|Filter edge 5|25|22050|22050|false
mix|Global Wet / Dry|0|1|1|false"

controls="$(grep "^property|" "$work/create.log" | cut -d'|' -f2- || true)"
echo "$controls"
[[ "$(grep -c . <<<"$controls")" == 18 ]] || fail "Ardour should offer 18 parameter controls"

while IFS='|' read -r identifier label lower upper default whole; do
    line="$(awk -F"|" -v id="$identifier" '$1 == id' <<<"$controls" | head -1)"
    [[ -n "$line" ]] || fail "no control for $identifier"
    IFS='|' read -r _ got_label got_lower got_upper got_default got_whole <<<"$line"
    [[ "$got_label" == "$label" ]] || fail "$identifier: labelled \"$got_label\", expected \"$label\""
    awk -v a="$got_lower" -v b="$lower" -v c="$got_upper" -v d="$upper" -v e="$got_default" -v f="$default" '
        function near(x, y) { return (x - y) <= 1e-3 * (1 + (y < 0 ? -y : y)) && (y - x) <= 1e-3 * (1 + (y < 0 ? -y : y)) }
        BEGIN { exit !(near(a, b) && near(c, d) && near(e, f)) }' ||
        fail "$identifier: range $got_lower…$got_upper, default $got_default; expected $lower…$upper, default $default"
    [[ "$got_whole" == "$whole" ]] || fail "$identifier: whole numbers $got_whole, expected $whole"
done <<<"$expected_controls"
echo "18 controls with the Turtle files' labels, ranges and defaults; the two choices in whole numbers"

echo "== what Ardour holds for them (not checked; see the header)"
grep "^held|" "$work/create.log" "$work/reopen.log" | cut -d'|' -f2- | awk -F'|' '
    { if (!($1 in seen)) { order[++n] = $1; seen[$1] = 1 } values[$1] = values[$1] sprintf("%s=%s ", $2, $3) }
    END { for (i = 1; i <= n; ++i) print order[i] ": " values[order[i]] }'

held_edge="$(grep "^held|edit|edge2|" "$work/create.log" | cut -d'|' -f4)"
[[ "$held_edge" == 1000 ]] || fail "Ardour holds $held_edge for the control it set to 1000"

# The plug-in's values in the newest saved state (the highest stateN) under a copied plugins
# folder. Ardour saves each LV2 state as Turtle; the plug-in's own state is a string there, JUCE's
# base64 (a byte count, a dot, then six bits a character, lowest bits first, in the alphabet below)
# of the XML document, which follows an eight-byte header.
saved_values() {
    local newest
    newest="$(find "$work/copies/$1" -name state.ttl | sort -V | tail -1)"
    [[ -n "$newest" ]] || { echo "no saved state after step $1" >&2; return 1; }
    grep -o 'StateString> "[^"]*"' "$newest" | sed 's/^StateString> "//; s/"$//' |
        LC_ALL=C awk '
            BEGIN {
                alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
                for (i = 1; i <= 64; ++i) value[substr(alphabet, i, 1)] = i - 1
            }
            {
                text = substr($0, index($0, ".") + 1); bits = 0; count = 0
                for (i = 1; i <= length(text); ++i) {
                    bits += value[substr(text, i, 1)] * 2 ^ count; count += 6
                    while (count >= 8) { printf "%c", bits % 256; bits = int(bits / 256); count -= 8 }
                }
            }' | tr -d '\0' | LC_ALL=C grep -ao '<PARAM id="[^"]*" value="[^"]*"' |
        sed 's/<PARAM id="\([^"]*\)" value="\([^"]*\)"/\1 \2/'
}

# identifier value pairs; 0.01 tolerance for the texts of the saved document
expect_values() {
    local moment="$1" expected="$2" saved
    saved="$(saved_values "$moment")" || fail "no saved state after $moment"
    [[ "$(grep -c . <<<"$saved")" == 18 ]] || fail "the plug-in's state after $moment holds $(grep -c . <<<"$saved") values, not 18"
    while read -r identifier value; do
        got="$(awk -v id="$identifier" '$1 == id { print $2 }' <<<"$saved")"
        awk -v a="$got" -v b="$value" 'BEGIN { d = a - b; exit !(a != "" && d < 0.01 && d > -0.01) }' ||
            fail "after $moment the plug-in holds $identifier = $got, expected $value"
    done <<<"$expected"
    echo "after $moment the plug-in holds: $(tr '\n' ' ' <<<"$saved")"
}

echo "== what reached the plug-in"
defaults_with_edge2="input 0
output 0
shape 0
solo 0
pre0 0
post0 0
pre1 0
post1 0
pre2 0
post2 0
pre3 0
post3 0
edge0 25
edge1 136.241
edge2 1000
edge3 4046.15
edge4 22050
mix 1"
quaker="input 0
output 6
shape 0
solo 0
pre0 10
post0 9
pre1 17.3333
post1 6
pre2 -13
post2 3
pre3 -6.66667
post3 0
edge0 73.74
edge1 337.2
edge2 1054.45
edge3 8161.03
edge4 22049.99
mix 1"
expect_values edit "$defaults_with_edge2"
expect_values preset "$quaker"
expect_values reopen "$(sed 's/^post3 0$/post3 2/' <<<"$quaker")"
echo "Ardour drove Ruzo.lv2 through an edit, a preset and a reopened session"
