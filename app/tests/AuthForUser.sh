#!/bin/bash
# The program's two polkit actions as polkit reads them, and the right to see a stored password asked by a
# process of the test account, against a real polkitd (WithPolkit.sh): refused without a system bus, while
# polkit does not know the right and when polkitd does not answer (the log says why); with the policy,
# refused when no authentication agent can ask the user or the answer is wrong, granted once pkttyagent
# answers with the account's own password.
# The desktop's graphical agent is not part of this: there is no desktop session here.
# Usage: AuthForUser.sh HELPER POLICY   (HELPER: kestrow_test_authorized)
set -u
helper=$1
policy=$2
here=$(dirname "$0")
fail() { echo "FAIL: $*"; exit 1; }
for tool in setpriv pkttyagent python3 /usr/lib/polkit-1/polkit-agent-helper-1; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
[ -r "${KESTROW_TEST_PASSWORD_FILE:-}" ] || { echo "skipped: no KESTROW_TEST_PASSWORD_FILE"; exit 77; }
id kestrowtest >/dev/null 2>&1 || { echo "skipped: no test account"; exit 77; }

out=$(DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/kestrow-bus "$helper" 2>&1)
echo "$out"
grep -q "^not authorized$" <<<"$out" && grep -q "no system bus" <<<"$out" || fail "without a bus the right was not refused with a log line"

out=$("$here/WithPolkit.sh" -- "$helper" 2>&1)
status=$?
[ $status = 77 ] && { echo "$out"; exit 77; }
echo "$out"
[ $status = 1 ] || fail "without the policy the right was not refused ($status)"
grep -q "policy is not installed" <<<"$out" || fail "the log does not say that the policy is missing"

# A polkitd that never answers (stopped here) is not waited for as long as a user in the dialog: refused
# with a log line well before the ten minutes the dialog may take.
out=$("$here/WithPolkit.sh" "$policy" -- bash -c \
    'kill -STOP $KESTROW_POLKITD_PID; SECONDS=0; timeout 60 "$0"; status=$?; kill -CONT $KESTROW_POLKITD_PID
     echo "after $SECONDS s"; exit $status' "$helper" 2>&1)
status=$?
echo "$out"
[ $status = 1 ] && grep -q "^not authorized$" <<<"$out" || fail "a polkitd that never answers was waited for ($status)"
grep -q "did not answer" <<<"$out" || fail "the log does not say that polkit did not answer"

# The installed actions as polkit reads them.
actions=$("$here/WithPolkit.sh" "$policy" -- bash -c \
    "pkaction --action-id org.kestrow.dts.authforuser --verbose && pkaction --action-id org.kestrow.authtool --verbose" 2>&1)
echo "$actions"
right=$(sed -n "/^org.kestrow.dts.authforuser:/,/^org.kestrow.authtool:/p" <<<"$actions")
tool=$(sed -n "/^org.kestrow.authtool:/,\$p" <<<"$actions")
grep -q "message: *YOU MUST BE AUTHORIZED.$" <<<"$right" || fail "the right does not show its message"
for default in implicit\ any implicit\ inactive implicit\ active; do
    grep -q "$default: *auth_self$" <<<"$right" || fail "the right's $default is not auth_self"
    grep -q "$default: *auth_admin_keep$" <<<"$tool" || fail "the tool's $default is not auth_admin_keep"
done
grep -q "org.freedesktop.policykit.exec.path -> /.*/libexec/kestrow/authtool$" <<<"$tool" ||
    fail "the tool's action does not name the tool"

export helper
exec "$here/WithPolkit.sh" "$policy" -- python3 -u -c '
import os, pty, select, subprocess, sys, tempfile, termios, time
helper = os.environ["helper"]
password = open(os.environ["KESTROW_TEST_PASSWORD_FILE"]).read().strip()
home = tempfile.mkdtemp()
os.chmod(home, 0o777)
env = dict(os.environ, HOME=home)
as_user = ["setpriv", "--reuid=kestrowtest", "--regid=kestrowtest", "--init-groups"]

def fail(text):
    print("FAIL: " + text)
    sys.exit(1)

def read_until(fd, marker, seconds):
    seen = b""
    deadline = time.monotonic() + seconds
    while marker not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(fd, 1024)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
    return seen

# No agent: polkit cannot ask the user, so it refuses.
alone = subprocess.run(as_user + [helper], env=env, capture_output=True, text=True, timeout=60)
print("without an agent:", alone.stdout.strip(), alone.stderr.strip())
if alone.returncode != 1 or "not authorized" not in alone.stdout:
    fail("without an agent the test account was not refused")

# An agent on a terminal of its own, registered for the waiting process before it asks; it answers every
# password prompt with the given password.
def with_agent(answer_with):
    subject = subprocess.Popen(as_user + [helper, "--wait"], env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    if subject.stdout.readline().strip() != "waiting":
        fail("the helper did not start")
    registered_read, registered_write = os.pipe()
    agent, terminal = pty.fork()
    if agent == 0:
        # The agent closes descriptor 9 once registered: no other copy of the pipe may stay open in it.
        if registered_write != 9:
            os.dup2(registered_write, 9)
            os.close(registered_write)
        os.set_inheritable(9, True)
        os.execvp("pkttyagent", ["pkttyagent", "--process", str(subject.pid), "--notify-fd", "9"])
    os.close(registered_write)
    os.read(registered_read, 1)
    os.close(registered_read)
    subject.stdin.write("\n")
    subject.stdin.flush()
    prompts = 0
    deadline = time.monotonic() + 90
    while subject.poll() is None:
        if time.monotonic() > deadline:
            subject.kill()
            fail("no answer within 90 s")
        seen = read_until(terminal, b"Password:", 5)
        print("agent:", seen.decode(errors="replace").strip())
        if b"Password:" in seen:
            prompts += 1
            # The agent turns echo off once it reads, and throws away what came before: an answer typed
            # too soon (on a busy machine) would be lost and the agent would wait for ever.
            while termios.tcgetattr(terminal)[3] & termios.ECHO and time.monotonic() < deadline:
                time.sleep(0.01)
            os.write(terminal, answer_with.encode() + b"\n")
    answer = subject.communicate(timeout=60)[0].strip()
    os.kill(agent, 15)
    os.waitpid(agent, 0)
    os.close(terminal)
    print("with the agent:", answer)
    return subject.returncode, answer, prompts

code, answer, prompts = with_agent(password)
if code != 0 or answer != "authorized" or prompts != 1:
    fail("the test account was not authorized with its own password")
code, answer, prompts = with_agent("not-" + password)
if code != 1 or answer != "not authorized" or prompts == 0:
    fail("a wrong password was not refused")
print("PASS: refused without a bus, without the policy, without an agent and with a wrong password; authorized with the account password")
'
