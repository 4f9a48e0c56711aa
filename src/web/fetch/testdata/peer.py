#!/usr/bin/python3
"""A loopback HTTP peer for the fetch tests. Prints its port, then serves until stdin closes.

Paths:
  /echo                 the request line, headers and body, as text
  /status/N             status N with a short body
  /redirect/N           N redirects (302) down to /echo
  /to?u=URL&code=C&c=K  one redirect to URL (status C, 302 by default), setting cookie K
  /loop                 redirects to itself forever
  /big/N                N bytes of "x" with a Content-Length
  /cut                  announces 1000 bytes, sends 10 and hangs up
  /stall                sends nothing at all for a long time
  /fatheader            a response header of 70 KiB
  /slowbody             announces 100 bytes, sends 5 and then nothing for a long time
  /set?c=COOKIE         sets one cookie
  /cookies              the Cookie header it got
  /cache...?cc=..&etag=..&lm=..  a body with those headers; answers 304 to a matching validator
  /type?t=CT            a body "caf\\xe9" with that Content-Type
  /hits?p=PATH          how many requests PATH has had
  /interim?code=C       an interim answer of status C (with a Link header), then 200 "hi"
  /controls             a status text and a header holding C1 controls as lone bytes
  /file/NAME            the body "file NAME"
  /moved/NAME           a redirect (302) to /file/.profile
"""
import http.server
import socketserver
import sys
import threading
import time
import urllib.parse

hits = {}
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with lock:
            hits[url.path] = hits.get(url.path, 0) + 1
            count = hits[url.path]
        p = url.path
        if p == "/echo":
            text = "%s %s\n" % (self.command, self.path)
            for k, v in self.headers.items():
                text += "%s: %s\n" % (k, v)
            self.reply(200, text.encode() + b"\n" + body, [("Content-Type", "text/plain")])
        elif p.startswith("/status/"):
            self.reply(int(p[8:]), b"status body")
        elif p.startswith("/redirect/"):
            n = int(p[10:])
            self.reply(302, b"", [("Location", "/redirect/%d" % (n - 1) if n > 1 else "/echo")])
        elif p == "/to":
            headers = [("Location", q["u"])]
            if q.get("c"):
                headers.append(("Set-Cookie", q["c"]))
            self.reply(int(q.get("code", "302")), b"", headers)
        elif p == "/loop":
            self.reply(302, b"", [("Location", "/loop")])
        elif p.startswith("/big/"):
            self.reply(200, b"x" * int(p[5:]), [("Content-Type", "video/mp4")])
        elif p == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.send_header("Cache-Control", "max-age=600")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif p == "/slowbody":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.send_header("Cache-Control", "max-age=600")
            self.end_headers()
            self.wfile.write(b"01234")
            self.wfile.flush()
            time.sleep(30)
        elif p == "/fatheader":
            self.reply(200, b"x", [("X-Fat", "f" * (70 << 10))])
        elif p == "/stall":
            time.sleep(30)
        elif p == "/set":
            self.reply(200, b"set", [("Set-Cookie", q["c"])])
        elif p == "/cookies":
            self.reply(200, (self.headers.get("Cookie") or "").encode())
        elif p.startswith("/cache"):
            headers = []
            if q.get("cc"):
                headers.append(("Cache-Control", q["cc"]))
            if q.get("etag"):
                headers.append(("ETag", q["etag"]))
            if q.get("lm"):
                headers.append(("Last-Modified", q["lm"]))
            inm = self.headers.get("If-None-Match")
            ims = self.headers.get("If-Modified-Since")
            if (inm and inm == q.get("etag")) or (ims and ims == q.get("lm")):
                self.reply(304, b"", headers)
            else:
                self.reply(200, ("body %d" % count).encode(), headers)
        elif p == "/type":
            self.reply(200, b"caf\xe9", [("Content-Type", q.get("t", ""))])
        elif p == "/interim":
            self.wfile.write(("HTTP/1.1 %s Interim\r\nLink: </s.css>; rel=preload\r\n\r\n"
                              % q["code"]).encode())
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi")
            self.close_connection = True
        elif p == "/controls":
            self.send_response(200, "Fine\x9b2J")
            self.send_header("X-Evil", "\x9b2J\x9d0;title\x9c")
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
        elif p.startswith("/file/"):
            self.reply(200, ("file " + p[6:]).encode("latin-1"))
        elif p.startswith("/moved/"):
            self.reply(302, b"", [("Location", "/file/.profile")])
        elif p == "/hits":
            with lock:
                n = hits.get(q["p"], 0)
            self.reply(200, str(n).encode())
        else:
            self.reply(404, b"no such path")

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


main()
