#!/usr/bin/env bash
# Starts the built program on a virtual X display with a home of its own: the first start shows two main
# windows (a screenshot of the screen is saved), SIGTERM quits it and stores the window count, and the next
# start opens that many again.
#   ProgramUnderXvfb.sh <kestrow> <screenshot folder>
# Without Xvfb the test is skipped (exit 77), except in CI (CI=true), where it fails.
set -u

# The number of viewable main windows on the display.
main_windows() {
    local id count=0
    for id in $(xwininfo -root -tree 2>/dev/null | grep '"Kestrow (' | awk '{print $1}'); do
        xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" && count=$((count + 1))
    done
    echo "$count"
}

# Starts the program and waits (up to 30 s: a sanitizer build starts slowly on a busy machine) until it shows
# the given number of main windows; its id is in $pid.
start_and_wait() {
    local program=$1 want=$2
    QT_QPA_PLATFORM=xcb "$program" >>"$HOME/program.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 300); do
        [ "$(main_windows)" = "$want" ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "expected $want main windows, saw $(main_windows)" >&2
    cat "$HOME/program.log" >&2
    return 1
}

# SIGTERM is a quit request: the program ends by itself, storing its window count.
quit_with_term() {
    kill -TERM "$pid"
    for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "SIGTERM did not end the program" >&2
        kill -KILL "$pid"
        return 1
    fi
    wait "$pid"
}

# Runs on the virtual display.
inner() {
    local program=$1 shot=$2 pid status
    local defaults=$HOME/.config/Kestrow/Kestrow.plist
    # The very first start shows two main windows.
    start_and_wait "$program" 2 || return 1
    # Lets the windows paint before the picture is taken.
    sleep 1
    import -window root "$shot" || return 1
    quit_with_term || { echo "no clean exit after SIGTERM" >&2; tail -20 "$HOME/program.log" >&2; return 1; }
    grep -A1 "<key>OpenedWindows</key>" "$defaults" | grep -q "<integer>2</integer>" ||
        { echo "OpenedWindows 2 not stored" >&2; cat "$defaults" >&2; return 1; }
    # The next start opens as many as were open at the quit (a start after the first would otherwise open one).
    start_and_wait "$program" 2 || return 1
    quit_with_term
}
# The script calls itself on the virtual display: a function would not pass to the display's command.
if [ "${1:-}" = --inner ]; then
    inner "$2" "$3"
    exit
fi
program=$1
shots=$2
# The program now ends by itself, so a sanitizer build checks for leaks at its exit: the system libraries'
# own are not ours.
top=$(cd "$(dirname "$0")/../.." && pwd)
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/testenv/lsan.supp}

for tool in Xvfb xwininfo import; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        if [ "${CI:-}" = true ]; then
            echo "$tool is missing (packages xvfb, x11-utils, imagemagick)" >&2
            exit 1
        fi
        echo "$tool is missing: skipped"
        exit 77
    fi
done

home=$(mktemp -d "${TMPDIR:-/tmp}/kestrow-xvfb.XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$shots"


HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
    XDG_RUNTIME_DIR=$home timeout 120 "$top/testenv/OnVirtualDisplay.sh" 1280x800 \
    "$0" --inner "$program" "$shots/kestrow-xvfb.png"
status=$?
[ "$status" = 0 ] && echo "screenshot: $shots/kestrow-xvfb.png"
exit "$status"
