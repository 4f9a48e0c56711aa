#!/usr/bin/env python3
"""A person at a terminal edits, saves and runs a Tarvesh file with the editor of the static
tarmun, every key typed into a tmux session: host mode with a fresh state directory, the
login at the console, `edit` on a new file, typing, saving and quitting, the file read back
with `cat`, then `edit` again, `:run` and its result screen, back to the editor and out."""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boot_e2e  # noqa: E402

PASSWORD = "editor-tmux-secret"
SCRIPT = ["let n = 6 * 7", 'print("answer", n)']


class Tmux:
    def __init__(self, work, argv, env):
        self.base = ["tmux", "-S", os.path.join(work, "tmux.sock"), "-f", "/dev/null"]
        cmd = " ".join(shlex.quote(a) for a in argv)
        subprocess.run(self.base + ["new-session", "-d", "-s", "ed", "-x", "100", "-y", "40", cmd],
                       env=env, check=True)

    def screen(self):
        r = subprocess.run(self.base + ["capture-pane", "-p", "-t", "ed"], capture_output=True,
                           text=True)
        return r.stdout

    def fail(self, why):
        sys.stderr.write("%s; the terminal shows:\n%s\n" % (why, self.screen()))
        sys.exit(1)

    def wait(self, test, what, timeout=60):
        """Waits until `test` (a text or a function of the screen) holds; gives the screen."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            s = self.screen()
            # The pane gives no blanks at the end of a line.
            if (test.rstrip() in s) if isinstance(test, str) else test(s):
                return s
            time.sleep(0.1)
        self.fail("waited for %s" % what)

    def type(self, line):
        """Types `line` key by key, then Enter."""
        if line:
            subprocess.run(self.base + ["send-keys", "-t", "ed", "-l", line], check=True)
        subprocess.run(self.base + ["send-keys", "-t", "ed", "Enter"], check=True)

    def close(self):
        subprocess.run(self.base + ["kill-server"], capture_output=True)


def lines(screen):
    return [l.rstrip() for l in screen.split("\n")]


def main(binary):
    if shutil.which("tmux") is None:
        print("editor_tmux: tmux is not installed")
        return 77
    work = tempfile.mkdtemp(prefix="editor_tmux.", dir="/var/tmp")
    t = None
    try:
        env = boot_e2e.base_env(os.path.join(work, "state"))
        env["ZELKO_USER_PASSWORD"] = PASSWORD
        # Service sockets of its own, apart from other instances running meanwhile.
        env["TMPDIR"] = work
        t = Tmux(work, [binary], env)
        t.wait("Select ", "the boot menu")
        t.type("2")
        t.wait("login: ", "the login")
        t.type("user")
        t.wait("password: ", "the password prompt")
        t.type(PASSWORD)
        t.wait("Logged in as user", "the login to succeed")
        t.wait(lambda s: lines(s.rstrip())[-1].endswith("$"), "the prompt")

        # A new file: type two lines, leave insert mode, save and quit.
        t.type("edit hello.tv")
        s = t.wait("[New File]", "the editor on a new file")
        if not re.search(r" NORMAL \| /\S*hello\.tv +Ln 1, Col 1 \| 1 lines", s):
            t.fail("the status line is not that of the new file")
        t.type("i")
        t.wait(" INSERT | ", "insert mode")
        # A typed line goes in at the cursor; an empty line (Enter alone) breaks the line.
        t.type(SCRIPT[0])
        t.type("")
        t.type(SCRIPT[1])
        t.type("ESC")
        s = t.wait(" NORMAL | ", "normal mode again")
        if " [+]" not in s:
            t.fail("the typed buffer is not marked modified")
        t.type(":wq")
        t.wait(lambda s: re.search(r'" 2L, \d+B written', s) and
               lines(s.rstrip())[-1].endswith("$"), "the save and the prompt")

        # The file holds what was typed.
        t.type("cat hello.tv && echo cat-ok")
        s = t.wait(lambda s: "cat-ok" in lines(s), "the file's text")
        shown = lines(s)
        at = shown.index("cat-ok")
        if shown[at - 2:at] != SCRIPT:
            t.fail("the saved file is not the typed text")

        # Run it: the result screen, Enter, and the editor with its verdict.
        t.type("edit hello.tv")
        t.wait('hello.tv" 2L', "the editor on the saved file")
        t.type(":run")
        s = t.wait("[ press Enter to return ]", "the result screen")
        if "── :run ──" not in s:
            t.fail("the result screen has no success title")
        if "answer 42" not in lines(s):
            t.fail("the result screen does not show what the script printed")
        verdict = "ran ok"
        t.type("")
        s = t.wait(verdict, "the editor after the run")
        if " NORMAL | " not in s:
            t.fail("the run did not come back to the editor")
        t.type(":q")
        t.wait(lambda s: lines(s.rstrip())[-1].endswith("$"), "the prompt after :q")
        t.type("exit")
        t.wait("Select ", "the boot menu after the shell")
        return 0
    finally:
        if t is not None:
            t.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
