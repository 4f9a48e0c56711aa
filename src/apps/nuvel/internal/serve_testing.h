#pragma once

// Tests only: a folder of pages served over HTTP on loopback by python's http.server, started
// and stopped by the test; the recording variant also reports every request it gets.

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/strconv.h"
#include "web/fetch/internal/peer_testing.h"

namespace zelko::nuvel::testing {

// One request as a RecordingServer saw it.
struct RecordedRequest {
    std::string Method;
    std::string Path;                            // with the query, as sent
    std::map<std::string, std::string> Headers;  // names lower-cased
    std::string Body;                            // bytes as Latin-1 characters
};
ZELKO_JSON_FIELDS(RecordedRequest, (Method, "method"), (Path, "path"), (Headers, "headers"),
                  (Body, "body"))

namespace internal {

// Serves the folder given as its first argument like http.server does, and prints one line
// "REQ <json>" a request (before answering it). A POST is answered with a small page titled
// "Posted".
inline constexpr std::string_view kRecordingScript = R"py(
import http.server, json, sys

class Handler(http.server.SimpleHTTPRequestHandler):
    def record(self, body):
        line = {"method": self.command, "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("latin-1")}
        print("REQ " + json.dumps(line), flush=True)

    def do_GET(self):
        self.record(b"")
        super().do_GET()

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        self.record(body)
        page = b"<html><head><title>Posted</title></head><body><p>posted</p></body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)

    def log_message(self, *args):
        pass

folder = sys.argv[1]
server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", 0), lambda *a, **k: Handler(*a, directory=folder, **k))
print("Serving HTTP on 127.0.0.1 port %d" % server.server_address[1], flush=True)
server.serve_forever()
)py";

// A python server over a temporary folder of files; Port() is 0 when python3 is missing or
// the server did not come up within 10 s.
class PythonServer {
  public:
    // `args` follow the interpreter; "{dir}" stands for the folder.
    PythonServer(const std::map<std::string, std::string>& files,
                 const std::vector<std::string>& args) {
        if (dir_.Path().empty()) return;
        for (const auto& [name, content] : files)
            std::ofstream(dir_.Path() + "/" + name, std::ios::binary) << content;
        const std::string python = fetch::testing::findProgram({"/usr/bin/python3"});
        if (python.empty()) return;
        std::vector<std::string> argv{python};
        for (const std::string& a : args) argv.push_back(a == "{dir}" ? dir_.Path() : a);
        peer_ = std::make_unique<fetch::testing::Peer>(argv);
        if (!peer_->Started()) return;
        // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
        const auto line = peer_->WaitLine("Serving HTTP", std::chrono::seconds(10));
        if (!line) return;
        const size_t at = line->find(" port ");
        if (at == std::string::npos) return;
        const std::string rest = line->substr(at + 6);
        auto port = base::strconv::ParseInt(rest.substr(0, rest.find(' ')), 10, 32);
        if (port.ok()) port_ = static_cast<int>(port.value());
    }

    int Port() const { return port_; }
    std::string URL(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
    }

  protected:
    fetch::testing::Peer* peer() { return peer_.get(); }

  private:
    fetch::testing::TempDir dir_;
    // Ends before its folder goes.
    std::unique_ptr<fetch::testing::Peer> peer_;
    int port_ = 0;
};

}  // namespace internal

class PageServer : public internal::PythonServer {
  public:
    // Serves `files` (name to content) from a temporary folder.
    explicit PageServer(const std::map<std::string, std::string>& files)
        : PythonServer(files, {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                               "{dir}"}) {}
};

// Serves `files` as PageServer does, answers every POST with a page titled "Posted", and
// keeps the requests it got, in the order they came, for Next.
class RecordingServer : public internal::PythonServer {
  public:
    explicit RecordingServer(const std::map<std::string, std::string>& files)
        : PythonServer(files, {"-u", "-c", std::string(internal::kRecordingScript), "{dir}"}) {}

    // The oldest request not yet taken, waiting up to `timeout`; none when none came.
    std::optional<RecordedRequest> Next(
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        if (peer() == nullptr) return std::nullopt;
        const auto line = peer()->WaitLine("REQ ", timeout);
        if (!line) return std::nullopt;
        auto got = base::json::Unmarshal<RecordedRequest>(line->substr(line->find("REQ ") + 4));
        if (!got.ok()) return std::nullopt;
        return std::move(got).release_value();
    }
};

}  // namespace zelko::nuvel::testing
