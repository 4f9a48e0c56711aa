"""The SSH server against real clients: host mode in a network namespace of the test's own,
where the server, as root, listens on port 22. OpenSSH's ssh (the password from sshpass) runs
commands with their exit statuses and a shell without a terminal, is refused forwarding and
wrong passwords; OpenSSH's sftp -b runs a batch within the user's home and reaches nothing
beside it; paramiko drives the edge cases: terminal and variables refused, a second command
on one channel, standard error on the ordinary stream, two sessions at once, an exec
request whose length field lies. The host key is made once in the state directory; one the
server cannot read stops it with a clear message and stays as it was.

Usage: ssh_peers.py path/to/tarmun"""
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time

import pexpect

PASSWORD = "ssh-peer-secret"
SSH_OPTS = ["-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
            "-o", "LogLevel=ERROR", "-o", "PubkeyAuthentication=no",
            "-o", "PreferredAuthentications=password", "-o", "ConnectTimeout=20"]


def fail(why):
    sys.exit("ssh_peers: " + why)


class Net:
    """Runs programs in the network namespace of process `pid`."""

    def __init__(self, pid):
        self.flag = "--net=/proc/%d/ns/net" % pid

    def run(self, argv, stdin=None, timeout=60):
        return subprocess.run(["nsenter", self.flag] + argv, input=stdin, capture_output=True,
                              text=True, timeout=timeout)

    def ssh(self, command, user="user", password=PASSWORD, extra=(), stdin=None):
        argv = ["sshpass", "-p", password, "ssh"] + SSH_OPTS + list(extra) + [
            "-p", "22", "%s@127.0.0.1" % user]
        if command is not None:
            argv.append(command)
        return self.run(argv, stdin=stdin)


def wait_port(net):
    probe = "import socket; socket.create_connection(('127.0.0.1', 22), 1).recv(4)"
    for _ in range(300):
        if net.run([sys.executable, "-c", probe]).returncode == 0:
            return
        time.sleep(0.1)
    fail("nothing listened on port 22")


def check_openssh(net, state):
    # Commands: output, then the exit status of the shell's last command.
    for command, out, status in [("echo hello", "hello\n", 0), ("true", "", 0),
                                 ("false", "", 1), ("whoami", "user (uid=1000", 0)]:
        r = net.ssh(command)
        if r.returncode != status or not r.stdout.startswith(out):
            fail("ssh %r gave %d %r %r" % (command, r.returncode, r.stdout, r.stderr))
    # A shell without a terminal reads its commands from the channel.
    r = net.ssh(None, extra=["-T"], stdin="echo one\necho two\n")
    if r.returncode != 0 or "logged in as user (ssh)" not in r.stdout or \
            "one\n" not in r.stdout or "two\n" not in r.stdout:
        fail("ssh shell gave %d %r %r" % (r.returncode, r.stdout, r.stderr))
    r = net.ssh("whoami", user="root")
    if r.returncode != 0 or not r.stdout.startswith("root"):
        fail("ssh as root gave %d %r %r" % (r.returncode, r.stdout, r.stderr))
    # Host programs: a session of user's runs them as nobody on this developer's host, root's
    # as root.
    for user, uid in [("user", "65534\n"), ("root", "0\n")]:
        r = net.ssh("/usr/bin/id -u", user=user)
        if r.returncode != 0 or r.stdout != uid:
            fail("/usr/bin/id -u as %s gave %d %r %r" % (user, r.returncode, r.stdout, r.stderr))
    # A wrong password is refused (sshpass: 5), after a delay.
    t0 = time.monotonic()
    r = net.ssh("echo no", password="wrong")
    if r.returncode != 5 or "no" in r.stdout:
        fail("a wrong password gave %d %r %r" % (r.returncode, r.stdout, r.stderr))
    if time.monotonic() - t0 < 1.5:
        fail("a wrong password was answered at once")
    # Forwarding: a direct channel and a remote listener are both refused.
    r = net.ssh(None, extra=["-W", "127.0.0.1:22"], stdin="")
    if r.returncode == 0 or "forwarding failed" not in r.stderr:
        fail("stdio forwarding gave %d %r" % (r.returncode, r.stderr))
    r = net.ssh("echo forwarded", extra=["-o", "ExitOnForwardFailure=yes", "-R", "0:127.0.0.1:22"])
    if r.returncode != 255 or "forwarding failed" not in r.stderr:
        fail("remote forwarding gave %d %r %r" % (r.returncode, r.stdout, r.stderr))
    r = net.ssh("echo local", extra=["-L", "127.0.0.1:5555:127.0.0.1:22", "-o",
                                     "ExitOnForwardFailure=yes"])
    if r.returncode != 0 or r.stdout != "local\n":
        fail("ssh with -L gave %d %r %r" % (r.returncode, r.stdout, r.stderr))
    # The host key: made once, PKCS#8, only for root.
    key = os.path.join(state, "ssh_host_key")
    st = os.stat(key)
    if stat.S_IMODE(st.st_mode) != 0o600:
        fail("host key mode %o" % stat.S_IMODE(st.st_mode))
    with open(key) as f:
        if not f.read().startswith("-----BEGIN PRIVATE KEY-----\n"):
            fail("host key is not a PKCS#8 PEM block")
    first = net.run(["ssh-keyscan", "-p", "22", "-t", "rsa", "127.0.0.1"]).stdout
    second = net.run(["ssh-keyscan", "-p", "22", "-t", "rsa", "127.0.0.1"]).stdout
    if "ssh-rsa" not in first or first != second:
        fail("host key changed between connections: %r %r" % (first, second))


def check_sftp(net, work, state):
    """sftp -b through our server: the user's home (beside the state directory) is the root of
    what the client sees, and nothing beside it is reached."""
    home = os.path.join(os.path.dirname(state), "home", "user")
    local = os.path.join(work, "local")
    os.makedirs(local)
    with open(os.path.join(local, "a.txt"), "w") as f:
        f.write("sent over sftp\n")
    batch = os.path.join(work, "batch")
    with open(batch, "w") as f:
        f.write("mkdir d\nput %s/a.txt d/a.txt\nget d/a.txt %s/b.txt\nrename d/a.txt d/c.txt\n"
                "ls -1 d\n-get ../../state/ssh_host_key %s/key\n-get /../state/state.json %s/st\n"
                % (local, local, local, local))
    # -b turns batch mode on, which would rule passwords out.
    r = net.run(["sshpass", "-p", PASSWORD, "sftp"] + SSH_OPTS +
                ["-o", "BatchMode=no", "-P", "22", "-b", batch, "user@127.0.0.1"])
    if r.returncode != 0 or "d/c.txt" not in r.stdout:
        fail("sftp -b gave %d %r %r" % (r.returncode, r.stdout, r.stderr))
    with open(os.path.join(home, "d", "c.txt")) as f:
        if f.read() != "sent over sftp\n":
            fail("the put file is not in the user's home")
    with open(os.path.join(local, "b.txt")) as f:
        if f.read() != "sent over sftp\n":
            fail("the got file differs")
    for name in ("key", "st"):
        if os.path.exists(os.path.join(local, name)):
            fail("sftp reached beside the home: %s" % name)


PARAMIKO = r'''
import socket, sys, time
import paramiko
from paramiko.common import cMSG_CHANNEL_REQUEST
from paramiko.message import Message

def client():
    c = paramiko.SSHClient()
    c.set_missing_host_key_policy(paramiko.AutoAddPolicy())
    c.connect("127.0.0.1", 22, "user", sys.argv[1], look_for_keys=False, allow_agent=False,
              timeout=20)
    return c

def run(chan):
    out = b""
    while True:
        b = chan.recv(65536)
        if not b:
            break
        out += b
    return out.decode(), chan.recv_stderr(65536), chan.recv_exit_status()

c = client()
t = c.get_transport()
# No terminal and no variables; the shell still runs, reading the channel.
chan = t.open_session()
try:
    chan.get_pty()
    sys.exit("pty-req was granted")
except paramiko.SSHException:
    pass
chan = t.open_session()
try:
    chan.set_environment_variable("LANG", "C")
    chan.update_environment({"A": "1"})
except paramiko.SSHException:
    pass
chan.invoke_shell()
chan.sendall(b"echo from-shell\n")
chan.shutdown_write()
out, err, status = run(chan)
if "from-shell" not in out or status != 0:
    sys.exit("shell gave %r %d" % (out, status))
# A second command on one channel is acknowledged and never run.
chan = t.open_session()
chan.exec_command("echo first")
m = Message()
m.add_byte(cMSG_CHANNEL_REQUEST)
m.add_int(chan.remote_chanid)
m.add_string("exec")
m.add_boolean(False)
m.add_string("echo second")
t._send_user_message(m)
out, err, status = run(chan)
if out != "first\n" or status != 0:
    sys.exit("two execs gave %r %d" % (out, status))
# Errors arrive on the ordinary stream.
chan = t.open_session()
chan.exec_command("cat /no/such/file")
out, err, status = run(chan)
if err != b"" or "/no/such/file" not in out or status == 0:
    sys.exit("an error gave %r %r %d" % (out, err, status))
# Two sessions at once on one connection both run.
a = t.open_session()
b = t.open_session()
a.exec_command("echo A")
b.exec_command("echo B")
if run(b)[0] != "B\n" or run(a)[0] != "A\n":
    sys.exit("two sessions at once failed")
# Another subsystem is refused and the channel stays usable.
chan = t.open_session()
try:
    chan.invoke_subsystem("nonesuch")
    sys.exit("subsystem nonesuch was granted")
except paramiko.SSHException:
    pass
# An exec whose length field is larger than the payload does not take the server down.
chan = t.open_session()
m = Message()
m.add_byte(cMSG_CHANNEL_REQUEST)
m.add_int(chan.remote_chanid)
m.add_string("exec")
m.add_boolean(False)
m.add_int(1000)
m.add_bytes(b"echo x")
t._send_user_message(m)
time.sleep(0.5)
c.close()
c = client()
chan = c.get_transport().open_session()
chan.exec_command("echo still")
out, err, status = run(chan)
if out != "still\n":
    sys.exit("after a lying exec: %r" % out)
c.close()
print("paramiko ok")
'''


def refuses_a_key_it_cannot_read(binary, work):
    """A host key file in a form the server does not read stops the server with a clear
    message at the console, and the file stays as it was."""
    state = os.path.join(work, "state2")
    os.makedirs(state)
    key = os.path.join(state, "ssh_host_key")
    with open(key, "w") as f:
        f.write("-----BEGIN OPENSSH PRIVATE KEY-----\nnot readable\n-----END OPENSSH PRIVATE KEY-----\n")
    c = boot(binary, work, state)
    try:
        c.expect("ssh_host_key holds no private key this server reads")
        c.expect("Select ")
        net = Net(c.pid)
        probe = "import socket; socket.create_connection(('127.0.0.1', 22), 1)"
        if net.run([sys.executable, "-c", probe]).returncode == 0:
            fail("the server listened with a key it could not read")
        c.send("4\r")
        c.expect("State saved. System halted.")
        c.expect(pexpect.EOF, timeout=60)
    finally:
        if c.isalive():
            c.terminate(force=True)
    with open(key) as f:
        if "not readable" not in f.read():
            fail("the unreadable host key was replaced")


def boot(binary, work, state):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
    env.update(ZELKO_STATE_DIR=state, TERM="dumb", NO_COLOR="1", HOME=state, TMPDIR=work,
               ZELKO_USER_PASSWORD=PASSWORD, ZELKO_ROOT_PASSWORD=PASSWORD)
    argv = ["/usr/bin/unshare", "--net", "/bin/sh", "-c", 'ip link set lo up; exec "$0"', binary]
    c = pexpect.spawn(argv[0], argv[1:], env=env, encoding="utf-8", timeout=90)
    c.logfile_read = open(os.path.join(work, "console.log"), "a")
    return c


def main(binary):
    if os.geteuid() != 0:
        print("skip: needs root")
        sys.exit(77)
    for tool in ("sshpass", "ssh", "ssh-keyscan", "nsenter", "unshare"):
        if shutil.which(tool) is None:
            print("skip: needs %s" % tool)
            sys.exit(77)
    work = tempfile.mkdtemp(prefix="ssh_peers.", dir="/var/tmp")
    c = None
    try:
        state = os.path.join(work, "state")
        c = boot(binary, work, state)
        c.expect("Select ")
        net = Net(c.pid)
        wait_port(net)
        check_openssh(net, state)
        check_sftp(net, work, state)
        r = net.run(["/usr/bin/python3", "-c", PARAMIKO, PASSWORD], timeout=120)
        if r.returncode != 0 or "paramiko ok" not in r.stdout:
            fail("paramiko: %d %r %r" % (r.returncode, r.stdout, r.stderr[-2000:]))
        c.send("4\r")
        c.expect("State saved. System halted.")
        c.expect(pexpect.EOF, timeout=60)
        refuses_a_key_it_cannot_read(binary, work)
    except (pexpect.TIMEOUT, pexpect.EOF) as e:
        log = open(os.path.join(work, "console.log")).read() if c else ""
        fail("console: %s\n%s" % (type(e).__name__, log[-3000:]))
    finally:
        if c is not None and c.isalive():
            c.terminate(force=True)
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
