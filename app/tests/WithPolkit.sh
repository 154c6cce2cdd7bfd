#!/bin/bash
# Runs a command with a real polkitd on a private system bus that knows the given policy files and nothing
# else. The bus socket and the actions folder are the command's own, in a mount namespace of its own, so the
# machine's polkit and D-Bus are never touched; KESTROW_TEST_POLKIT=1 tells the command it runs here, and
# KESTROW_POLKITD_PID names that polkitd.
# Answers the command's exit status (77: this machine cannot run it).
# Usage: WithPolkit.sh [POLICY...] -- COMMAND [ARGUMENTS...]
set -u
policies=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do policies+=("$1"); shift; done
[ $# -ge 2 ] || { echo "usage: $0 [POLICY...] -- COMMAND [ARGUMENTS...]"; exit 2; }
shift
for tool in pkexec pkaction dbus-daemon unshare /usr/lib/polkit-1/polkitd; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
[ "$(id -u)" = 0 ] || { echo "skipped: needs root for its mount namespace"; exit 77; }
export KESTROW_POLICIES="${policies[*]}"
exec unshare -m bash -c '
set -u
work=$(mktemp -d)
mount -t tmpfs tmpfs /run/dbus 2>/dev/null || { mkdir -p /run/dbus && mount -t tmpfs tmpfs /run/dbus; }
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=/run/dbus/system_bus_socket</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/>
<allow receive_sender="*"/></policy></busconfig>
CONF
mkdir "$work/actions"
for policy in $KESTROW_POLICIES; do cp "$policy" "$work/actions/"; done
mount --bind "$work/actions" /usr/share/polkit-1/actions
dbus-daemon --config-file="$work/bus.conf" --nofork --print-pid >"$work/bus.pid" &
for _ in $(seq 100); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.05; done
/usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
polkitd=$!
trap "kill $polkitd \$(cat $work/bus.pid) 2>/dev/null; wait; rm -rf $work" EXIT
# polkitd answers once it has read the actions folder.
for _ in $(seq 100); do pkaction >/dev/null 2>&1 && break; sleep 0.05; done
pkaction >/dev/null 2>&1 || { echo "FAIL: polkitd does not answer: $(cat $work/polkitd.log)"; exit 1; }
KESTROW_TEST_POLKIT=1 KESTROW_POLKITD_PID=$polkitd "$@"
status=$?
exit $status
' bash "$@"
