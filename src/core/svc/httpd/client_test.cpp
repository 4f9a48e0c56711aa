/*
 * Runs one conversation through the typed client against a real server object and compares each
 * outcome, put into words, with the expected text. The cases share that server, so their order
 * matters: the later 404 and the log line depend on the start before them.
 */
#include "core/svc/httpd/client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/svc/fshost/fshost.h"
#include "core/svc/httpd/httpd.h"
#include "core/svc/svc_testing.h"

namespace zelko::svc {
namespace {

using Case = testing::ClientCase<HTTPDClient>;
using testing::Outcome;

std::string running(const HTTPDStatus& st) {
    return st.Running ? (st.Port > 0 ? "running" : "running without a port") : "stopped";
}

// A start on a port of the system's choosing, with a certificate when one is named.
HTTPDStartArg anyPort(std::string cert = "") {
    HTTPDStartArg arg;
    // The port is optional in the argument, so this zero counts as given and replaces the 8080 the
    // server was built with.
    arg.Port = 0;
    arg.Cert = std::move(cert);
    return arg;
}

std::string statusCode(const HTTPDResponse& r) {
    return std::to_string(r.Status);
}

// A start, two requests and a stop through the client, against the server over a file tree
// of its own.
TEST(HTTPDClientTest, AgainstTheServer) {
    std::unique_ptr<FsHost> fs = NewFsHost();
    DirectCaller files(*fs);
    HTTPD server(&files, 8080, "/var/www", HTTPDSettings{});
    const std::vector<Case> cases = {
        {[](HTTPDClient& c) { return Outcome(c.Status(), running); }, "stopped"},
        {[](HTTPDClient& c) {
             // Nothing has been started yet, so the answer is made without a look at the file
             // tree.
             return Outcome(c.Request({"GET", "/", {}, "", 0}), statusCode);
         },
         "503"},
        {[](HTTPDClient& c) { return Outcome(c.Start(anyPort("/c.pem"))); },
         "refused: httpd: TLS needs both cert and key"},
        {[](HTTPDClient& c) { return Outcome(c.Start(anyPort()), running); }, "running"},
        {[](HTTPDClient& c) {
             // The start puts only index.html under the root, so no file stands behind this path.
             return Outcome(c.Request({"GET", "/nothing", {}, "", 0}), statusCode);
         },
         "404"},
        {[](HTTPDClient& c) {
             // The earlier 503 was logged too, but a successful start clears the list.
             return Outcome(c.Log(), [](const std::vector<HTTPDLogEntry>& entries) {
                 std::string out;
                 for (const HTTPDLogEntry& e : entries)
                     out += e.Method + " " + e.Path + " " + std::to_string(e.Status) + ";";
                 return out;
             });
         },
         "GET /nothing 404;"},
        {[](HTTPDClient& c) { return Outcome(c.Stop()); }, "ok"},
        {[](HTTPDClient& c) { return Outcome(c.Status(), running); }, "stopped"},
    };
    testing::RunClientCases(server, cases);
}

}  // namespace
}  // namespace zelko::svc
