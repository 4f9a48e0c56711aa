#!/usr/bin/env python3
"""Walks the text desktop of the static tarmun on a pseudo-terminal, in host mode with a
fresh state directory: the dashboard, each view and back, the nested shell and the debug
console (each back at the dashboard), then the boot menu, where the console and the shell
switch to each other, and shutdown."""
import os
import re
import shutil
import sys
import tempfile

import boot_e2e

PASSWORD = "text-desktop-secret"
PAUSE = "[Enter] back to desktop "


class Console(boot_e2e.Console):
    def fail(self, why):
        sys.stderr.write("%s; the console showed:\n%s\n" % (why, "".join(self.log)))
        sys.exit(1)


def dashboard(c):
    """The screen up to the desktop prompt, checked for its boxes."""
    screen = c.expect("  desktop> ")
    clear = "\x1b[2J\x1b[H"
    screen = screen[screen.rfind(clear) + len(clear):]
    for title in ("┌─ Zelko Desktop ", "┌─ System ", "┌─ Services ", "┌─ Filesystem  / ",
                  "┌─ ZelkoKernel ", "┌─ Launcher "):
        if title not in screen:
            c.fail("the dashboard has no box %r" % title)
    if "[r]Refres │" not in screen:
        c.fail("the launcher line is not cut at the box")
    rows = [r for r in screen.replace("\r", "").split("\n") if r.strip()]
    for row in rows:
        if len(row) != 74:
            c.fail("dashboard row of %d characters: %r" % (len(row), row))
    return screen


def view(c, choice, heading, must=()):
    c.send(choice)
    shown = c.expect(PAUSE)
    if heading not in shown:
        c.fail("view %s has no heading %r" % (choice, heading))
    for text in must:
        if text not in shown:
            c.fail("view %s does not show %r" % (choice, text))
    c.send("")
    dashboard(c)


def main(binary):
    work = tempfile.mkdtemp(prefix="text_desktop.", dir="/var/tmp")
    try:
        env = boot_e2e.base_env(os.path.join(work, "state"))
        env["ZELKO_USER_PASSWORD"] = PASSWORD
        c = Console([binary], env)
        c.expect("Select ")
        c.send("8")
        screen = dashboard(c)
        if not re.search(r"│ guest@zelko +Zelko 1\.2\.0   \d\d:\d\d:\d\d   up \d+\.\ds │", screen):
            c.fail("the title bar is not user, version, clock and uptime")

        view(c, "2", "── Filesystem: / ──", ["  d         0  home/"])
        view(c, "4", "── Kernel log (last 40) ──")
        view(c, "6", "── ZelkoKernel processes ──", ["  KOID    NAME  ", "  total: "])

        c.send("5")
        c.expect("  ── Apps ──  number to launch · Enter to go back")
        c.expect("   1) 2048      Sliding-tile puzzle")
        c.expect("  app> ")
        c.send("")
        dashboard(c)

        # The shell asks for a login on its first visit; exit comes back here.
        c.send("1")
        c.expect("login: ")
        c.send("user")
        c.expect("password: ")
        c.send(PASSWORD)
        c.expect("Logged in as user")
        c.expect("$ ")
        c.send("echo nested as $USER")
        c.expect("nested as user")
        c.expect("$ ")
        c.send("exit")
        screen = dashboard(c)
        if "│ user@zelko " not in screen:
            c.fail("the title bar does not name the logged-in user")

        c.send("3")
        c.expect("Zelko Hardware / Kernel Debug Console")
        c.expect("console> ")
        c.send("regs")
        c.expect("General Purpose Registers")
        c.expect("console> ")
        c.send("inb 0x21")
        c.expect("  port 0x0021: 0xFC (252) [PIC1 (8259A master)]")
        c.expect("console> ")
        c.send("exit")
        dashboard(c)

        c.send("q")
        c.expect("Select ")
        # From the menu, the console and the shell hand over to each other directly.
        c.send("3")
        c.expect("console> ")
        c.send("shell")
        c.expect("$ ")
        c.send("console")
        c.expect("Zelko Hardware / Kernel Debug Console")
        c.expect("console> ")
        c.send("exit")
        c.expect("Select ")
        c.send("4")
        c.expect("State saved. System halted.")
        if c.ends() != 0:
            sys.exit("shutdown did not exit with status 0")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("text desktop: ok")


if __name__ == "__main__":
    main(sys.argv[1])
