#!/usr/bin/env python3
"""Boots tarmun in host mode against state directories an attacker or a crash left behind:
a FIFO or damaged text in place of state.json, a FIFO in place of the journal, the temporary
of a save that was killed; and with console input cut short by an over-long line."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

MAX_LINE = 64 << 10
DROPPED = b"input: a line is longer than 65536 bytes: the rest of the input is dropped\n"


def boot(binary, state, text):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
    env.update(ZELKO_STATE_DIR=state, TERM="dumb", NO_COLOR="1", HOME=state)
    try:
        return subprocess.run([binary], input=text, env=env, capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        sys.exit("the boot did not reach its menu's end in 120 s (blocked on the state directory?)")


def fail(why, run):
    sys.exit("%s\nstdout:\n%s\nstderr:\n%s" % (why, run.stdout.decode(errors="replace"),
                                              run.stderr.decode(errors="replace")))


def kept_aside(state):
    names = [n for n in os.listdir(state) if n.startswith("state.json.unreadable-")]
    return [os.path.join(state, n) for n in names]


def damaged_state(binary, work, name, make, check_kept):
    state = os.path.join(work, name)
    os.makedirs(state)
    make(os.path.join(state, "state.json"))
    stale = os.path.join(state, ".state-4242.tmp")
    with open(stale, "w") as f:
        f.write("half a save")
    run = boot(binary, state, b"4\n")
    out = run.stdout.decode(errors="replace")
    if run.returncode != 0 or "State saved. System halted." not in out:
        fail("%s: the boot did not shut down cleanly" % name, run)
    if "Fresh boot (no saved state)" not in out:
        fail("%s: no fresh boot line" % name, run)
    kept = kept_aside(state)
    if len(kept) != 1 or ("kept as " + kept[0]) not in out:
        fail("%s: the boot did not say where the state file was kept (%s)" % (name, kept), run)
    check_kept(kept[0])
    if not stat.S_ISREG(os.lstat(os.path.join(state, "state.json")).st_mode):
        fail("%s: shutdown did not write a regular state.json" % name, run)
    if os.path.exists(stale):
        fail("%s: the temporary of the killed save is still there" % name, run)


def main(binary):
    work = tempfile.mkdtemp(prefix="state_dir_boot.")
    try:
        def is_fifo(path):
            if not stat.S_ISFIFO(os.lstat(path).st_mode):
                sys.exit("the FIFO was not the file kept aside")

        def holds_damage(path):
            with open(path) as f:
                if f.read() != '{"fs": {':
                    sys.exit("the damaged file was not kept unchanged")

        damaged_state(binary, work, "fifo", os.mkfifo, is_fifo)
        damaged_state(binary, work, "damaged", lambda p: open(p, "w").write('{"fs": {'),
                      holds_damage)

        # A FIFO in the journal's place: the replay refuses it instead of waiting for a writer.
        state = os.path.join(work, "journal-fifo")
        os.makedirs(state)
        os.mkfifo(os.path.join(state, "undo.log"))
        run = boot(binary, state, b"4\n")
        if run.returncode != 0 or b"State saved. System halted." not in run.stdout:
            fail("journal-fifo: the boot did not shut down cleanly", run)

        # An over-long line at the menu: the "4" after it is never read, and the process
        # says why and fails.
        state = os.path.join(work, "long")
        run = boot(binary, state, b"x" * (MAX_LINE + 1) + b"\n4\n")
        if run.returncode == 0:
            fail("input cut short ended with status 0", run)
        if run.stderr.count(DROPPED) != 1:
            fail("standard error did not say once that the input was cut short", run)
        if b"State saved" in run.stdout:
            fail("a line after the over-long one ran", run)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("state directory boots: ok")


if __name__ == "__main__":
    main(sys.argv[1])
