#!/usr/bin/env bash
# Runs the X11 test program on a virtual X display, with the second program it lists.
#   UnderXvfb.sh <test program> <second program>
# Without Xvfb the test is skipped (exit 77), except in CI (CI=true), where it fails.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/testenv/lsan.supp}
KESTROW_X11_HELPER=$2 QT_QPA_PLATFORM=xcb timeout 100 "$top/testenv/OnVirtualDisplay.sh" 1024x768 "$1"
