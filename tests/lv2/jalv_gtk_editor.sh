#!/usr/bin/env bash
# Ruzo.lv2's editor in jalv.gtk3, an LV2 host that is not JUCE, as a user meets it: on a JACK
# server with the dummy driver, on an X server of the test's own with a click-to-focus window
# manager (openbox). Everything the plug-in and the editor send travels through jalv's atom dump
# (-d), which is what is read back:
#  - with jalv's own generic controls (-g), all eighteen values come from the plug-in, correct,
#    before anything is edited;
#  - in the plug-in's editor, a real pointer and keyboard (XTest, through xdotool) click the field
#    of edge 3, type 1000 and Return; click curve button 2; click the field of edge 4, type 5000 and
#    Return: edge3 becomes 5000 Hz and edge2 stays at 1000 Hz;
#  - jalv's window, sized by the window manager, goes down to where the editor is 1100 x 760 (its
#    smallest size) and shows all of it, and beyond 1600 x 1100 (its largest) the host's window
#    holds the editor at that size with nothing unpainted around it (read back from the screen).
# Every process started here is stopped by its PID.
set -euo pipefail

bundle="$1"
uri="$2"
screen_pixels="$3" # ruzo_screen_pixels

fail() {
    echo "FAILED: $1" >&2
    exit 1
}

for tool in Xvfb openbox xdotool xwininfo jalv.gtk3 jackd jack_lsp stdbuf; do
    command -v "$tool" >/dev/null || fail "missing $tool (Debian's xvfb, openbox, xdotool, x11-utils, jalv, jackd2)"
done

work="$(mktemp -d)"
pids=()
jalv_pid=""

cleanup() {
    local pid
    stop_jalv
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid="${pids[i]}"
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

stop_jalv() {
    if [[ -n "$jalv_pid" ]]; then
        kill "$jalv_pid" 2>/dev/null || true
        wait "$jalv_pid" 2>/dev/null || true
        jalv_pid=""
    fi
}

# Only this bundle on the LV2 path, and a HOME of our own.
mkdir -p "$work/lv2" "$work/home"
ln -s "$bundle" "$work/lv2/Ruzo.lv2"
export LV2_PATH="$work/lv2"
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/.config"

# Polls a condition (a command) every 0.1 s until it holds or `seconds` have passed.
wait_for() {
    local seconds="$1"
    shift
    local tries=$((seconds * 10))

    for ((try = 0; try < tries; try++)); do
        if "$@"; then
            return 0
        fi
        sleep 0.1
    done

    return 1
}

# Whether the X server just started took its display number: it writes the number to its
# -displayfd once it accepts clients, and exits when another server holds the number. Asking the
# display itself would not tell: a server another test started there a moment before answers too.
own_server_started() {
    local pid="$1"

    for ((try = 0; try < 1200; try++)); do
        [[ -s "$work/displayfd" ]] && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done

    return 1
}

# An X server on a free display number of 100 or more.
display=""
for number in $(seq 100 199); do
    [[ -e "/tmp/.X$number-lock" || -e "/tmp/.X11-unix/X$number" ]] && continue
    : >"$work/displayfd"
    Xvfb ":$number" -displayfd 3 -screen 0 1920x1280x24 -nolisten tcp 3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
    pid=$!
    if own_server_started "$pid"; then
        pids+=("$pid")
        display=":$number"
        break
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
done
[[ -n "$display" ]] || fail "no X server could be started: $(cat "$work/xvfb.log")"
export DISPLAY="$display"

openbox >"$work/openbox.log" 2>&1 &
pids+=($!)

server="ruzo-jalv-gtk-$$"
jackd --no-realtime -n "$server" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
pids+=($!)
export JACK_DEFAULT_SERVER="$server"
export JACK_NO_AUDIO_RESERVATION=1
wait_for 20 jack_lsp >/dev/null 2>&1 || fail "jackd did not start: $(cat "$work/jackd.log")"

# The values the plug-in sent (jalv's "Plugin => UI" messages), one "identifier value" line each,
# in the order they came.
reported() {
    awk -v prefix="$uri:" '
        /^## Plugin => UI/ { fromPlugin = 1; next }
        /^## / { fromPlugin = 0; next }
        fromPlugin && /patch:property/ {
            property = $0
            sub (".*<" prefix, "", property)
            sub (">.*", "", property)
        }
        fromPlugin && /patch:value/ && property != "" {
            value = $0
            sub (/^[^"]*"/, "", value)
            sub (/".*/, "", value)
            print property, value
            property = ""
        }' "$1"
}

# True when the last value reported for `identifier` in the log is within 0.01 of `expected`.
last_value_is() {
    local log="$1" identifier="$2" expected="$3"
    reported "$log" | awk -v id="$identifier" -v want="$expected" '
        $1 == id { last = $2; seen = 1 }
        END { exit ! (seen && last - want < 0.01 && want - last < 0.01) }'
}

start_jalv() {
    local log="$1"
    shift
    stdbuf -oL jalv.gtk3 "$@" -d "$uri" >"$log" 2>&1 &
    jalv_pid=$!
}

echo "== jalv.gtk3 -g: the values the plug-in reports without any edit"
start_jalv "$work/generic.log" -g
# The factory default program, as the plug-in holds it after instantiation.
defaults=(input 0 output 0 shape 0 solo 0 pre0 0 post0 0 pre1 0 post1 0 pre2 0 post2 0 pre3 0 post3 0
          edge0 25 edge1 136.2408 edge2 742.4620 edge3 4046.1450 edge4 22050 mix 1)
all_defaults_reported() {
    for ((i = 0; i < ${#defaults[@]}; i += 2)); do
        last_value_is "$work/generic.log" "${defaults[i]}" "${defaults[i + 1]}" || return 1
    done
}
wait_for 60 all_defaults_reported || {
    reported "$work/generic.log"
    fail "jalv.gtk3 -g did not receive the eighteen default values"
}
echo "all eighteen values arrived: $(reported "$work/generic.log" | awk '{ print $1 }' | sort -u | wc -l) parameters"
stop_jalv

echo "== jalv.gtk3 with Ruzo's editor: typing goes to the field that was clicked"
start_jalv "$work/editor.log"

# The editor's own window: the innermost window of 1280 x 820 under jalv's.
editor_window() {
    local top
    top="$(xdotool search --onlyvisible --name '^Ruzo$' 2>/dev/null | head -1)"
    [[ -n "$top" ]] || return 1
    xwininfo -tree -id "$top" | awk '/ 1280x820\+0\+0 / { id = $1 } END { if (id == "") exit 1; print id }'
}
wait_for 60 editor_window >/dev/null || fail "jalv.gtk3 showed no editor window: $(cat "$work/editor.log")"
wait_for 60 last_value_is "$work/editor.log" edge3 4046.1450 || fail "the editor's plug-in did not report its values"

window="$(editor_window)"
read -r left top < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }')

# At the default size: the edge fields at y 579 (150 x 30 each, edge 3 at x 576, edge 4 at x 767),
# the curve buttons at y 143 (81 x 57 each, button 2 at x 249).
click() {
    xdotool mousemove --sync $((left + $1)) $((top + $2)) click 1
}

click $((576 + 75)) $((579 + 15))
xdotool type --delay 40 1000
xdotool key Return
wait_for 30 last_value_is "$work/editor.log" edge2 1000 || fail "edge 3's field did not take 1000"

click $((249 + 40)) $((143 + 28))
wait_for 30 last_value_is "$work/editor.log" shape 1 || fail "curve button 2 did not select curve 2"

click $((767 + 75)) $((579 + 15))
xdotool type --delay 40 5000
xdotool key Return
if ! wait_for 30 last_value_is "$work/editor.log" edge3 5000; then
    reported "$work/editor.log" | tail -5
    fail "edge 4's field did not take 5000"
fi
last_value_is "$work/editor.log" edge2 1000 || fail "edge2 changed: $(reported "$work/editor.log" | grep '^edge2' | tail -1)"
last_value_is "$work/editor.log" shape 1 || fail "the curve changed"
echo "edge3 became 5000 Hz, edge2 stayed at 1000 Hz"

echo "== jalv.gtk3 window sizes: the editor's limits hold"
host="$(xdotool search --onlyvisible --name '^Ruzo$' | head -1)"
size_of() {
    xwininfo -id "$1" | awk '/^  Width:/ { w = $2 } /^  Height:/ { h = $2 } END { print w "x" h }'
}
place_of() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }'
}
is_size() {
    [[ "$(size_of "$1")" == "$2" ]]
}
# jalv's window holds a menu bar above the editor.
read -r host_width host_height < <(size_of "$host" | tr x ' ')
menu=$((host_height - 820))

# "black B of N" for a window's area on the screen, less the area of another window inside it.
black_in() {
    local area="$1" skip="${2:-}"
    read -r ax ay < <(place_of "$area")
    read -r aw ah < <(size_of "$area" | tr x ' ')
    if [[ -n "$skip" ]]; then
        read -r sx sy < <(place_of "$skip")
        read -r sw sh < <(size_of "$skip" | tr x ' ')
        "$screen_pixels" "$ax" "$ay" "$aw" "$ah" "$sx" "$sy" "$sw" "$sh"
    else
        "$screen_pixels" "$ax" "$ay" "$aw" "$ah"
    fi
}

xdotool windowsize "$host" 1100 $((760 + menu))
wait_for 30 is_size "$window" 1100x760 || fail "the editor is $(size_of "$window"), not 1100x760, in a host window of $(size_of "$host")"
is_size "$host" "1100x$((760 + menu))" || fail "jalv's window is $(size_of "$host"), not as small as the editor allows"
painted="$(black_in "$window")"
[[ "$painted" == "black 0 of "* ]] || fail "the editor at 1100 x 760 is not painted all over: $painted"
echo "at 1100 x 760 the editor fills jalv's window: $painted"

xdotool windowsize "$host" 1800 $((1150 + menu))
wait_for 30 is_size "$host" "1800x$((1150 + menu))" || fail "jalv's window did not grow: $(size_of "$host")"
wait_for 30 is_size "$window" 1600x1100 || fail "the editor is $(size_of "$window"), not 1600x1100"
margins="$(black_in "$host" "$window")"
[[ "$margins" == "black 0 of "* ]] || fail "unpainted area around the editor: $margins"
painted="$(black_in "$window")"
[[ "$painted" == "black 0 of "* ]] || fail "the editor at 1600 x 1100 is not painted all over: $painted"
echo "at 1800 x 1150 the editor stays 1600 x 1100 with nothing unpainted around it: $margins"
stop_jalv
