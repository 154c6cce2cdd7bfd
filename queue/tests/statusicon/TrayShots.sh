#!/bin/bash
# The status icon in a real tray: a private X display (Xvfb) with the small tray host trayer at its top right,
# and the queue's tray tests run on it. Screenshots of the item in its states and of its popover go to the
# folder given.
#   TrayShots.sh QUEUE_UI_TESTS [SHOTS_FOLDER]      status 77 (skipped) when Xvfb or trayer is missing
set -u
program=$1
shots=${2:-}
command -v Xvfb >/dev/null && command -v trayer >/dev/null && command -v xwininfo >/dev/null ||
    { echo "Xvfb, trayer or xwininfo is missing: nothing to show the item in"; exit 77; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/trayshots.XXXXXX")
xpid=
tpid=
finish() {
    [ -n "$tpid" ] && kill "$tpid" 2>/dev/null
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$dir"
}
trap finish EXIT
# A free display, chosen by Xvfb itself: it takes a number's lock or moves on, and writes the number it took
# once it accepts connections. (Picking a number here and waiting for its socket could find another test's
# server there, and put the tray host on that test's screen.)
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xpid=$!
for _ in $(seq 100); do [ -s "$dir/display" ] && break; kill -0 "$xpid" 2>/dev/null || break; sleep 0.1; done
number=$(head -n 1 "$dir/display" 2>/dev/null)
[ -n "$number" ] && kill -0 "$xpid" 2>/dev/null || { echo "no X display could be started"; exit 77; }
display=":$number"
trayer_command="trayer --edge top --align right --widthtype request --height 26 --transparent false --tint 0x505050"
DISPLAY=$display $trayer_command >"$dir/trayer.log" 2>&1 &
tpid=$!
# The tray is there once trayer's panel window is.
for _ in $(seq 50); do
    DISPLAY=$display xwininfo -root -children 2>/dev/null | grep -q '"panel": ("panel" "trayer")' && break
    sleep 0.1
done
# Without the tray the tests would skip themselves and the run would pass having shown nothing.
DISPLAY=$display xwininfo -root -children 2>/dev/null | grep -q '"panel": ("panel" "trayer")' ||
    { echo "trayer did not start: nothing to show the item in"; exit 77; }
# A test stops this tray host and starts its own with the same command.
DISPLAY=$display QT_QPA_PLATFORM=xcb KESTROW_SHOTS=$shots KESTROW_TRAYER_PID=$tpid \
    KESTROW_TRAYER_COMMAND="$trayer_command" "$program" --gtest_filter='StatusIconTray.*'
