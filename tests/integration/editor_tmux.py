#!/usr/bin/env python3
"""A person at a terminal edits, saves and runs a Tarvesh file with the editor of the static
tarmun, every key typed into a tmux session: host mode with a fresh state directory, the
login at the console, `edit` on a new file, typing, saving and quitting, the file read back
with `cat`, then `edit` again, `:run` and its result screen, back to the editor and out;
last a file typed with the real Escape and Backspace keys, each pressed alone on a line."""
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

    def key(self, name):
        """Presses the key `name` (tmux's name for it: Escape, BSpace) alone, then Enter."""
        subprocess.run(self.base + ["send-keys", "-t", "ed", name], check=True)
        subprocess.run(self.base + ["send-keys", "-t", "ed", "Enter"], check=True)

    def close(self):
        subprocess.run(self.base + ["kill-server"], capture_output=True)


def lines(screen):
    return [l.rstrip() for l in screen.split("\n")]


def saved(t, written, name):
    """Waits for the editor's report of the save (`written`, a pattern) and the shell prompt
    after it; then gives the file `name` as `cat` shows it, line by line."""
    t.wait(lambda s: re.search(written, s) and lines(s.rstrip())[-1].endswith("$"),
           "the save of %s and the prompt" % name)
    marker = name + "-ok"
    command = "cat %s && echo %s" % (name, marker)
    t.type(command)
    shown = lines(t.wait(lambda s: marker in lines(s), "the text of " + name))
    at = shown.index(marker)
    typed = [i for i in range(at) if shown[i].endswith(command)]
    return shown[typed[-1] + 1:at] if typed else []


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
        # The file holds what was typed.
        if saved(t, r'" 2L, \d+B written', "hello.tv") != SCRIPT:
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

        # The keys themselves: Backspace in insert mode takes the last character back, Escape
        # leaves insert mode, Backspace on the ":" line takes a typed character back.
        t.type("edit keys.txt")
        t.wait("[New File]", "the editor on the second new file")
        t.type("i")
        t.wait(" INSERT | ", "insert mode")
        t.type("typed with keys!")
        t.key("BSpace")
        t.key("Escape")
        s = t.wait(" NORMAL | ", "normal mode by the Escape key")
        if "typed with keys!" in s or "typed with keys" not in s:
            t.fail("the Backspace key did not take the last character back")
        t.type(":")
        t.wait(" COMMAND | ", "the command line")
        t.type("wqz")
        t.key("BSpace")
        t.type("")
        if saved(t, r'keys\.txt" 1L, 16B written', "keys.txt") != ["typed with keys"]:
            t.fail("the file saved by the keys is not the typed text")
        t.type("exit")
        t.wait("Select ", "the boot menu after the shell")
        return 0
    finally:
        if t is not None:
            t.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
