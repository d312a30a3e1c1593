#!/usr/bin/env bash
# The LV2 bundle as the LV2 world's own tools see it:
#  - lv2ls finds it and lv2info lists its class, audio ports, control ports and the 41 factory
#    programs;
#  - lv2_validate checks its Turtle files against the published LV2 vocabularies and finds no error
#    but the two it must: the choice parameters keep lv2:enumeration, which the vocabulary gives to
#    ports only, because hosts built on JUCE show a list of choices only with it;
#  - jalv, a host that is not JUCE, runs it on a JACK server with the dummy driver (no sound card,
#    no display) for a few seconds, lists its presets, applies one and exits cleanly.
set -euo pipefail

bundle="$1"
uri="$2"

for tool in lv2ls lv2info lv2_validate jalv jackd jack_lsp; do
    if ! command -v "$tool" >/dev/null; then
        echo "missing $tool (Debian's lilv-utils, lv2-dev, sordi, jalv, jackd2)" >&2
        exit 1
    fi
done

fail() {
    echo "FAILED: $1" >&2
    exit 1
}

expect_in() {
    grep -qF -- "$2" <<<"$1" || fail "$3: missing '$2'"
}

work="$(mktemp -d)"
jack_pid=""
cleanup() {
    if [[ -n "$jack_pid" ]]; then
        kill "$jack_pid" 2>/dev/null || true
        wait "$jack_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Only this bundle on the LV2 path, and a HOME of our own: an installed copy must not answer. The
# LV2 vocabularies (Debian's lv2-dev) come along, as on a user's machine: they name the plug-in
# classes, and their doap schema also makes doap:Project read as one.
mkdir -p "$work/lv2" "$work/home"
ln -s "$bundle" "$work/lv2/Ruzo.lv2"
for vocabulary in core schemas; do
    [[ -d "/usr/lib/lv2/$vocabulary.lv2" ]] || fail "missing /usr/lib/lv2/$vocabulary.lv2 (Debian's lv2-dev)"
    ln -s "/usr/lib/lv2/$vocabulary.lv2" "$work/lv2/$vocabulary.lv2"
done
export LV2_PATH="$work/lv2"
export HOME="$work/home"

echo "== lv2ls"
listed="$(lv2ls)"
echo "$listed"
[[ "$listed" == "$uri" ]] || fail "lv2ls should list exactly $uri"

echo "== lv2info"
info="$(lv2info "$uri")"
expect_in "$info" "Name:              Ruzo" "lv2info"
expect_in "$info" "Author:            Quenbrook" "lv2info"
expect_in "$info" "Class:             Distortion Plugin" "lv2info"
for symbol in audio_in_1 audio_in_2 audio_out_1 audio_out_2 in out; do
    expect_in "$info" "Symbol:      $symbol" "lv2info"
done
audio_ports="$(grep -c "lv2core#AudioPort" <<<"$info")"
[[ "$audio_ports" == 4 ]] || fail "lv2info should list 4 audio ports, not $audio_ports"
presets="$(awk '/^\tPresets:/ { listing = 1; next } /^$/ { listing = 0 } listing' <<<"$info" | grep -c .)"
[[ "$presets" == 41 ]] || fail "lv2info should list 41 presets, not $presets"
for program in "Default" "DrumSmasher" "Basic Lead" "Fuzz Drums"; do
    expect_in "$info" "$program" "lv2info presets"
done
echo "4 audio ports, the control ports and $presets presets"

echo "== lv2_validate"
# It exits with 1 when it reports errors; which errors is what counts here.
validation="$(lv2_validate "$bundle"/*.ttl 2>&1 || true)"
echo "$validation" | grep -v "^Skipping"
expect_in "$validation" "Found 2 errors" "lv2_validate"
for parameter in shape solo; do
    expected="error: Subject not in domain <http://lv2plug.in/ns/lv2core#Port>
       $uri:$parameter
       http://lv2plug.in/ns/lv2core#portProperty
       http://lv2plug.in/ns/lv2core#enumeration"
    [[ "$validation" == *"$expected"* ]] || fail "lv2_validate: no enumeration message for $parameter"
done

echo "== jalv on a dummy JACK server"
server="ruzo-test-$$"
jackd --no-realtime -n "$server" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
jack_pid=$!
export JACK_DEFAULT_SERVER="$server"
export JACK_NO_AUDIO_RESERVATION=1

# Polls with a deadline far beyond what a busy machine needs: each start-up takes well under a
# second on an idle one.
jack_started=false
for _ in $(seq 1 600); do
    if jack_lsp >/dev/null 2>&1; then
        jack_started=true
        break
    fi
    kill -0 "$jack_pid" 2>/dev/null || fail "jackd did not start: $(cat "$work/jackd.log")"
    sleep 0.1
done
$jack_started || fail "jackd did not answer within a minute: $(cat "$work/jackd.log")"

# jalv reads commands from its standard input and exits when it ends, after the commands before the
# end. It runs the plug-in in JACK's process thread all along; the ports it registered show while it
# runs, so its input stays open until they do (or a minute has passed).
set +e
{
    echo "presets"
    echo "preset $uri:preset15"
    for _ in $(seq 1 600); do
        jack_lsp >"$work/ports.txt" 2>&1
        grep -q "Ruzo:audio_out_2" "$work/ports.txt" && break
        sleep 0.1
    done
} | timeout 120 jalv "$uri" >"$work/jalv.log" 2>&1
status=$?
set -e
cat "$work/jalv.log"
[[ $status == 0 ]] || fail "jalv exited with $status"

ports="$(cat "$work/ports.txt")"
for port in Ruzo:audio_in_1 Ruzo:audio_in_2 Ruzo:audio_out_1 Ruzo:audio_out_2; do
    expect_in "$ports" "$port" "JACK ports while jalv ran"
done
expect_in "$(cat "$work/jalv.log")" "(Basic Lead)" "jalv presets"
expect_in "$(cat "$work/jalv.log")" "Exiting..." "jalv"
echo "jalv ran Ruzo and exited cleanly"
