#!/usr/bin/env python3
"""What the README tells a newcomer about `make run`, on a pseudo-terminal: scripts/run.sh
(what make run starts once the build is done) asks once for a password, the boot menu's
Terminal entry asks for a login, and user logs in with that password. Three wrong logins
end in the hint, which names the setting that applies on a host. The password is never
shown, not even to a host program, and a fresh HOME stands in for the newcomer's own.

Usage: make_run.py path/to/tarmun"""
import os
import sys

from terminal import Terminal, workdir

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_SH = os.path.join(HERE, "..", "..", "scripts", "run.sh")
PASSWORD = "newcomer-secret"
QUESTION = "Password for the accounts root and user of this run: "


def main(binary):
    home = workdir("make_run.")
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
    # TMPDIR: service sockets of our own, apart from other instances running meanwhile.
    env.update(HOME=home, TMPDIR=home, TERM="dumb", NO_COLOR="1")
    t = Terminal("make run e2e", ["/bin/sh", RUN_SH, binary], env, workdir=home)

    def login(user, password):
        t.expect("login: ")
        t.sendline(user)
        t.expect("password: ")
        t.sendline(password)

    t.expect(QUESTION)
    t.sendline("")  # an empty answer is asked again
    t.expect(QUESTION)
    t.sendline(PASSWORD)
    t.expect("Log in as user (or root) with that password")
    t.expect("Boot profile: dev-host")

    # Three wrong logins: the hint names the host's setting, and shows no password.
    t.expect("Select ")
    t.sendline("2")
    for _ in range(3):
        login("user", "not-it")
        t.expect("Login incorrect")
    t.expect("ZELKO_ALLOW_INSECURE_DEFAULT_USERS=1")
    t.expect("back to the menu")

    t.expect("Select ")
    t.sendline("2")
    login("user", PASSWORD)
    t.expect("Logged in as user (uid=1000)")
    t.expect("user@zelko:~$ ")
    t.sendline("whoami")
    t.expect("user")
    t.expect("user@zelko:~$ ")
    # A host program started from the shell is not handed the password either.
    t.sendline("/usr/bin/env")
    t.expect("USER=user")
    t.expect("user@zelko:~$ ")
    t.sendline("exit")
    t.expect("Select ")
    t.sendline("4")
    t.expect("State saved. System halted.")
    t.ends()
    if PASSWORD in t.shown():
        t.fail("the password was shown")
    t.close()
    print("make run e2e: ok")


if __name__ == "__main__":
    main(sys.argv[1])
