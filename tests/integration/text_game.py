#!/usr/bin/env python3
"""A person plays at the console: tarmun in host mode on a pseudo-terminal, log in, start
2048, move, quit with its final score, then a Sudoku with a refused move, and the shell
prompt comes back after each."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from terminal import PROMPT, host_session  # noqa: E402

PASSWORD = "game-test-secret"
MOVE = "move [w=up a=left s=down d=right, q=quit]: "


def main(binary):
    t = host_session("text game", binary, PASSWORD, "text_game.")

    t.sendline("2048")
    t.expect("── 2048 ──  score: 0")
    t.expect(MOVE)
    for key in ["a", "w", "d", "s", "x", ""]:
        t.sendline(key)
        t.expect("── 2048 ──  score: ")
        t.expect(MOVE)
    t.sendline("Q")
    t.expect("Final score: ")
    t.expect(PROMPT)

    t.sendline("sudoku")
    t.expect("── SUDOKU ──")
    t.expect("place '<col> <row> <val>' (val 0=clear, q=quit): ")
    t.sendline("10 1 1")
    t.expect("col/row 1..9, val 0..9")
    t.sendline("q")
    t.expect(PROMPT)
    t.sendline("echo after-the-games")
    t.expect("after-the-games")
    t.expect(PROMPT)
    t.log_out_and_halt()
    print("text game: ok")


if __name__ == "__main__":
    main(sys.argv[1])
