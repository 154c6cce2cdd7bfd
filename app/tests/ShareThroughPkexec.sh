#!/bin/bash
# The sharing launcher started through pkexec as the program does for an ordinary user, against a real
# polkitd on a private system bus that knows our action (its policy with the build tree's launcher as its
# path; WithPolkit.sh). Root is always authorized: the administrator prompt an ordinary user sees is not
# shown here. Usage: ShareThroughPkexec.sh LAUNCHER POLICY
set -u
launcher=$1
policy=$2
for tool in curl python3; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
[ "$(id -u)" = 0 ] || { echo "skipped: needs root for its mount namespace"; exit 77; }
shared=$(mktemp -d /tmp/kestrow-pkexec-XXXXXX)
policies=$(mktemp -d /tmp/kestrow-policy-XXXXXX)
trap 'rm -rf "$shared" "$policies"' EXIT
chown kestrowtest: "$shared" 2>/dev/null || { echo "skipped: no test account"; exit 77; }
echo hello >"$shared/hello.txt"
sed "s|<annotate key=\"org.freedesktop.policykit.exec.path\">[^<]*<|<annotate key=\"org.freedesktop.policykit.exec.path\">$launcher<|" \
    "$policy" >"$policies/org.kestrow.share.policy"
export shared launcher
"$(dirname "$0")/WithPolkit.sh" "$policies/org.kestrow.share.policy" -- bash -c '
set -u
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap "rm -rf $work" EXIT
action=$(pkaction --action-id org.kestrow.share --verbose 2>&1)
echo "$action"
for default in implicit\ any implicit\ inactive implicit\ active; do
    grep -q "$default: *auth_admin_keep" <<<"$action" || fail "$default is not auth_admin_keep"
done
grep -q "org.freedesktop.policykit.exec.path -> $launcher" <<<"$action" || fail "the action does not name the launcher"

port=$(python3 -c "import socket; s=socket.socket(); s.bind((\"\", 0)); print(s.getsockname()[1])")
exec 3> >(exec pkexec "$launcher" >"$work/out" 2>"$work/err")
launched=$!
printf "/x/pure-ftpd\0-S%s\0-E\0-vhost\0-lpuredb:/x\0-2%s\0-3127.0.0.1\0-7ann\0-8pw\0\0" "$port" "$shared" >&3
for _ in $(seq 200); do grep -q listening "$work/out" 2>/dev/null && break; sleep 0.05; done
grep -q "listening $port" "$work/out" || fail "no server through pkexec: $(cat "$work/err")"
curl -sS "ftp://t_%5BQ%29ann:t_%5BQ%29pw@127.0.0.1:$port/" | grep -q hello.txt || fail "the marked login was refused"
# Closing the launcher'"'"'s input is how a user'"'"'s Kestrow stops it.
exec 3>&-
for _ in $(seq 100); do curl -s "ftp://127.0.0.1:$port/" >/dev/null 2>&1 || break; sleep 0.05; done
curl -s "ftp://127.0.0.1:$port/" >/dev/null 2>&1 && fail "the server still answers after its input closed"
# The launcher ends only once pure-ftpd, pure-authd and every session have been reaped.
for _ in $(seq 100); do kill -0 $launched 2>/dev/null || break; sleep 0.05; done
kill -0 $launched 2>/dev/null && fail "the launcher outlived its input"
echo "PASS: started through pkexec under org.kestrow.share, stopped by closing its input"
'
