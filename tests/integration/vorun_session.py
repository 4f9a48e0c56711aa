#!/usr/bin/env python3
"""The vorun text browser from a shell session of tarmun (host mode, on a pseudo-terminal),
against a small site of the test's own on loopback: the page as text with its numbered
links, a link followed by number and the way back with b, control bytes in a page's text
and links kept from the terminal, a page whose script changes its tree and logs an escape
sequence (the text arrives, the ESC byte does not), a page whose script never ends (stopped
at its budget, the page printed all the same), and q back to the shell prompt. Nothing
leaves this machine."""
import http.server
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from terminal import PROMPT, host_session  # noqa: E402

PASSWORD = "vorun-session-secret"
HINT = "vorun> [n] follow · b back · o <url> · q quit\nvorun> "

SITE = {
    "/index.html": "<html><head><title>ignored</title></head><body><h1>Fixture home</h1>"
                   "<p>the first page</p><a href=\"two.html\">two</a> "
                   "<a href=\"script.html\">script</a> <a href=\"/loop.html\">loop</a>"
                   "</body></html>",
    # Control bytes in the text, raw and as a character reference, and in a link's address:
    # a title change, a screen clear and SGR sequences that only the text of may reach the
    # terminal.
    "/two.html": "<html><body><p>the second page\x1b]0;retitled\x07\x1b[2J&#27;[1m end</p>"
                 "<a href=\"index.html\">home</a> <a href=\"odd\x1b[31m.html\">odd</a>"
                 "</body></html>",
    # The script changes its own tree and logs what it sees there, then a line with an SGR
    # sequence and a bell; console output keeps its text and loses the control bytes.
    "/script.html": "<html><body><p id=\"t\">as served</p><script>"
                    "document.getElementById('t').textContent = 'changed by script';"
                    "console.log('tree=' + document.getElementById('t').textContent);"
                    "console.log('esc=\\u001b[31mred\\u001b[0m bell=\\u0007 end');"
                    "</script></body></html>",
    # An endless script, then one that still runs after the first is stopped.
    "/loop.html": "<html><body><p>still here after the loop</p>"
                  "<script>while (true) {}</script>"
                  "<script>console.log('after the loop');</script></body></html>",
}
asked = []


class Site(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        asked.append(self.path)
        body = SITE.get(self.path)
        if body is None:
            self.send_error(404)
            return
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def main(binary):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Site)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    t = host_session("vorun", binary, PASSWORD, "vorun_session.")

    def page(line, address, *want):
        """Types `line` at the shell or vorun prompt, waits for the page at `address` and the
        next vorun prompt, and checks that each of `want` was shown meanwhile; gives what the
        terminal showed from the echo of `line` on, with the terminal's line ends as "\\n"."""
        start = len(t.shown())
        t.sendline(line)
        t.expect("┌─ Vorun ─ " + address)
        t.expect("q quit")
        t.expect("vorun> ")
        out = t.shown()[start:].replace("\r\n", "\n")
        if "\x1b" in out or "\x07" in out:
            t.fail("a control byte reached the terminal after %r: %r" % (line, out))
        for w in want:
            if w not in out:
                t.fail("%r is not shown after %r" % (w, line))
        if not out.endswith(HINT):
            t.fail("the page after %r does not end in the prompt: %r" % (line, out))
        return out

    home = base + "/index.html"
    out = page("vorun " + home, home, "Fixture home", "the first page")
    want = ("┌─ Vorun ─ %s\nFixture home\n\nthe first page\ntwo [1] script [2] loop [3]\n\n"
            "─── links ───\n  [1] two.html\n  [2] script.html\n  [3] /loop.html\n" % home)
    if want + HINT not in out:
        t.fail("the first page reads %r, want %r" % (out, want + HINT))

    # Link 1: its text and link list reach the terminal without their control bytes. Then
    # back: the home page again, fetched anew.
    page("1", base + "/two.html", "the second page]0;retitled[2J[1m end\n",
               "  [1] index.html\n  [2] odd[31m.html\n")
    page("b", home, "the first page")

    # The script's change shows in its own tree, the page prints as served, and the ESC and
    # bell bytes are gone from the script's line.
    out = page("2", base + "/script.html", "tree=changed by script\n",
               "esc=[31mred[0m bell= end\n", "as served\n")
    if out.find("tree=changed by script") > out.find("┌─ Vorun ─ "):
        t.fail("the console lines come after the page: %r" % out)
    page("b", home)

    # The endless script is stopped at its step budget: the next script runs and the page
    # is printed, well before the test's time-out.
    started = time.monotonic()
    page("3", base + "/loop.html", "after the loop", "still here after the loop")
    if time.monotonic() - started > 20:
        t.fail("the endless script held the page for %.1fs" % (time.monotonic() - started))

    # q ends the browser; the shell reads on.
    t.sendline("q")
    t.expect("q\r\n" + PROMPT)
    t.sendline("echo back-at-the-shell")
    t.expect("echo back-at-the-shell\r\nback-at-the-shell\r\n" + PROMPT)
    want_asked = ["/index.html", "/two.html", "/index.html", "/script.html", "/index.html",
                  "/loop.html"]
    if asked != want_asked:
        t.fail("the site was asked for %r, want %r" % (asked, want_asked))
    t.log_out_and_halt()
    server.shutdown()
    print("vorun session: ok")


if __name__ == "__main__":
    main(sys.argv[1])
