/*
 * Takes the httpd command from stopped to running and back in one shell, comparing output and exit
 * status. The steps share that shell and depend on their order: the login permits the start, the
 * start yields the port that later lines quote, and the single request is what status counts and
 * log prints.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/fmt.h"
#include "cli/shell/shell_testing.h"
#include "core/svc/httpd/client.h"
#include "core/svc/httpd/httpd.h"

namespace zelko::shell {
namespace {

TEST(Httpd, StartStatusLogStop) {
    ShellFixture f;
    // Port 8080 and /var/www are only what the service is built with; the successful start below
    // overrides both.
    f.host().Register(
        std::make_shared<svc::HTTPD>(&f.host(), 8080, "/var/www", svc::HTTPDSettings{}));
    expectLines(f,
                {
                    {"httpd", "httpd: not running\n", 0},
                    {"httpd start -p 0",
                     "httpd: permission denied: only root or the machine's owner may do this\n", 1},
                });
    f.shell().LoginAs("root");
    // These must all leave the service stopped, or the start that follows would not be the first
    // to succeed.
    expectLines(f, {
                       {"httpd start -p 0 -c /c.pem", "httpd: TLS needs both cert and key\n", 1},
                       {"httpd start -p 0 -d -r /no/such/dir",
                        "httpd: document root /no/such/dir is not a directory on disk\n", 1},
                       {"httpd frobnicate",
                        "usage: httpd [start|stop|status|log] [-p port] [-r root] [-d] [-c cert -k "
                        "key]\n  -d  serve the real filesystem (streams, Range) instead of the "
                        "VFS\n  -c/-k  PEM cert and key: serve HTTPS\n",
                        1},
                   });

    // -p 0: the line names the port the service chose; a relative root is the working
    // directory's.
    const std::string started = f.run("cd /tmp && httpd start -p 0 -r site");
    EXPECT_EQ(f.shell().LastExit(), 0);
    svc::HTTPDClient client(f.host());
    const auto st = client.Status();
    // Fatal on failure, because st is dereferenced from here on.
    ASSERT_TRUE(st.ok());
    ASSERT_GT(st->Port, 0);
    EXPECT_EQ(started,
              base::Sprintf("httpd started: http on :%d (root: /tmp/site, vfs)\n", st->Port));
    // The test never writes this page itself; it is there once the start has succeeded.
    EXPECT_NE(f.file("/tmp/site/index.html").find("Welcome to Zelko httpd"), std::string::npos);

    // ok() covers the call alone; the 404 for this path is checked through the log.
    svc::HTTPDRequest req{"GET", "/nothing", {}, "", 0};
    ASSERT_TRUE(client.Request(req).ok());
    const std::string status = f.run("httpd status");
    EXPECT_EQ(status, base::Sprintf("httpd: running on :%d (root: /tmp/site, vfs, uptime: 0s, 1 "
                                    "requests)\n",
                                    st->Port));
    const std::string log = f.run("httpd log");
    EXPECT_TRUE(log.ends_with(" GET /nothing 404 24\n")) << log;
    // The time stamp varies, so the tail is compared as text and the whole by length, against a
    // sample whose stamp is also 20 characters. A second log entry would fail this too.
    EXPECT_EQ(log.size(), std::string("07/Mar/2026:09:05:01 GET /nothing 404 24\n").size()) << log;

    expectLines(f, {
                       {"httpd stop", "httpd stopped\n", 0},
                       {"httpd status", "httpd: not running\n", 0},
                   });
}

}  // namespace
}  // namespace zelko::shell
