#!/usr/bin/env bash
# A second, independent VST3 host: Ardour's scanner loads the bundle and must report its identity.
set -euo pipefail

bundle="$1"
scanner=/usr/lib/ardour7/ardour-vst3-scanner

if [[ ! -x "$scanner" ]]; then
    echo "Ardour's VST3 scanner is not installed ($scanner)" >&2
    exit 1
fi

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

output="$(HOME="$home" LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 "$scanner" -f -v "$bundle" </dev/null 2>&1)"
echo "$output"

expect() {
    if ! grep -qF -- "$1" <<<"$output"; then
        echo "FAILED: the scanner did not report: $1" >&2
        exit 1
    fi
}

expect "Found Plugin: Ruzo"
expect 'name="Ruzo"'
expect 'vendor="Quenbrook"'
expect 'category="Fx|Distortion"'
expect 'version="0.2.2"'
expect 'n_inputs="2" n_outputs="2"'
expect 'n_midi_inputs="0" n_midi_outputs="0"'
echo "Ardour's scanner accepted Ruzo"
