#!/usr/bin/env python3
"""`make run` as root on a developer's host, on a pseudo-terminal: host programs started from
a session of the account user run as nobody (65534), with no capability and no_new_privs, so
that su gives no root shell; root's session keeps root. Skips (77) unless run as root.

Usage: make_run_identity.py path/to/tarmun"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from terminal import PROMPT, Terminal, workdir  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_SH = os.path.join(HERE, "..", "..", "scripts", "run.sh")
PASSWORD = "identity-test-secret"
ROOT_PROMPT = "root@zelko:~# "


def main(binary):
    if os.geteuid() != 0:
        print("skip: needs root: a launcher that is not root hands its sessions nothing to drop")
        sys.exit(77)
    work = workdir("make_run_identity.")
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
    # TMPDIR: service sockets of our own, apart from other instances running meanwhile.
    env.update(ZELKO_STATE_DIR=work, HOME=work, TMPDIR=work, TERM="dumb", NO_COLOR="1",
               ZELKO_USER_PASSWORD=PASSWORD, ZELKO_ROOT_PASSWORD=PASSWORD)
    t = Terminal("make run identity", ["/bin/sh", RUN_SH, binary], env, workdir=work)

    def login(user, prompt):
        t.expect("Select ")
        t.sendline("2")
        t.expect("login: ")
        t.sendline(user)
        t.expect("password: ")
        t.sendline(PASSWORD)
        t.expect(prompt)

    t.expect("Boot profile: dev-host")
    login("user", PROMPT)
    t.sendline("/usr/bin/id -u")
    t.expect("\r\n65534\r\n")
    t.expect(PROMPT)
    t.sendline("/usr/bin/id -g")
    t.expect("\r\n65534\r\n")
    t.expect(PROMPT)
    t.sendline("/bin/cat /proc/self/status")
    t.expect("CapEff:\t0000000000000000")
    t.expect("NoNewPrivs:\t1")
    t.expect(PROMPT)
    # su is set-uid root: without no_new_privs, a session run as root got root's shell here
    # without a password. Now it asks, and no password gives it root.
    t.sendline("/bin/su -c /usr/bin/id")
    t.expect("Password: ")
    t.sendline(PASSWORD)
    t.expect(PROMPT)
    t.sendline("logout")

    login("root", ROOT_PROMPT)
    t.sendline("/usr/bin/id -u")
    t.expect("\r\n0\r\n")
    t.expect(ROOT_PROMPT)
    t.log_out_and_halt()
    shown = t.shown()
    if "uid=0(" in shown:
        t.fail("su gave root to the account user")
    print("make run identity: ok")


if __name__ == "__main__":
    main(sys.argv[1])
