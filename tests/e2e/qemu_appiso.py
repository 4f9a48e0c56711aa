#!/usr/bin/env python3
"""An isolated application on the desktop under QEMU (TCG), on the machine and with the guest
program of the window-manager scenario (qemu_wm.py): wm_check opens "Delta", an application
that runs in a process of its own (wm_check started again as that process) and draws into a
shared surface file, whose window fills its content with orange.

The test opens Delta and sees its frame on the screen (`screendump`) and its process in the
process table; kills the process from the table and sees the window stay open with the stopped
panel while the desktop goes on drawing (Alpha opened from the dock shows); closes Delta's
window with its close button, which empties the table; and opens Delta again, which comes back
under the same instance name in a new process and draws again. Last, "Probe", isolated too,
asks Delta's broker for a shell line and its own broker for the service host's halt: Delta's
broker drops Probe's process (it serves Delta's alone) and Probe's refuses the halt, which the
desktop terminal's capability does not grant; neither call reaches the service host.

Usage: qemu_appiso.py path/to/tarmun [path/to/wm_check]. Skips, with success, where QEMU, a
kernel image or its modules are missing. Every wait has a time-out; QEMU is killed whatever
happens."""
import re
import sys

import pexpect

import qemu_wm as qwm

DELTA = (0xd0, 0x80, 0x20)
STOPPED = (0x1a, 0x12, 0x12)
DELTA_X, DELTA_Y, DELTA_W, DELTA_H = 16, 16, 402, 327
PROBE_TRIES, PROBE_WAIT = 12, 5  # pastes until Probe's window exists, seconds after each


def procs(d):
    """The isolated processes as (instance, pid, alive, frames)."""
    d.c.send("procs")
    text = d.c.expect("end")
    return [(i, int(p), a == "1", int(f)) for i, p, a, f in
            re.findall(r"proc (\S+) (\d+) ([01]) (\d+)", text)]


def delta_points(colour):
    """A few points of Delta's content away from the panels' text lines, with a colour."""
    x, y = DELTA_X + 1, DELTA_Y + 26
    return [(x + dx, y + dy, colour) for dx, dy in
            ((10, 60), (DELTA_W // 2, DELTA_H // 2), (DELTA_W - 13, DELTA_H - 38))]


def open_delta(d):
    d.c.send("open delta")
    m = d.c.expect_re(r"(opened|open failed)\r*\n")
    if m.group(1) != "opened":
        d.c.fail("wm_check could not open the isolated Delta")
    d.until("Delta in the window list", lambda: "Delta" in d.titles()[0])
    d.shows("Delta's frame from its own process", delta_points(DELTA))
    rows = d.until("Delta's process in the table with a frame",
                   lambda: (lambda r: r if len(r) == 1 and r[0][2] and r[0][3] > 0 else None)(
                       procs(d)))
    return rows[0]


def scenario(d):
    steps = []
    inst, pid, _, frames = open_delta(d)
    if inst != "delta":
        d.c.fail("the first instance is %r, want delta" % inst)
    steps.append("Delta opened as %s in pid %d (%d frames)" % (inst, pid, frames))
    # Killed from the process table: the window stays and shows the stopped panel.
    d.c.send("kill delta")
    d.c.expect("killed 1")
    d.shows("Delta's stopped panel", delta_points(STOPPED))
    d.until("Delta listed as not alive", lambda: [r[2] for r in procs(d)] == [False])
    if "Delta" not in d.titles()[0]:
        d.c.fail("Delta's window closed when its process was killed")
    steps.append("kill leaves the stopped panel")
    # The desktop draws on: Alpha from the dock.
    d.click(*qwm.dock_icon(d, 0))
    d.until("Alpha opened beside Delta", lambda: d.titles()[0] == ["Delta", "Alpha"])
    d.shows("Alpha's content", d.content(d.window("Alpha")))
    steps.append("the desktop opens Alpha meanwhile")
    # Delta's close button (the first of the three, 15 pixels from its left edge).
    d.click(DELTA_X + 15, DELTA_Y + 13)
    d.until("Delta closed", lambda: d.titles()[0] == ["Alpha"])
    d.until("the process table emptied", lambda: procs(d) == [])
    steps.append("closing the window empties the table")
    again, pid2, _, _ = open_delta(d)
    if again != "delta" or pid2 == pid:
        d.c.fail("reopened as %s in pid %d; want delta in a new process (was %d)" %
                 (again, pid2, pid))
    steps.append("reopened as %s in pid %d" % (again, pid2))
    steps.append(probe(d))
    return steps


def probe(d):
    """Probe's calls to Delta's broker and to the halt through its own; a step's text."""
    d.c.send("open probe")
    m = d.c.expect_re(r"(opened|open failed)\r*\n")
    if m.group(1) != "opened":
        d.c.fail("wm_check could not open the isolated Probe")
    # A paste reaches Probe once its process has built its window: asked again until then.
    for _ in range(PROBE_TRIES):
        d.c.send("probe")
        d.c.expect("probe sent")
        if d.c.p.expect([r"app probe: probe: delta's broker: (\w+)\r*\n", pexpect.TIMEOUT],
                        timeout=PROBE_WAIT) == 0:
            break
    else:
        d.c.fail("Probe's process never answered")
    before, theirs = d.c.p.before, d.c.p.match.group(1)
    if theirs != "refused":
        d.c.fail("Delta's broker %s Probe's process" % theirs)
    if not re.search(r"broker \S*/delta\.broker\.sock: dropping connection: peer pid \d+ is "
                     r"not the application", before):
        d.c.fail("Delta's broker did not log the peer it dropped: %r" % before[-400:])
    m = d.c.expect_re(r"app probe: probe: svchost 906: ([^\r\n]*)\r*\n")
    if m.group(1) != "not permitted: svchost op is not granted by this app's Use":
        d.c.fail("the halt through Probe's broker answered %r" % m.group(1))
    if "upstream svchost" in before + d.c.p.before:
        d.c.fail("a probe's call reached the service host")
    return "Delta's broker drops Probe's process; Probe's broker refuses the halt"


def main(binary, program=None):
    ran = qwm.run(binary, program, "appiso", 300, scenario)
    if ran is None:
        return
    d, steps = ran
    print("qemu appiso e2e: %dx%d: %s" % (d.w, d.h, "; ".join(steps)))
    print("qemu appiso e2e: ok")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)
