#!/usr/bin/env bash
# What the editor adds to a host that is not JUCE: jalv.gtk3 showing Ruzo's editor against console
# jalv running the same plug-in, both with music, as a user would run them.
#
#   bench/jalv_editor_cost.sh ROUNDS NAME=LV2_BUNDLE [NAME=LV2_BUNDLE ...]
#   e.g. bench/jalv_editor_cost.sh 3 now=build/Ruzo_artefacts/Release/LV2/Ruzo.lv2 before=/path/Ruzo.lv2
#
# Everything runs on servers of the script's own: an X server on a free display of 100 or more
# with openbox, and a JACK server of a unique name with the dummy driver at 48 kHz / 512 frames.
# Each round runs every bundle × host (console `jalv`, then `jalv.gtk3`) in a fresh process,
# bundles alternating, with only that bundle on LV2_PATH. jack-play plays a sine gliding
# 100 Hz - 6 kHz over pink noise (made with sox, repeating every 8 s, long enough for the whole run)
# into the plug-in's two inputs. After SETTLE seconds (5; counted from when the editor window shows)
# the host process's CPU time is read over MEASURED seconds (20):
#  - `process`: utime + stime of the whole process from /proc/PID/stat (clock ticks; includes
#    threads that ended in the window);
#  - `threads`: the sum of its threads' run times from /proc/PID/task/TID/schedstat (nanoseconds:
#    finer, but blind to a thread that started or ended in the window, which is then marked *).
# Printed: every run, then per bundle the medians of console, gtk3 and of the per-round difference
# gtk3 - console, all in percent of one core. LOG (a file) keeps every run's threads, each with its
# share and its voluntary context switches (wake-ups) a second.
# MUSIC=0 plays nothing: the editor at rest, for what jalv.gtk3, GTK and suil cost around it.
# GTK_OPTIONS are added to jalv.gtk3's options (e.g. --update-frequency=60).
# COUNT_PAINTS=1 (root: kernel uprobes) also counts, in every jalv.gtk3 run, the editor's timer
# ticks and the window's paints (calls of `ComponentPeer::handlePaint` in the bundle's own copy of
# JUCE; one per screen update however many areas it sends), and the calls asking the window to paint
# what is queued, with `perf stat` over the same window; the probes are removed at the end. They
# cost the process time of their own: take the CPU figures from runs without them.
# PERF=1 additionally records `perf record -g` of the jalv.gtk3 process over the window of the
# last round (one file per bundle in PERF_DIR, default the current folder).
#
# Every process started here is stopped by its PID when the script ends, also on failure.
set -euo pipefail

usage() {
    sed -n '2,32p' "$0" >&2
    exit 2
}
[[ $# -ge 2 ]] || usage
rounds=$1
shift
settle=${SETTLE:-5}
measured=${MEASURED:-20}
log=${LOG:-/dev/null}
perf_dir=${PERF_DIR:-$PWD}
music=${MUSIC:-1}
uri="https://quenbrook.com/plugins/ruzo"
client="ruzo_cost_$$"

fail() {
    echo "FAILED: $1" >&2
    exit 1
}

for tool in Xvfb openbox xdotool jalv jalv.gtk3 jackd jack_lsp jack_connect jack-play sox; do
    command -v "$tool" >/dev/null || fail "missing $tool (Debian's xvfb, openbox, xdotool, jalv, jackd2, jack-tools, sox)"
done

work="$(mktemp -d -t ruzo-jalv-cost.XXXXXX)"
pids=()    # servers, stopped last, in reverse order
run_pids=() # the host and the player of the current run
probe_group=""

stop_pid() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

stop_run() {
    local pid
    for pid in "${run_pids[@]}"; do
        stop_pid "$pid"
    done
    run_pids=()
}

cleanup() {
    stop_run
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        stop_pid "${pids[i]}"
    done
    exec 3>&-
    [[ -n "$probe_group" ]] && perf probe -q -d "$probe_group:*" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() { # seconds command...
    local deadline=$((SECONDS + $1))
    shift
    while ((SECONDS < deadline)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

mkdir -p "$work/home"
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/.config"

display=""
for number in $(seq 100 199); do
    [[ -e "/tmp/.X$number-lock" || -e "/tmp/.X11-unix/X$number" ]] && continue
    Xvfb ":$number" -screen 0 1920x1280x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pid=$!
    if wait_for 10 env DISPLAY=":$number" xdotool getdisplaygeometry >/dev/null 2>&1; then
        pids+=("$pid")
        display=":$number"
        break
    fi
    stop_pid "$pid"
done
[[ -n "$display" ]] || fail "no X server could be started: $(cat "$work/xvfb.log")"
export DISPLAY="$display"

openbox >"$work/openbox.log" 2>&1 &
pids+=($!)

server="ruzo-jalv-cost-$$"
jackd --no-realtime -n "$server" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
pids+=($!)
export JACK_DEFAULT_SERVER="$server"
export JACK_NO_AUDIO_RESERVATION=1
wait_for 20 jack_lsp >/dev/null 2>&1 || fail "jackd did not start: $(cat "$work/jackd.log")"

# The music: one 8 s glide over pink noise, repeated to outlast a run.
play_seconds=$((settle + measured + 90))
sox -n -r 48000 -c 1 "$work/glide.wav" synth 8 sine 100-6000 gain -3
sox -n -r 48000 -c 1 "$work/noise.wav" synth 8 pinknoise gain -20
sox -m "$work/glide.wav" "$work/noise.wav" -c 2 "$work/segment.wav" gain -n -3
sox "$work/segment.wav" "$work/music.wav" repeat $(((play_seconds + 7) / 8))

# Console jalv reads commands from stdin: an open pipe that never ends keeps it running.
mkfifo "$work/stdin"
exec 3<>"$work/stdin"

ticks=$(getconf CLK_TCK)

process_ticks() { # pid: utime + stime of all its threads, living and ended
    awk '{ sub (/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}

# "tid name run_ns voluntary_switches" for every thread of the process.
thread_sample() {
    local task tid name
    for task in /proc/"$1"/task/*; do
        tid=${task##*/}
        name=$(tr ' ' '_' <"$task/comm" 2>/dev/null) || continue
        echo "$tid $name $(awk '{ print $1 }' "$task/schedstat" 2>/dev/null) \
$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null)"
    done
}

editor_shown() {
    xdotool search --onlyvisible --name '^Ruzo' >/dev/null 2>&1
}

host_pid=""

ports_exist() {
    kill -0 "$host_pid" 2>/dev/null || fail "the host ended: $(tail -5 "$work/host.log")"
    jack_lsp | grep -q "^$client:audio_in_2$"
}

# Uprobes on the bundle's binary: "group:event" names, one a line, for perf stat's -e.
add_probes() { # bundle name
    local binary=$1/libRuzo.so tag=$2 symbol event address
    probe_group="ruzo_jalv_cost_$$"
    nm -C "$binary" >"$work/symbols"
    while read -r event symbol; do
        address=$(awk -v want="$symbol" '
            { line = $0; sub (/^[0-9a-f]+ [tT] /, "", line) }
            line == want { print "0x" $1; exit }' "$work/symbols")
        [[ -n "$address" ]] || fail "no $symbol in $binary"
        perf probe -q -x "$(realpath "$binary")" -a "$probe_group:${event}_$tag=$address" ||
            fail "could not add a probe on $symbol"
        echo "$probe_group:${event}_$tag"
    done <<'PROBES'
tick TamarindAudioProcessorEditor::Content::timerCallback()
paint juce::ComponentPeer::handlePaint(juce::LowLevelGraphicsContext&)
flush juce::LinuxComponentPeer::LinuxRepaintManager::performAnyPendingRepaintsNow()
PROBES
}

results="$work/results"
: >"$results"

run_one() { # name bundle host round
    local name=$1 bundle=$2 host=$3 round=$4
    rm -rf "$work/lv2"
    mkdir -p "$work/lv2"
    ln -s "$(realpath "$bundle")" "$work/lv2/Ruzo.lv2"

    local options=(-x -n "$client")
    local extra=()
    read -r -a extra <<<"${GTK_OPTIONS:-}" # options are words
    [[ $host == jalv.gtk3 ]] && options=(-x --jack-name="$client" "${extra[@]}")
    LV2_PATH="$work/lv2" "$host" "${options[@]}" "$uri" <&3 >"$work/host.log" 2>&1 &
    host_pid=$!
    run_pids+=("$host_pid")
    wait_for 30 ports_exist || fail "$host did not come up: $(tail -5 "$work/host.log")"

    if [[ $music == 1 ]]; then
        JACK_PLAY_CONNECT_TO="$client:audio_in_%d" jack-play "$work/music.wav" >"$work/play.log" 2>&1 &
        run_pids+=($!)
        wait_for 10 sh -c "jack_lsp -c '$client:audio_in_1' | grep -q jack-play" ||
            fail "jack-play was not connected to the plug-in: $(jack_lsp -c)"
    fi

    if [[ $host == jalv.gtk3 ]]; then
        wait_for 30 editor_shown || fail "jalv.gtk3 showed no window: $(tail -5 "$work/host.log")"
    fi
    sleep "$settle"

    local perf_pid=""
    if [[ ${PERF:-0} == 1 && $host == jalv.gtk3 && $round == "$rounds" ]]; then
        perf record -g -o "$perf_dir/jalv_gtk3_$name.perf.data" -p "$host_pid" -- sleep "$measured" \
            >"$work/perf.log" 2>&1 &
        perf_pid=$!
    fi

    local counter_pid=""
    if [[ ${COUNT_PAINTS:-0} == 1 && $host == jalv.gtk3 ]]; then
        [[ -f "$work/probes.$name" ]] || add_probes "$bundle" "$name" >"$work/probes.$name"
        local events=()
        mapfile -t events < <(sed 's/^/--event=/' "$work/probes.$name")
        perf stat -x, -o "$work/counts" "${events[@]}" -p "$host_pid" \
            -- sleep "$measured" >/dev/null 2>&1 &
        counter_pid=$!
    fi

    thread_sample "$host_pid" >"$work/threads.before"
    local before wall_before after wall_after
    before=$(process_ticks "$host_pid")
    wall_before=$(date +%s.%N)
    sleep "$measured"
    after=$(process_ticks "$host_pid")
    wall_after=$(date +%s.%N)
    thread_sample "$host_pid" >"$work/threads.after"
    [[ -n "$perf_pid" ]] && { wait "$perf_pid" || true; }
    if [[ -n "$counter_pid" ]]; then
        wait "$counter_pid" || true
        # "tick 30.0/s paint 29.9/s flush 60.1/s" from perf stat's "count,,event,..." lines.
        awk -F, -v s="$measured" '$3 ~ /:/ { e = $3; sub (/.*:/, "", e); sub (/_[^_]*$/, "", e)
                                             printf "%s %.1f/s ", e, $1 / s }' "$work/counts" >"$work/paints"
        printf '%-8s gtk3     round %d  %s\n' "$name" "$round" "$(cat "$work/paints")" >&2
        echo "$name $round $(cat "$work/paints")" >>"$work/paint_results"
    fi

    kill -0 "$host_pid" 2>/dev/null || fail "$host ended during the run: $(tail -5 "$work/host.log")"
    if [[ $music == 1 ]]; then
        jack_lsp -c "$client:audio_in_1" | grep -q jack-play || fail "the music stopped during the run"
    fi
    stop_run
    [[ $host == jalv.gtk3 && $round == 1 ]] && grep -i "rate\|frequency\|Hz" "$work/host.log" | sed "s/^/$name jalv.gtk3: /" >&2

    local seconds percent threads_percent
    seconds=$(echo "$wall_after - $wall_before" | bc -l)
    percent=$(echo "100 * ($after - $before) / $ticks / $seconds" | bc -l)
    # The threads' run times in nanoseconds: finer than clock ticks, but blind to a thread that
    # started or ended in the window (then marked with a *).
    threads_percent=$(awk -v s="$seconds" '
        NR == FNR { ns[$1] = $3; n++; next }
        { if ($1 in ns) t += $3 - ns[$1]; else changed = 1; m++ }
        END { printf "%.3f%s", t / 1e7 / s, (changed || m != n) ? "*" : "" }
    ' "$work/threads.before" "$work/threads.after")
    local label=${host/jalv.gtk3/gtk3}
    label=${label/jalv/console}
    printf '%-8s %-8s round %d  process %6.2f %%  threads %s %%\n' "$name" "$label" "$round" "$percent" \
        "$threads_percent" >&2
    echo "$name $label $round $percent ${threads_percent%\*}" >>"$results"

    {
        echo "== $name $label round $round: process $percent %, threads $threads_percent % over $seconds s"
        # Each thread: run time in % of a core and wake-ups a second.
        awk -v s="$seconds" '
            NR == FNR { ns[$1] = $3; sw[$1] = $4; next }
            ($1 in ns) { printf "  thread %-8s %-18s %7.3f %% %8.1f wake-ups/s\n", $1, $2,
                                (($3 - ns[$1]) / 1e7 / s), ($4 - sw[$1]) / s }
        ' "$work/threads.before" "$work/threads.after" | sort -k4,4gr
    } >>"$log"
}

for round in $(seq 1 "$rounds"); do
    for host in jalv jalv.gtk3; do
        for spec in "$@"; do
            run_one "${spec%%=*}" "${spec#*=}" "$host" "$round"
        done
    done
done

# Medians per bundle: console, gtk3 and the per-round difference, from the process's clock ticks
# and from its threads' nanoseconds.
echo "medians of $rounds rounds, % of one core (settle $settle s, measured $measured s):"
awk '
    { p[$1, $2, $3] = $4; t[$1, $2, $3] = $5; names[$1] = 1; if ($3 > rounds) rounds = $3 }
    function median(a, n,    i, j, x) {
        for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { x = a[j]; a[j] = a[j - 1]; a[j - 1] = x }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    function line(name, what, v,    r, all) {
        delete c; delete g; delete d
        all = ""
        for (r = 1; r <= rounds; r++) {
            c[r] = v[name, "console", r]; g[r] = v[name, "gtk3", r]; d[r] = g[r] - c[r]
            all = all sprintf(" %.2f", d[r])
        }
        printf "%-8s %-7s console %6.2f  gtk3 %6.2f  editor adds %6.2f  (rounds:%s)\n",
               name, what, median(c, rounds), median(g, rounds), median(d, rounds), all
    }
    END {
        for (name in names) { line(name, "process", p); line(name, "threads", t) }
    }' "$results"
