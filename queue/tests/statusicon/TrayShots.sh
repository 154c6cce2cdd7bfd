#!/bin/bash
# The status icon in a real tray: a private X display (Xvfb) with the small tray host trayer at its top right,
# and the queue's tray tests run on it. Screenshots of the item in its states and of its popover go to the
# folder given.
#   TrayShots.sh QUEUE_UI_TESTS [SHOTS_FOLDER]      status 77 (skipped) when Xvfb or trayer is missing
set -u
command -v Xvfb >/dev/null && command -v trayer >/dev/null && command -v xwininfo >/dev/null ||
    { echo "Xvfb, trayer or xwininfo is missing: nothing to show the item in"; exit 77; }
# The script calls itself on a display of its own.
if [ "${1:-}" != --inner ]; then
    exec "$(cd "$(dirname "$0")/../../.." && pwd)/testenv/OnVirtualDisplay.sh" 800x600 "$0" --inner "$@"
fi
program=$2
shots=${3:-}
dir=$(mktemp -d "${TMPDIR:-/tmp}/trayshots.XXXXXX")
tpid=
finish() {
    [ -n "$tpid" ] && kill "$tpid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$dir"
}
trap finish EXIT
trayer_command="trayer --edge top --align right --widthtype request --height 26 --transparent false --tint 0x505050"
$trayer_command >"$dir/trayer.log" 2>&1 &
tpid=$!
# The tray is there once trayer's panel window is.
for _ in $(seq 50); do
    xwininfo -root -children 2>/dev/null | grep -q '"panel": ("panel" "trayer")' && break
    sleep 0.1
done
# Without the tray the tests would skip themselves and the run would pass having shown nothing.
xwininfo -root -children 2>/dev/null | grep -q '"panel": ("panel" "trayer")' ||
    { echo "trayer did not start: nothing to show the item in"; exit 77; }
# A test stops this tray host and starts its own with the same command.
QT_QPA_PLATFORM=xcb KESTROW_SHOTS=$shots KESTROW_TRAYER_PID=$tpid \
    KESTROW_TRAYER_COMMAND="$trayer_command" "$program" --gtest_filter='StatusIconTray.*'
