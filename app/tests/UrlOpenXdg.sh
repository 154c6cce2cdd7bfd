#!/usr/bin/env bash
# An ftp:// link opened the way a browser or a file manager opens it: xdg-open finds kestrow.desktop as the
# handler of the scheme in temporary XDG folders and starts `kestrow URL`, which hands the URL to the running
# Kestrow. A folder link opens that folder of a pure-ftpd started here (a screenshot is saved); a file link
# queues its download, and the file arrives in the download folder with the server's checksum. A file link
# opened while Kestrow is not running starts it, and its transfer manager is shown in front of the windows
# that start opens (checked when a window manager, openbox, is at hand).
#   UrlOpenXdg.sh <kestrow> <screenshot folder>
# Skipped (exit 77) without Xvfb, xdg-utils or pure-ftpd, or when not root (pure-ftpd refuses logins then),
# except in CI (CI=true), where that fails.
set -u
program=$(realpath "$1")
shots=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

skip() {
    echo "skipped: $*" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
}
for tool in Xvfb xdg-open xdg-mime pure-ftpd pure-pw openssl import xwininfo; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing"
done
[ "$(id -u)" = 0 ] || skip "pure-ftpd logs nobody in unless it runs as root"

top=$(mktemp -d "${TMPDIR:-/tmp}/kestrow-xdg.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$top"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# Waits up to 40 s (a sanitizer build on a busy machine) for the command to succeed.
wait_for() {
    for _ in $(seq 1 400); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The server: one virtual user (uid nobody) chrooted into its folder, with a folder and a file of random bytes.
password=xdg-$RANDOM-pass
root=$top/ftp
mkdir -p "$root/sub"
head -c 700000 /dev/urandom >"$root/sub/file.bin"
chown -R 65534:65534 "$root"
chmod 0755 "$top"
echo "kestrow:$(openssl passwd -6 "$password"):65534:65534::$root/./::::::::::::" >"$top/users.passwd"
pure-pw mkdb "$top/users.pdb" -f "$top/users.passwd" || skip "pure-pw mkdb failed"
port=$(free_port)
passive=$(free_port)
pure-ftpd -S "127.0.0.1,$port" -l "puredb:$top/users.pdb" -E -A -H -p "$passive:$((passive + 5))" -P 127.0.0.1 \
    -f none >"$top/pure-ftpd.log" 2>&1 &
ftpd=$!
pids+=($ftpd)
wait_for bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null || skip "pure-ftpd did not start"

# A desktop of its own: the display, the home and XDG folders, and the program on the PATH by its name, as
# the installed kestrow.desktop calls it.
export HOME=$top/home XDG_CONFIG_HOME=$top/home/.config XDG_DATA_HOME=$top/home/.local/share \
    XDG_CACHE_HOME=$top/home/.cache XDG_RUNTIME_DIR=$top/run QT_QPA_PLATFORM=xcb \
    PATH=$top/bin:$PATH XDG_CURRENT_DESKTOP= DE= BROWSER=
mkdir -p "$HOME" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$top/bin" "$HOME/Downloads" &&
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
ln -s "$program" "$top/bin/kestrow"
cp "$source_dir/app/kestrow.desktop" "$XDG_DATA_HOME/applications/kestrow.desktop"
xdg-mime default kestrow.desktop x-scheme-handler/ftp
[ "$(xdg-mime query default x-scheme-handler/ftp)" = kestrow.desktop ] || fail "kestrow.desktop is not the handler"
# Xvfb picks a free number itself and writes it once it accepts connections: a number picked here could be
# taken by another test's server before this one's.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$top/display" >"$top/xvfb.log" 2>&1 &
pids+=($!)
wait_for test -s "$top/display" || skip "Xvfb did not start"
export DISPLAY=:$(head -n 1 "$top/display")
# A window manager decides what is in front; without one, the order of the windows is not checked.
stacking=false
if command -v openbox >/dev/null 2>&1 && command -v xprop >/dev/null 2>&1; then
    openbox >"$top/openbox.log" 2>&1 &
    pids+=($!)
    wait_for xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 && stacking=true
fi

kestrow >"$top/kestrow.log" 2>&1 &
first=$!
pids+=($first)
main_windows() { xwininfo -root -tree 2>/dev/null | grep -c '"Kestrow ('; }
shown() { [ "$(main_windows)" -ge 1 ]; }
wait_for shown || fail "Kestrow showed no main window: $(cat "$top/kestrow.log")"

# The folder: a window (or an idle pane) opens on /sub of that server, logged in with the link's account.
xdg-open "ftp://kestrow:$password@127.0.0.1:$port/sub/" || fail "xdg-open of the folder ended with $?"
# A session of the server that has changed into /sub: its process's folder, seen from outside the chroot.
in_sub() {
    local session
    for session in $(pgrep -P "$ftpd"); do
        [ "$(readlink "/proc/$session/cwd")" = "$root/sub" ] && return 0
    done
    return 1
}
wait_for in_sub || fail "no session of the server is in /sub"
sleep 1
mkdir -p "$shots"
import -window root "$shots/url-folder.png" || fail "no screenshot"

# The file: the transfer manager downloads it into the download folder.
xdg-open "ftp://kestrow:$password@127.0.0.1:$port/sub/file.bin" || fail "xdg-open of the file ended with $?"
want=$(sha256sum <"$root/sub/file.bin")
arrived() { [ -f "$HOME/Downloads/file.bin" ] && [ "$(sha256sum <"$HOME/Downloads/file.bin")" = "$want" ]; }
wait_for arrived || fail "file.bin did not arrive whole in $HOME/Downloads: $(ls -la "$HOME/Downloads")"
import -window root "$shots/url-file.png"

# Kestrow not running: the link starts it, and the transfer manager comes up in front of its main windows.
kill -TERM "$first"
wait "$first" 2>/dev/null
rm -f "$HOME/Downloads/file.bin"
xdg-open "ftp://kestrow:$password@127.0.0.1:$port/sub/file.bin" >"$top/cold.log" 2>&1 &
pids+=($!)
wait_for arrived || fail "a link given to a new start did not bring file.bin: $(cat "$top/cold.log")"
cold=$(pgrep -n -f "^kestrow ftp://kestrow:$password@127.0.0.1:$port/sub/file.bin")
[ -n "$cold" ] && pids+=($cold)
# In front of the main windows ("Kestrow (n)"): a tutorial popover of a first start may come above it.
front_is_transfers() {
    local transfers above=false id
    transfers=$(xwininfo -root -tree | awk '/"Transfers/ {print $1; exit}')
    [ -n "$transfers" ] || return 1
    for id in $(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*#//; s/,/ /g'); do
        if [ $((id)) = $((transfers)) ]; then
            above=true
        elif $above && xprop -id "$id" WM_NAME 2>/dev/null | grep -q '"Kestrow ('; then
            return 1
        fi
    done
    $above
}
if [ "$stacking" = true ]; then
    # The start's main windows come up as well, and the window manager activates them as they appear: the
    # manager must still be in front a moment after all of it.
    wait_for shown
    wait_for front_is_transfers
    sleep 1
    front_is_transfers || fail "the transfer manager is behind the windows of the start: $(xprop -root _NET_CLIENT_LIST_STACKING)"
fi
import -window root "$shots/url-file-new-start.png"

grep -q "$password" "$top/kestrow.log" && fail "the program printed the link's password"
if [ "$failures" -gt 0 ]; then
    echo "--- kestrow.log" >&2
    tail -30 "$top/kestrow.log" >&2
    exit 1
fi
echo "a folder link and a file link opened through xdg-open"
