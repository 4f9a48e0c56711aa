#!/usr/bin/env python3
"""The flow and sql commands from a shell session of tarmun (host mode, on a
pseudo-terminal): a timer pipeline through a filter to the terminal, a count, an error, an
interrupt that ends an endless pipeline, and statements for the database service with
results as tables, and a transaction that lasts from one command to the next."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from terminal import PROMPT, host_session  # noqa: E402

PASSWORD = "flow-sql-secret"


def run(t, line, *want):
    """Types `line` and waits for each of `want` in turn, then the prompt; gives what the
    terminal showed from the line's echo to that prompt."""
    start = len(t.shown())
    t.sendline(line)
    t.expect(line)  # the echo
    for w in want:
        t.expect(w)
    t.expect(PROMPT)
    return t.shown()[start:]


def main(binary):
    t = host_session("flow and sql", binary, PASSWORD, "flow_sql.")

    before = int(time.time())
    out = run(t, "flow 'ingest timer:100ms:5 | filter n >= 2 | ship stdout'",
              "flow: 4 records shipped")
    lines = re.findall(r"^  n=(\d+) t=(\d+)\r?$", out, re.M)
    if [n for n, _ in lines] != ["2", "3", "4", "5"]:
        t.fail("records %r" % lines)
    if not all(before <= int(s) <= int(time.time()) for _, s in lines):
        t.fail("times %r outside %d..now" % (lines, before))
    run(t, "flow 'ingest timer:1ms:300 | map key=k1 | filter key == k1 | ship count'",
        "flow: 300 records shipped")
    run(t, "flow 'ingest timer:0s | ship stdout'", 'flow: ingest: timer duration "0s" invalid')
    run(t, "flow 'ingest timer:1ms | filter n | ship stdout'",
        "flow: filter takes <field> <op> <value>, op one of > < >= <= == != has")

    # Ctrl-C ends a pipeline whose source never ends, well before its minute is up.
    t.sendline("flow 'ingest timer:1h | ship stdout'")
    t.expect("ship stdout'")
    time.sleep(0.5)
    started = time.monotonic()
    t.p.sendintr()
    t.expect("flow: 0 records shipped")
    t.expect(PROMPT)
    if time.monotonic() - started > 10:
        t.fail("the interrupt took %.1fs to end the run" % (time.monotonic() - started))

    run(t, "sql -e \"CREATE TABLE pets (id INT PRIMARY KEY, name TEXT); "
           "INSERT INTO pets VALUES (1, 'rex'), (2, NULL)\"",
        "table 'pets' created", "2 row(s) inserted")
    out = run(t, "sql -e SELECT '*' FROM pets ORDER BY id", "2 row(s)")
    table = ("+----+------+\r\n| id | name |\r\n+----+------+\r\n| 1  | rex  |\r\n"
             "| 2  | NULL |\r\n+----+------+\r\n2 row(s)")
    if table not in out:
        t.fail("the table %r is not in %r" % (table, out))
    run(t, "sql -e 'SELECT * FROM nothere; SELECT COUNT(*) FROM pets'",
        "ERROR: table 'nothere' does not exist", "1 row(s)")
    run(t, "echo $?", "1")
    # A transaction left open in this session is this session's only.
    run(t, "sql -e 'BEGIN; DELETE FROM pets WHERE id = 1'", "transaction")
    run(t, "sql -e ROLLBACK", "rolled back")
    run(t, "sql -e SELECT COUNT'(*)' FROM pets", "| 2 ")

    t.log_out_and_halt()
    print("flow and sql: ok")


if __name__ == "__main__":
    main(sys.argv[1])
