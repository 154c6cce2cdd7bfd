#!/usr/bin/env bash
# One Kestrow per user, with real processes on the offscreen platform in a temporary XDG_RUNTIME_DIR:
# a second start hands its arguments to the first and ends; a client of another user is refused; a socket
# left by a killed instance does not stop the next start; of two simultaneous starts one stays; a start
# without XDG_RUNTIME_DIR (or with another one) hands over to the instance all the same, also on a fresh home.
#   SingleInstance.sh <kestrow>
set -u
program=$1

top=$(mktemp -d "${TMPDIR:-/tmp}/kestrow-single.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill -9 "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$top"
}
trap cleanup EXIT

export HOME=$top/home XDG_CONFIG_HOME=$top/home/.config XDG_DATA_HOME=$top/home/.local/share \
    XDG_CACHE_HOME=$top/home/.cache XDG_RUNTIME_DIR=$top/run QT_QPA_PLATFORM=offscreen \
    QT_LOGGING_RULES="kestrow.events.debug=true"
mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
socket=$XDG_RUNTIME_DIR/kestrow/events
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Starts an instance in the background; its output goes to $top/<name>.log. Sets $started.
start() {
    "$program" >"$top/$1.log" 2>&1 &
    started=$!
    pids+=("$started")
}

# Waits (up to 30 s: a sanitizer build starts slowly on a busy machine) until the log holds the text.
wait_log() {
    for _ in $(seq 1 300); do
        grep -q -- "$2" "$top/$1.log" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# Waits until the process just started holds the lock (it listens right after), so that the next start is
# second. Read from /proc/locks: trying the lock here could make a start at that moment think it is second.
wait_instance() {
    local lock=${1:-$XDG_RUNTIME_DIR/kestrow/events.lock}
    for _ in $(seq 1 300); do
        [ -e "$lock" ] && grep -qE "FLOCK +ADVISORY +WRITE +$started +[0-9a-f]+:[0-9a-f]+:$(stat -c %i "$lock") " \
            /proc/locks && return 0
        sleep 0.1
    done
    return 1
}

# Runs a second start; sets $rc, $ms (its run time) and $err (its standard error).
second() {
    local begin end
    begin=$(date +%s%N)
    err=$(timeout 20 "$program" "$@" 2>&1 >/dev/null)
    rc=$?
    end=$(date +%s%N)
    ms=$(((end - begin) / 1000000))

}

# --version starts nothing and leaves the socket alone.
out=$(XDG_RUNTIME_DIR=$top/run-version "$program" --version)
[ "$?" = 0 ] && [[ "$out" == "Kestrow "* ]] || fail "--version printed '$out'"
[ -e "$top/run-version" ] && fail "--version made a runtime folder"

start first
first=$started
wait_instance || fail "the first start did not become the instance: $(cat "$top/first.log")"
# The first instance serves once its first window is open: a start without arguments is then answered.
second
[ "$rc" = 0 ] || fail "a second start without arguments ended with $rc: $err"
wait_log first "'aevt'/'rapp' from process" || fail "the first instance did not receive the reopen event"
wait_log first "Reopen: the front window came forward" || fail "the front window did not come forward"
# Timed: the best of three, so that one slow turn of a busy machine does not count. A sanitizer build on a
# loaded machine needs most of a second just to load, so the hand-over is measured beyond what --version takes.
best=999999
start_cost=999999
for _ in 1 2 3; do
    second --version
    [ "$ms" -lt "$start_cost" ] && start_cost=$ms
    second
    [ "$rc" = 0 ] || fail "a timed second start ended with $rc: $err"
    [ "$ms" -lt "$best" ] && best=$ms
done
echo "second start without arguments: exit 0 after $best ms; --version takes $start_cost ms (best of three)"
[ "$((best - start_cost))" -lt 1000 ] || fail "the second start took $best ms"
[ "$(stat -c %a "$XDG_RUNTIME_DIR/kestrow")" = 700 ] || fail "the socket folder is not private"

# A URL is handed over and taken (the window it opens finds no server on port 1, which is no matter here).
second ftp://127.0.0.1:1/pub/
echo "second start with a URL: exit $rc, '$err'"
[ "$rc" = 0 ] || fail "a URL ended with $rc: $err"
wait_log first "'GURL'/'GURL' from process" || fail "the first instance did not receive the URL"
# The user and password an address carries stay out of what either start prints.
second ftp://bob:pw-s3cret@127.0.0.1:1/pub/
[ "$rc" = 0 ] || fail "a URL with a password: $rc $err"
[[ "$err" != *s3cret* && "$err" != *bob* ]] || fail "the second start printed the user information: $err"
sleep 1
! grep -q -e s3cret -e bob "$top/first.log" || fail "the instance printed the user information: $(cat "$top/first.log")"
second http://bob:pw-s3cret@127.0.0.1/pub/
[ "$rc" = 1 ] && [[ "$err" == *"http://127.0.0.1/pub/: no such file"* ]] || fail "another scheme: $rc $err"
[[ "$err" != *s3cret* && "$err" != *bob* ]] || fail "the second start printed the user information: $err"
touch "$top/file.txt"
second "$top/file.txt"
[ "$rc" = 1 ] && [[ "$err" == *"does not handle $top/file.txt"* ]] || fail "an open-documents event: $rc $err"
wait_log first "'aevt'/'odoc' from process" || fail "the first instance did not receive the document"
second "$top/missing"
[ "$rc" = 1 ] && [[ "$err" == *"no such file"* ]] || fail "a missing file: $rc $err"

# A client of another user reaches the socket only through folders opened for this test, and is refused.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null 2>&1 && id kestrowtest >/dev/null 2>&1; then
    chmod 0711 "$top" "$XDG_RUNTIME_DIR" "$XDG_RUNTIME_DIR/kestrow" && chmod 0777 "$socket"
    out=$(timeout 20 setpriv --reuid=kestrowtest --regid=kestrowtest --clear-groups "$program" 2>&1)
    rc=$?
    echo "a client of user kestrowtest: exit $rc, '$out'"
    [ "$rc" = 1 ] || fail "a client of another user ended with $rc: $out"
    wait_log first "Refused an event connection of user $(id -u kestrowtest)" ||
        fail "the instance did not refuse the other user"
    chmod 0700 "$top" "$XDG_RUNTIME_DIR" "$XDG_RUNTIME_DIR/kestrow"
elif [ "${CI:-}" = true ]; then
    fail "the other-user case needs root, setpriv and the account kestrowtest"
else
    echo "not root, or setpriv or the account kestrowtest is missing: the other-user case is skipped"
fi

# A killed instance leaves its socket file behind; the next start replaces it.
kill -9 "$first"
wait "$first" 2>/dev/null
[ -S "$socket" ] || fail "the killed instance left no socket to test with"
start next
wait_instance || fail "the start after a killed instance did not become the instance: $(cat "$top/next.log")"
second
[ "$rc" = 0 ] || fail "after a killed instance a second start ended with $rc: $err"
wait_log next "'aevt'/'rapp' from process" || fail "the start after a killed instance does not serve"
# A stopped instance answers nothing: a start with several arguments waits its limit once, not per argument.
kill -STOP "$started"
second "$top/file.txt" "$top/file.txt" "$top/file.txt"
kill -CONT "$started"
echo "a stopped instance and three arguments: exit $rc after $ms ms, '$err'"
[ "$rc" = 1 ] && [ "$ms" -lt 15000 ] || fail "a start handing three arguments to a stopped instance: $rc after $ms ms"
kill "$started"
wait "$started" 2>/dev/null

# Two starts at the same moment: one stays the instance, the other hands over and ends with 0.
start one
a=$started
start two
b=$started
ended=""
for _ in $(seq 1 300); do
    if ! kill -0 "$a" 2>/dev/null; then
        ended=$a
        break
    fi
    if ! kill -0 "$b" 2>/dev/null; then
        ended=$b
        break
    fi
    sleep 0.1
done
if [ -z "$ended" ]; then
    fail "both simultaneous starts kept running"
else
    wait "$ended"
    rc=$?
    [ "$rc" = 0 ] || fail "the start that handed over ended with $rc"
    stayed=$([ "$ended" = "$a" ] && echo "$b" || echo "$a")
    sleep 0.5
    kill -0 "$stayed" 2>/dev/null || fail "no instance stayed"
    second
    [ "$rc" = 0 ] || fail "the remaining instance did not answer: $rc $err"
fi

# Starts of one user in other environments meet the same instance: a start from cron, su or a remote login
# has no XDG_RUNTIME_DIR, or another one, and often another TMPDIR. Whichever start came first, the second
# hands over, so that only one writes the address book and the settings.
for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
done
pids=()
mkdir -m 0700 "$top/tmp-a" "$top/tmp-b" "$top/run-b"
for order in "with XDG_RUNTIME_DIR first" "without XDG_RUNTIME_DIR first"; do
    if [ "$order" = "with XDG_RUNTIME_DIR first" ]; then
        first_env=(env TMPDIR="$top/tmp-a")
        first_lock=$XDG_RUNTIME_DIR/kestrow/events.lock
        second_env=(env -u XDG_RUNTIME_DIR TMPDIR="$top/tmp-b")
    else
        first_env=(env -u XDG_RUNTIME_DIR TMPDIR="$top/tmp-a")
        first_lock=$top/tmp-a/kestrow-$(id -u)/events.lock
        second_env=(env XDG_RUNTIME_DIR="$top/run-b" TMPDIR="$top/tmp-b")
    fi
    "${first_env[@]}" "$program" >"$top/env-first.log" 2>&1 &
    started=$!
    pids+=("$started")
    wait_instance "$first_lock" || fail "$order: the first start did not become the instance"
    begin=$(date +%s%N)
    err=$("${second_env[@]}" timeout 20 "$program" 2>&1 >/dev/null)
    rc=$?
    ms=$((($(date +%s%N) - begin) / 1000000))
    echo "$order: the second start ended with $rc after $ms ms"
    [ "$rc" = 0 ] || fail "$order: the second start ended with $rc: $err"
    wait_log env-first "'aevt'/'rapp' from process" ||
        fail "$order: the instance did not receive the second start's event: $(cat "$top/env-first.log")"
    kill "$started"
    wait "$started" 2>/dev/null
    pids=()
done

# A first start on a fresh home, whose data folder does not exist yet, takes the instance lock all the same:
# a start without XDG_RUNTIME_DIR then hands over to it instead of running beside it.
fresh=$top/fresh-home
mkdir -m 0700 "$fresh" "$top/run-fresh"
fresh_env=(env HOME="$fresh" XDG_CONFIG_HOME="$fresh/.config" XDG_DATA_HOME="$fresh/.local/share"
    XDG_CACHE_HOME="$fresh/.cache")
"${fresh_env[@]}" XDG_RUNTIME_DIR="$top/run-fresh" TMPDIR="$top/tmp-a" "$program" >"$top/fresh-first.log" 2>&1 &
started=$!
pids+=("$started")
wait_instance "$top/run-fresh/kestrow/events.lock" || fail "on a fresh home the first start did not become the instance"
wait_instance "$fresh/.local/share/Kestrow/instance.lock" ||
    fail "on a fresh home the first start did not take the instance lock: $(cat "$top/fresh-first.log")"
[ "$(stat -c %a "$fresh/.local/share/Kestrow" 2>/dev/null)" = 700 ] || fail "the data folder made at start is not private"
err=$("${fresh_env[@]}" env -u XDG_RUNTIME_DIR TMPDIR="$top/tmp-b" timeout 20 "$program" 2>&1 >/dev/null)
rc=$?
echo "a fresh home, the second start without XDG_RUNTIME_DIR ended with $rc"
[ "$rc" = 0 ] || fail "on a fresh home the second start without XDG_RUNTIME_DIR ended with $rc: $err"
wait_log fresh-first "'aevt'/'rapp' from process" || fail "on a fresh home the instance did not receive the second start"
kill "$started"
wait "$started" 2>/dev/null
pids=()

[ "$failures" = 0 ] && echo "all single-instance cases held"
[ "$failures" = 0 ]
