"""The web server from the console in host mode, in a network namespace of the test's own:
root starts "httpd" (a child service that reaches PID 1's file host through the router),
curl reads the welcome page and is refused an upload, and status and log count both."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import host_mode  # noqa: E402

PASSWORD = "httpd-console-secret"
PROMPT = "root@zelko:~# "


def check(binary, work):
    c = host_mode.spawn(binary, os.path.join(work, "state"), ZELKO_ROOT_PASSWORD=PASSWORD,
                        ZELKO_USER_PASSWORD=PASSWORD)
    c.expect("Select ")
    c.sendline("2")
    c.expect("login: ")
    c.sendline("root")
    c.expect("password: ")
    c.sendline(PASSWORD)
    c.expect_exact(PROMPT)
    c.sendline("httpd start -p 8080")
    c.expect_exact("httpd started: http on :8080 (root: /var/www, vfs)")
    c.expect_exact(PROMPT)

    def curl(*args):
        return host_mode.curl(c, *args)

    got = curl("http://127.0.0.1:8080/")
    if "Welcome to Zelko httpd" not in got or not got.endswith(" 200"):
        sys.exit("GET / answered %r" % got)
    got = curl("-T", "/etc/hostname", "http://127.0.0.1:8080/up.txt")
    if not got.endswith(" 403"):
        sys.exit("PUT answered %r" % got)
    c.sendline("httpd status")
    c.expect(r"httpd: running on :8080 \(root: /var/www, vfs, uptime: \d+s, 2 requests\)")
    c.expect_exact(PROMPT)
    c.sendline("httpd log")
    c.expect(r"\d\d/\w\w\w/\d{4}:\d\d:\d\d:\d\d GET / 200 \d+\r\n")
    c.expect(r"\d\d/\w\w\w/\d{4}:\d\d:\d\d:\d\d PUT /up.txt 403 \d+\r\n")
    c.expect_exact(PROMPT)
    c.sendline("httpd stop")
    c.expect_exact("httpd stopped")
    c.expect_exact(PROMPT)
    if not curl("http://127.0.0.1:8080/").startswith(" 000"):
        sys.exit("the server still answers after stop")
    c.sendline("logout")
    c.expect("Select ")
    host_mode.halt(c)


def main(binary):
    host_mode.skip_unless_root_with("curl", "nsenter")
    host_mode.run("httpd_console.", lambda work: check(binary, work))


if __name__ == "__main__":
    main(sys.argv[1])
