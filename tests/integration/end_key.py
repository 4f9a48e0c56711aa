#!/usr/bin/env python3
"""Ctrl-D at the console of tarmun in host mode, on a pseudo-terminal: in a game it gives
the game up and the shell reads on; at the shell prompt it ends the session and the boot
menu reads on; at "login: " and "password: " it gives the login up. The terminal's end of
input ends only what reads it, and the menu halts the program at the end as ever."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from terminal import PROMPT, host_session  # noqa: E402

PASSWORD = "end-key-secret"


def main(binary):
    t = host_session("end key", binary, PASSWORD, "end_key.")

    def end_key():
        t.p.sendcontrol("d")

    # Each place: the lines that lead there from where the last one went back to, what it
    # shows there, and what Ctrl-D goes back to. The shell, left by Ctrl-D, keeps its login.
    places = [
        (["2048"], "move [w=up a=left s=down d=right, q=quit]: ", PROMPT),
        ([], None, "Select "),
        (["2"], PROMPT, "Select "),
        (["2", "logout", "2"], "login: ", "Select "),
        (["2", "user"], "password: ", "Select "),
    ]
    for lines, shows, back in places:
        for line in lines:
            t.sendline(line)
        if shows:
            t.expect(shows)
        end_key()
        t.expect(back)
    # The menu still reads: a login and a command, then the halt.
    t.sendline("2")
    t.expect("login: ")
    t.sendline("user")
    t.expect("password: ")
    t.sendline(PASSWORD)
    t.expect(PROMPT)
    t.sendline("echo after-the-end-key")
    t.expect("after-the-end-key")
    t.expect(PROMPT)
    t.log_out_and_halt()
    print("end key: ok")


if __name__ == "__main__":
    main(sys.argv[1])
