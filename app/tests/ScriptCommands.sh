#!/usr/bin/env bash
# The script commands end to end: the real kestrow-droplet, kestrow-script and Kestrow (offscreen, a
# temporary home, an address book holding a bookmark and a droplet key for it) against two pure-ftpd servers
# started here, one of which takes FTP over TLS only.
#   ScriptCommands.sh <bin folder holding kestrow, kestrow-script and kestrow-droplet> <kestrow_test_bookmark>
#                     <kestrow_test_resume_row> <kestrow_test_quitting_instance>
set -u
bin=$1
bookmark=$2
resume_row=$3
quitting=$4
[ "$(id -u)" = 0 ] && command -v pure-ftpd >/dev/null || { echo "SKIP: needs root and pure-ftpd"; exit 77; }

top=$(mktemp -d "${TMPDIR:-/tmp}/kestrow-script.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    pkill_kestrow
    rm -rf "$top"
}
# The Kestrow the droplet started is its child, not ours: found by the instance lock's holder.
pkill_kestrow() {
    local lock=$XDG_RUNTIME_DIR/kestrow/events.lock pid
    [ -e "$lock" ] || return 0
    pid=$(awk -v ino=":$(stat -c %i "$lock") " '$0 ~ ino && /FLOCK/ {print $5}' /proc/locks | head -1)
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    for _ in $(seq 1 100); do [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
}
trap cleanup EXIT

export HOME=$top/home XDG_CONFIG_HOME=$top/home/.config XDG_DATA_HOME=$top/home/.local/share \
    XDG_CACHE_HOME=$top/home/.cache XDG_RUNTIME_DIR=$top/run QT_QPA_PLATFORM=offscreen \
    SSL_CERT_FILE=$top/cert.pem
mkdir -p "$HOME/Downloads" "$top/in" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
root=$top/root
mkdir -p "$root/up" "$root/tls" "$root/book" "$root/drop" "$root/odd"
head -c 400000 /dev/urandom >"$root/dl.bin"
cp "$root/dl.bin" "$root/drop/dl.bin"
chown -R 65534:65534 "$root"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$top/key.pem" -out "$top/cert.pem" -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -addext basicConstraints=CA:FALSE 2>/dev/null
echo "kestrow:$(openssl passwd -6 secret):65534:65534::$root/./::::::::::::" >"$top/users.passwd"
pure-pw mkdb "$top/users.pdb" -f "$top/users.passwd"
serve() { # port, TLS level (1 allowed, 2 required)
    pure-ftpd -S "127.0.0.1,$1" -l "puredb:$top/users.pdb" -E -A -p 31000:31999 -P 127.0.0.1 -Y "$2" \
        -2 "$top/cert.pem,$top/key.pem" -f none >"$top/ftpd-$1.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 1 50); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done
    fail "pure-ftpd on $1 did not start"
}
plain=$(free_port); serve "$plain" 1
tls=$(free_port); serve "$tls" 2
for n in 1 2 3; do head -c $((n * 100000)) /dev/urandom >"$top/f$n.bin"; done

# Waits (up to 60 s, a sanitizer build is slow) until the file exists with the bytes of the original.
arrived() {
    for _ in $(seq 1 600); do
        [ -f "$1" ] && cmp -s "$1" "$2" && return 0
        sleep 0.1
    done
    return 1
}

"$bookmark" B "127.0.0.1:$plain" kestrow secret /drop DROPKEY01# >"$top/bookmark.log" 2>&1 ||
    fail "the bookmark could not be made: $(cat "$top/bookmark.log")"

# No Kestrow runs: the droplet named by its key starts it and its upload arrives in the droplet's folder.
"$bin/kestrow-droplet" upload --index "DROPKEY01# dropped" "$top/f1.bin" >"$top/droplet-index.log" 2>&1 ||
    fail "the droplet ended with $?: $(cat "$top/droplet-index.log")"
arrived "$root/drop/f1.bin" "$top/f1.bin" || fail "f1 not uploaded by the droplet by its key"
pkill_kestrow

# A droplet that meets a Kestrow going away without an answer hands its items to a Kestrow it starts.
mkdir -p "$top/quit" && mkfifo "$top/quit/ready"
"$quitting" >"$top/quit/ready" 2>"$top/quit/log" &
pids+=($!)
read -r -t 30 line <"$top/quit/ready"
[ "${line:-}" = ready ] || fail "the quitting stand-in did not start: $(cat "$top/quit/log")"
"$bin/kestrow-droplet" upload --host "ftp://kestrow:secret@127.0.0.1:$plain/up/" "$top/f3.bin" \
    >"$top/droplet-quit.log" 2>&1 || fail "the droplet ended with $?: $(cat "$top/droplet-quit.log")"
arrived "$root/up/f3.bin" "$top/f3.bin" || fail "f3 not uploaded past a Kestrow going away"
pkill_kestrow

# The same by URL, again with no Kestrow running.
"$bin/kestrow-droplet" upload --host "ftp://kestrow:secret@127.0.0.1:$plain/up/" "$top/f1.bin" "$top/f2.bin" \
    >"$top/droplet.log" 2>&1 || fail "the droplet ended with $?: $(cat "$top/droplet.log")"
arrived "$root/up/f1.bin" "$top/f1.bin" || fail "f1 not uploaded by the droplet"
arrived "$root/up/f2.bin" "$top/f2.bin" || fail "f2 not uploaded by the droplet"

# An upload to the bookmark, into another folder than its own.
"$bin/kestrow-script" upload --bookmark B --folder /book "$top/f1.bin" "$top/f2.bin" || fail "bookmark upload ended with $?"
arrived "$root/book/f1.bin" "$top/f1.bin" || fail "f1 not uploaded to the bookmark"
arrived "$root/book/f2.bin" "$top/f2.bin" || fail "f2 not uploaded to the bookmark"

# An item whose name is no UTF-8, given relative to the script's folder, arrives under its own bytes.
odd=$(printf 'b\xe9 d.bin')
cp "$top/f3.bin" "$top/$odd"
(cd "$top" && "$bin/kestrow-script" upload --bookmark B --folder /odd "$odd") || fail "odd name upload ended with $?"
arrived "$root/odd/$odd" "$top/f3.bin" || fail "an item whose name is no UTF-8 not uploaded"

out=$("$bin/kestrow-script" browse --bookmark B --folder /book 2>&1) || fail "browsing the bookmark ended with $?: $out"
out=$("$bin/kestrow-script" browse --bookmark "No such server" 2>&1) && fail "browsing an unknown bookmark succeeded"
[ "$out" = "There is no such a session" ] || fail "browsing an unknown bookmark said '$out'"

out=$("$bin/kestrow-script" version 2>&1)
[ "$out" = "2.0" ] || fail "version answered '$out'"

out=$("$bin/kestrow-script" upload --bookmark "No such server" "$top/f1.bin" 2>&1) && fail "an unknown bookmark succeeded"
[ "$out" = "There is no such an addressbook session" ] || fail "an unknown bookmark said '$out'"

# Download into a given folder, and without one into the default download folder.
"$bin/kestrow-script" download --bookmark B --folder "$top/in" dl.bin || fail "download ended with $?"
arrived "$top/in/dl.bin" "$root/dl.bin" || fail "dl.bin not downloaded into the given folder"
"$bin/kestrow-script" download --host "ftp://kestrow:secret@127.0.0.1:$plain/" dl.bin || fail "download ended with $?"
arrived "$HOME/Downloads/dl.bin" "$root/dl.bin" || fail "dl.bin not downloaded into the default folder"

# The argument form with "SSLp" to a server that takes nothing but TLS: passive FTP over TLS.
"$bin/kestrow-script" upload SSLp "ftp://127.0.0.1:$tls" kestrow secret /tls "$top/f3.bin" ||
    fail "the argument form ended with $?"
arrived "$root/tls/f3.bin" "$top/f3.bin" || fail "f3 not uploaded over TLS"

# Files given to a second start: an Internet Location file is taken, a file that is none is refused.
printf '[Desktop Entry]\nType=Link\nName=Up\nURL=ftp://kestrow:secret@127.0.0.1:%s/up/\n' "$plain" >"$top/up.desktop"
"$bin/kestrow" "$top/up.desktop" >"$top/open.log" 2>&1 || fail "the link was refused: $(cat "$top/open.log")"
"$bin/kestrow" "$top/f1.bin" >"$top/open.log" 2>&1 && fail "a file with no address was taken"
# A half-done download's target reconnects to resume it.
head -c 100000 "$root/dl.bin" >"$top/in/half.bin"
"$resume_row" "$top/in/half.bin" "127.0.0.1:$plain" kestrow secret / dl.bin 400000 >"$top/row.log" 2>&1 ||
    fail "the resume row could not be made: $(cat "$top/row.log")"
"$bin/kestrow" "$top/in/half.bin" >"$top/open.log" 2>&1 || fail "the resume file was refused: $(cat "$top/open.log")"

[ "$failures" = 0 ] && echo "script commands: all passed"
exit $((failures > 0))
