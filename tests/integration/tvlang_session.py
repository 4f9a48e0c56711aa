#!/usr/bin/env python3
"""Runs Tarvesh from a vez session on a pseudo-terminal: `tv -e`, the loop keeping its
globals, and Ctrl-C stopping a script that never ends without ending the session."""
import os
import sys

import pexpect

PASSWORD = "tv-pty-secret"
PROMPT = "user@zelko:~$ "


def main(binary):
    env = dict(os.environ, ZELKO_USER_PASSWORD=PASSWORD, TERM="dumb", NO_COLOR="1")
    sh = pexpect.spawn(binary, env=env, encoding="utf-8", timeout=20, echo=True)
    log = []
    sh.logfile_read = type("L", (), {"write": lambda s, t: log.append(t), "flush": lambda s: None})()

    def expect(text, timeout=20):
        try:
            sh.expect_exact(text, timeout=timeout)
        except (pexpect.TIMEOUT, pexpect.EOF):
            sys.stderr.write("expected %r; the terminal showed:\n%s\n" % (text, "".join(log)))
            sys.exit(1)

    expect("login: ")
    sh.sendline("user")
    expect("password: ")
    sh.sendline(PASSWORD)
    expect(PROMPT)

    sh.sendline("tv -e throw 6 '*' 7")
    expect("tvlang: runtime error: throw: 42")
    expect(PROMPT)
    sh.sendline("echo status $?")
    expect("status 1")
    expect(PROMPT)

    sh.sendline("tv")
    expect("type 'exit' to quit")
    expect("tv> ")
    sh.sendline("fn sq(x) {")
    expect("... ")
    sh.sendline("return x * x }")
    expect("=> <fn sq>")
    expect("tv> ")
    sh.sendline("sq(12)")
    expect("=> 144")
    expect("tv> ")
    sh.sendline("exit")
    expect(PROMPT)

    # Ctrl-C stops a script that never ends; the session goes on.
    sh.sendline("tv -e 'while true { }'; echo not-reached")
    sh.expect_exact("echo not-reached")  # the echo of the typed line
    for _ in range(40):
        sh.sendintr()
        try:
            sh.expect_exact(PROMPT, timeout=0.5)
            break
        except pexpect.TIMEOUT:
            pass
    else:
        sys.stderr.write("Ctrl-C did not stop the script:\n%s\n" % "".join(log))
        sys.exit(1)
    shown = "".join(log)
    if "tvlang: runtime error: interrupted" not in shown:
        sys.stderr.write("the script did not report its interrupt:\n%s\n" % shown)
        sys.exit(1)
    if "\nnot-reached\r" in shown:
        sys.stderr.write("the rest of the interrupted line ran:\n%s\n" % shown)
        sys.exit(1)
    sh.sendline("echo status $?")
    expect("status 130")
    expect(PROMPT)

    sh.sendline("exit")
    expect("Goodbye.")
    sh.expect(pexpect.EOF)
    print("tvlang on a pty: ok")


if __name__ == "__main__":
    main(sys.argv[1])
