"""The site the browser scenario (qemu_browser.py) visits, served from the host's loopback by a
thread of the test: three pages, each led by a block of a colour of its own that the test looks
for on the guest's screen, and a record of every request the site answered.

- /             the index: its block, and below it one link, to /second.html
- /second.html  its block, and below it a form that posts its one text field and a hidden
                field to /submit
- POST /submit  records the request and answers with the thanks page and its block
- /truncated.html  its block, and below it ten pictures, /truncated.jpg?0 to ?9: each a JPEG of
                a few hundred bytes that claims 16384 x 4096 pixels and ends early
                (truncated_jpeg); a browser shows each as its placeholder

Nothing else is on the site (404). A request body is read only up to MAX_BODY bytes."""
import http.server
import struct
import threading

INDEX, SECOND, THANKS, TRUNCATED = 0xC8402C, 0x2CA05A, 0x3C5AC8, 0xB4A01E  # the blocks' colours
BLOCK_H = 220  # the blocks' height; each page is laid out with no margin
LINK_COLOUR, FIELD_COLOUR = 0x7A1FA2, 0x1F6F7A
FIELD, PLACEHOLDER = "note", "Note"
HIDDEN = ("via", "qemu")  # the form's hidden field: its name and value
SUBMIT = "/submit"
MAX_BODY = 64 * 1024


def page(title, colour, rest=""):
    return ("<!doctype html><html><head><title>%s</title></head><body style=\"margin:0\">"
            "<div style=\"background:#%06x;height:%dpx\"></div>%s</body></html>" %
            (title, colour, BLOCK_H, rest)).encode()


PAGES = {
    "/": page("Index", INDEX,
              "<p><a href=\"/second.html\" style=\"color:#%06x;font-size:28px\">Onward</a></p>" %
              LINK_COLOUR),
    "/second.html": page("Second", SECOND,
                         "<form action=\"%s\" method=\"post\"><input type=\"hidden\" name=\"%s\" "
                         "value=\"%s\"><input name=\"%s\" placeholder=\"%s\" "
                         "style=\"color:#%06x;font-size:28px\"></form>" %
                         ((SUBMIT,) + HIDDEN + (FIELD, PLACEHOLDER, FIELD_COLOUR))),
}
THANKS_PAGE = page("Thanks", THANKS, "<p>Thank you.</p>")
TRUNCATED_JPEG = "/truncated.jpg"
PAGES["/truncated.html"] = page("Truncated", TRUNCATED, "".join(
    "<img src=\"%s?%d\">" % (TRUNCATED_JPEG, i) for i in range(10)))


def truncated_jpeg(width=16384, height=4096, data=32):
    """A greyscale baseline JPEG that claims width x height pixels and ends, without its end
    marker, after `data` bytes of picture data: 166 bytes that ask for a 256 MiB picture. Both of
    its code tables hold one code of one bit, so each 8 x 8 block would take two bits."""
    def segment(marker, body):
        return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body

    quant = segment(0xDB, b"\x00" + b"\x01" * 64)
    frame = segment(0xC0, struct.pack(">BHHB", 8, height, width, 1) + b"\x01\x11\x00")
    one_code = b"\x01" + b"\x00" * 15 + b"\x00"
    tables = segment(0xC4, b"\x00" + one_code + b"\x10" + one_code)
    scan = segment(0xDA, b"\x01\x01\x00\x00\x3f\x00")
    return b"\xff\xd8" + quant + frame + tables + scan + b"\x00" * data


class Request:
    """One request as the site saw it."""

    def __init__(self, method, path, content_type, body):
        self.method, self.path, self.content_type, self.body = method, path, content_type, body

    def __repr__(self):
        if self.method == "GET":
            return "GET %s" % self.path
        return "%s %s (%s) %r" % (self.method, self.path, self.content_type, self.body)


class Site:
    """The site on 127.0.0.1 at a port the system picks; start() serves it, close() stops it.
    `pages` (path to body) stands in for PAGES, for a scenario that adds pages of its own."""

    def __init__(self, pages=None):
        pages = PAGES if pages is None else pages
        self.lock = threading.Lock()
        self.seen = []
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self, status, body, content_type="text/html; charset=utf-8"):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                site.record(Request("GET", self.path, "", b""))
                if self.path.split("?")[0] == TRUNCATED_JPEG:
                    self.answer(200, truncated_jpeg(), "image/jpeg")
                    return
                body = pages.get(self.path)
                if body is None:
                    self.answer(404, b"<p>not here</p>")
                else:
                    self.answer(200, body)

            def do_POST(self):
                try:
                    length = int(self.headers.get("Content-Length", ""))
                except ValueError:
                    length = -1
                if length < 0 or length > MAX_BODY:
                    site.record(Request("POST", self.path, self.headers.get("Content-Type", ""),
                                        None))
                    self.answer(400, b"<p>no body of a length this site reads</p>")
                    return
                body = self.rfile.read(length)
                site.record(Request("POST", self.path, self.headers.get("Content-Type", ""),
                                    body))
                if self.path == SUBMIT:
                    self.answer(200, THANKS_PAGE)
                else:
                    self.answer(404, b"<p>not here</p>")

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    @property
    def port(self):
        return self.server.server_address[1]

    def start(self):
        self.thread.start()

    def close(self):
        if self.thread.is_alive():
            self.server.shutdown()
        self.server.server_close()

    def record(self, request):
        with self.lock:
            self.seen.append(request)

    def requests(self):
        with self.lock:
            return list(self.seen)
