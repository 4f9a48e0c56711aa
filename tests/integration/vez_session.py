#!/usr/bin/env python3
"""Drives a vez session on a pseudo-terminal: logs in, runs pipelines, redirects, a script
and Tarvesh (tv -e and its loop), and checks what a person would see."""
import os
import sys

import pexpect

PASSWORD = "pty-test-secret"


def main(binary):
    env = dict(os.environ, ZELKO_USER_PASSWORD=PASSWORD, TERM="dumb", NO_COLOR="1")
    sh = pexpect.spawn(binary, env=env, encoding="utf-8", timeout=20, echo=True)
    log = []
    sh.logfile_read = type("L", (), {"write": lambda s, t: log.append(t), "flush": lambda s: None})()

    def expect(text):
        try:
            sh.expect_exact(text)
        except (pexpect.TIMEOUT, pexpect.EOF):
            sys.stderr.write("expected %r; the terminal showed:\n%s\n" % (text, "".join(log)))
            sys.exit(1)

    prompt = "user@zelko:~$ "
    expect("login: ")
    sh.sendline("user")
    expect("password: ")
    sh.sendline("wrong")
    expect("Login incorrect")
    expect("login: ")
    sh.sendline("user")
    expect("password: ")
    sh.sendline(PASSWORD)
    expect("Logged in as user (uid=1000)")
    expect(prompt)

    steps = [
        ("echo hello world | cat", "hello world"),
        ("echo first > notes.txt; echo second >> notes.txt", None),
        ("cat notes.txt", "first\r\nsecond"),
        ("cat notes.txt | cat | cat", "first\r\nsecond"),
        ("X=$(cat notes.txt | cat); echo \"[$X]\"", None),
        ("echo \"got $X\"", "got first\r\nsecond"),
        ("false || echo recovered && echo chained", "recovered\r\nchained"),
        ("echo 'for i in 1 2 3; do' > /tmp/loop.vz", None),
        ("echo '  echo pass $i' >> /tmp/loop.vz", None),
        ("echo done >> /tmp/loop.vz", None),
        ("source /tmp/loop.vz", "pass 1\r\npass 2\r\npass 3"),
        ("nosuchcommand", "nosuchcommand: command not found"),
        ("echo $?", "127"),
        ("history", "  1  echo hello world | cat"),
        ("tv -e throw 6 '*' 7", "tvlang: runtime error: throw: 42"),
        ("echo $?", "1"),
    ]
    for line, want in steps:
        sh.sendline(line)
        if want is not None:
            expect(want)
        expect(prompt)

    # A block typed at the prompt continues with "> " until it closes.
    sh.sendline("if true; then")
    expect("> ")
    sh.sendline("echo inside")
    expect("> ")
    sh.sendline("fi")
    expect("inside")
    expect(prompt)

    # The Tarvesh loop keeps its globals and continues an open block with "... ".
    sh.sendline("tv")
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
    expect(prompt)

    # Ctrl-C stops a line that would run for hours, and only that line: a pipeline, and a
    # script that never ends.
    for line, echoed in [("seq 1 1000000000000 | wc -l; echo not-reached",
                          "wc -l; echo not-reached"),
                         ("tv -e 'while true { }'; echo not-reached", "}'; echo not-reached")]:
        sh.sendline(line)
        sh.expect_exact(echoed)  # the echo of the typed line
        # Pressed until the prompt is back: one that lands before the line starts is not for it.
        for _ in range(40):
            sh.sendintr()
            try:
                sh.expect_exact(prompt, timeout=0.5)
                break
            except pexpect.TIMEOUT:
                pass
        else:
            sys.stderr.write("Ctrl-C did not stop the line:\n%s\n" % "".join(log))
            sys.exit(1)
        sh.sendline("echo status $?")
        expect("status 130")
        expect(prompt)
        if "\nnot-reached\r" in "".join(log):
            sys.stderr.write("the rest of the interrupted line ran:\n%s\n" % "".join(log))
            sys.exit(1)
    if "tvlang: runtime error: interrupted" not in "".join(log):
        sys.stderr.write("the script did not report its interrupt:\n%s\n" % "".join(log))
        sys.exit(1)

    sh.sendline("exit")
    expect("Goodbye.")
    sh.expect(pexpect.EOF)
    shown = "".join(log)
    if PASSWORD in shown:
        sys.stderr.write("the password was echoed:\n%s\n" % shown)
        sys.exit(1)
    print("vez session on a pty: ok")


if __name__ == "__main__":
    main(sys.argv[1])
