#!/usr/bin/env bash
# Counts, second by second, what a running Ruzo editor does, from inside the module and whatever the
# host or the X server make of it:
#  - tick:  the editor's timer ticks (`Content::timerCallback`);
#  - paint: its window's paints (`ComponentPeer::handlePaint` in the module's own copy of JUCE),
#           one per screen update however many separate areas that update sends;
#  - flush: requests to paint what is queued (the window's `performAnyPendingRepaintsNow`, from the
#           editor's tick or from JUCE's repaint timer).
# Kernel uprobes on the module's binary (needs root), counted by `perf stat -I 1000` in the
# processes COMMAND starts, while it runs, and removed again when it ends, also on failure.
#
#   bench/editor_ticks.sh MODULE_BINARY COMMAND [ARGS...]
#   e.g. bench/editor_ticks.sh build/Ruzo_artefacts/Release/VST3/Ruzo.vst3/Contents/x86_64-linux/Ruzo.so \
#            build/ruzo_hosted_editor_bench --seconds=10 --benchmark_filter='^BM_HostedEditorWithMusic/'
#
# Prints each second's counts, then their mean over the whole seconds with ticks (the first and the
# last are partial) and their median over all seconds with ticks.
# COMMAND's own output goes to stdout as usual.
set -euo pipefail

[[ $# -ge 2 ]] || { sed -n '2,18p' "$0" >&2; exit 2; }
binary=$(realpath "$1")
shift

work=$(mktemp -d -t ruzo-editor-ticks.XXXXXX)
group="ruzo_editor_ticks_$$"
cleanup() {
    perf probe -q -d "$group:*" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

nm -C "$binary" >"$work/symbols"
events=()
while read -r event symbol; do
    address=$(awk -v want="$symbol" '
        { line = $0; sub (/^[0-9a-f]+ [tT] /, "", line) }
        line == want { print "0x" $1; exit }' "$work/symbols")
    [[ -n "$address" ]] || { echo "no $symbol in $binary" >&2; exit 1; }
    perf probe -q -x "$binary" -a "$group:$event=$address"
    events+=(-e "$group:$event")
done <<'PROBES'
tick TamarindAudioProcessorEditor::Content::timerCallback()
paint juce::ComponentPeer::handlePaint(juce::LowLevelGraphicsContext&)
flush juce::LinuxComponentPeer::LinuxRepaintManager::performAnyPendingRepaintsNow()
PROBES

status=0
perf stat -I 1000 -x, -o "$work/counts" "${events[@]}" -- "$@" || status=$?

# perf's lines: "time,count,,group:event,...".
awk -F, '
    $4 ~ /:/ { e = $4; sub (/.*:/, "", e); s = int ($1 + 0.5); c[s, e] = $2 + 0; if (s > last) last = s }
    function median(a, n,    i, j, x) {
        for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { x = a[j]; a[j] = a[j - 1]; a[j - 1] = x }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END {
        n = 0
        for (s = 1; s <= last; s++) {
            printf "second %3d  tick %3d  paint %3d  flush %3d\n", s, c[s, "tick"], c[s, "paint"], c[s, "flush"]
            if (c[s, "tick"] > 0) { n++; t[n] = c[s, "tick"]; p[n] = c[s, "paint"]; f[n] = c[s, "flush"] }
        }
        # The first and the last second with ticks are partial: the mean leaves them out.
        for (i = 2; i < n; i++) { st += t[i]; sp += p[i]; sf += f[i] }
        if (n > 2)
            printf "mean of %d whole seconds: tick %.1f/s  paint %.1f/s  flush %.1f/s\n", n - 2, st / (n - 2), sp / (n - 2), sf / (n - 2)
        if (n > 0)
            printf "median of %d seconds with ticks: tick %g/s  paint %g/s  flush %g/s\n", n, median(t, n), median(p, n), median(f, n)
    }' "$work/counts" >&2
exit "$status"
