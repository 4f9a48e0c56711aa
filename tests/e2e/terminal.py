"""A program on a pseudo-terminal for the terminal tests: every wait has a time-out, and a
failure prints what the terminal showed and ends the test."""
import os
import shutil
import sys
import tempfile

import pexpect


# The folders that workdir() made: the only ones a Terminal removes, so a folder that a
# caller passes by mistake (a checkout, a home) is left as it is.
_MADE = set()


def workdir(prefix):
    """A new temporary folder for one program's state, removed when its Terminal closes."""
    path = tempfile.mkdtemp(prefix=prefix)
    _MADE.add(path)
    return path


class Terminal:
    def __init__(self, test, argv, env, workdir=None, timeout=30):
        """`test` names the test in failures; `workdir`, when workdir() made it, is removed
        whatever happens."""
        self.test = test
        self.workdir = workdir
        self.log = []
        self.p = pexpect.spawn(argv[0], argv[1:], env=env, encoding="utf-8", timeout=timeout)
        self.p.logfile_read = type("L", (), {"write": lambda s, t: self.log.append(t),
                                             "flush": lambda s: None})()

    def shown(self):
        return "".join(self.log)

    def fail(self, why):
        sys.stderr.write("%s: %s; the terminal showed:\n%s\n" % (self.test, why, self.shown()))
        self.p.terminate(force=True)
        self.close()
        sys.exit(1)

    def expect(self, text):
        try:
            self.p.expect_exact(text)
        except (pexpect.TIMEOUT, pexpect.EOF) as e:
            self.fail("expected %r (%s)" % (text, type(e).__name__))

    def sendline(self, line):
        self.p.sendline(line)

    def ends(self):
        try:
            self.p.expect(pexpect.EOF)
        except pexpect.TIMEOUT:
            self.fail("the program did not end")

    def log_out_and_halt(self):
        """From the shell prompt: back to the menu, halt with the state saved, and wait for
        the program to end."""
        self.sendline("exit")
        self.expect("Select ")
        self.sendline("4")
        self.expect("State saved. System halted.")
        self.ends()
        self.close()

    def close(self):
        if self.workdir in _MADE:
            _MADE.discard(self.workdir)
            shutil.rmtree(self.workdir, ignore_errors=True)


PROMPT = "user@zelko:~$ "


def host_session(test, binary, password, prefix, settings=None):
    """tarmun in host mode on a pseudo-terminal, with a state directory of its own (removed
    at the end), `settings` added to its environment, and the user "user" logged in through
    menu entry 2 with `password`; the terminal waits at the shell prompt."""
    work = workdir(prefix)
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
    # TMPDIR: service sockets of our own, apart from other instances running meanwhile.
    env.update(ZELKO_STATE_DIR=work, HOME=work, TMPDIR=work, TERM="dumb", NO_COLOR="1",
               ZELKO_USER_PASSWORD=password)
    env.update(settings or {})
    t = Terminal(test, [binary], env, workdir=work)
    t.expect("Select ")
    t.sendline("2")
    t.expect("login: ")
    t.sendline("user")
    t.expect("password: ")
    t.sendline(password)
    t.expect(PROMPT)
    return t
