#pragma once

// Tests only: a folder of pages served over HTTP on loopback by python's http.server, started
// and stopped by the test.

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/strconv.h"
#include "web/fetch/internal/peer_testing.h"

namespace zelko::nuvel::testing {

class PageServer {
  public:
    // Serves `files` (name to content) from a temporary folder; Port() is 0 when python3 is
    // missing or the server did not come up within 10 s.
    explicit PageServer(const std::map<std::string, std::string>& files) {
        if (dir_.Path().empty()) return;
        for (const auto& [name, content] : files)
            std::ofstream(dir_.Path() + "/" + name, std::ios::binary) << content;
        const std::string python = fetch::testing::findProgram({"/usr/bin/python3"});
        if (python.empty()) return;
        peer_ = std::make_unique<fetch::testing::Peer>(
            std::vector<std::string>{python, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                     "--directory", dir_.Path()});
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

  private:
    fetch::testing::TempDir dir_;
    // Ends before its folder goes.
    std::unique_ptr<fetch::testing::Peer> peer_;
    int port_ = 0;
};

}  // namespace zelko::nuvel::testing
