#!/usr/bin/env bash
# Starts the built program on a virtual X display with a home of its own, waits until its main window is
# mapped, saves a screenshot of the screen and ends it. Fails when no window appears.
#   ProgramUnderXvfb.sh <kestrow> <screenshot folder>
# Without xvfb-run the test is skipped (exit 77), except in CI (CI=true), where it fails.
set -u

# Runs on the virtual display.
inner() {
    local program=$1 shot=$2 pid found=0
    QT_QPA_PLATFORM=xcb "$program" >"$HOME/program.log" 2>&1 &
    pid=$!
    # Up to 30 s: a sanitizer build starts slowly on a busy machine.
    for _ in $(seq 1 300); do
        if xwininfo -name "Kestrow (1)" 2>/dev/null | grep -q "Map State: IsViewable"; then
            found=1
            break
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ "$found" = 1 ]; then
        # Lets the window paint before the picture is taken.
        sleep 1
        import -window root "$shot" || found=0
        xwininfo -name "Kestrow (1)" | grep -E "Width|Height"
    else
        echo "no main window appeared" >&2
        cat "$HOME/program.log" >&2
    fi
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    [ "$found" = 1 ]
}
# The script calls itself on the virtual display: a function would not pass through xvfb-run's shell.
if [ "${1:-}" = --inner ]; then
    inner "$2" "$3"
    exit
fi
program=$1
shots=$2

for tool in xvfb-run xwininfo import; do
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
    XDG_RUNTIME_DIR=$home timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" \
    "$0" --inner "$program" "$shots/kestrow-xvfb.png"
status=$?
[ "$status" = 0 ] && echo "screenshot: $shots/kestrow-xvfb.png"
exit "$status"
