#!/usr/bin/env bash
# Runs the X11 test program on a virtual X display, with the second program it lists.
#   UnderXvfb.sh <test program> <second program>
# Without xvfb-run the test is skipped (exit 77), except in CI (CI=true), where it fails.
set -u
if ! command -v xvfb-run >/dev/null 2>&1; then
    if [ "${CI:-}" = true ]; then
        echo "xvfb-run is missing (package xvfb)" >&2
        exit 1
    fi
    echo "xvfb-run is missing: skipped"
    exit 77
fi
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(cd "$(dirname "$0")/../.." && pwd)/testenv/lsan.supp}
KESTROW_X11_HELPER=$2 QT_QPA_PLATFORM=xcb timeout 100 xvfb-run -a -s "-screen 0 1024x768x24" "$1"
