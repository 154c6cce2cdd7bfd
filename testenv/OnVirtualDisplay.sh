#!/usr/bin/env bash
# Runs a command on a virtual X display of its own, and ends the display with it.
#   OnVirtualDisplay.sh WIDTHxHEIGHT command [argument...]
# Xvfb picks the display's number itself: it takes the first number whose socket it can bind and writes it
# once it accepts connections. (xvfb-run -a picks a number by looking for its lock file first; two tests
# starting together could pick the same one, and one of them then ran on a display that was not its own, or
# on none.) Status 77 (skipped) without Xvfb, except in CI (CI=true), where that is a failure; otherwise the
# command's status.
set -u
size=$1
shift
if ! command -v Xvfb >/dev/null 2>&1; then
    if [ "${CI:-}" = true ]; then
        echo "Xvfb is missing (package xvfb)" >&2
        exit 1
    fi
    echo "Xvfb is missing: skipped"
    exit 77
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/virtual-display.XXXXXX")
xpid=
child=
finish() {
    [ -n "$child" ] && kill "$child" 2>/dev/null
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$dir"
}
trap finish EXIT
# A timeout's TERM ends the command and the display too, not only this script.
trap 'exit 143' TERM INT
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xpid=$!
for _ in $(seq 300); do
    [ -s "$dir/display" ] && break
    kill -0 "$xpid" 2>/dev/null || break
    sleep 0.1
done
number=$(head -n 1 "$dir/display" 2>/dev/null)
if [ -z "$number" ] || ! kill -0 "$xpid" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi
env -u XAUTHORITY DISPLAY=":$number" "$@" &
child=$!
wait "$child"
status=$?
child=
exit "$status"
