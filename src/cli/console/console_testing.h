#pragma once

// A console over a freshly booted kernel and service host, for the console's tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/io.h"
#include "base/linereader.h"
#include "cli/console/console.h"
#include "core/kernel/kernel.h"
#include "core/svc/svchost.h"

namespace zelko::console {

// Points the host-fact reads of a console at fixture files.
class ConsoleTestPeer {
  public:
    static void setHostPaths(Console& c, std::string cpuinfo, std::string meminfo) {
        c.cpuinfoPath_ = std::move(cpuinfo);
        c.meminfoPath_ = std::move(meminfo);
    }
};

inline constexpr std::string_view kBanner =
    "╔═══════════════════════════════════════════╗\n"
    "║  Zelko Hardware / Kernel Debug Console    ║\n"
    "║  Type 'help' for commands                 ║\n"
    "╚═══════════════════════════════════════════╝\n"
    "\n";

struct execCase {
    std::string line;
    std::string want;
};

inline std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

inline size_t countOf(const std::string& text, std::string_view needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

class ConsoleTest : public ::testing::Test {
  protected:
    ConsoleTest()
        : boot_(kernel::Boot()),
          host_(svc::NewSvcHost(*boot_.kernel, boot_.root)),
          console_(Console::New(*boot_.kernel, boot_.root, *host_, base::LineReader::FromString(""),
                                out_)) {}

    // One command line through Exec, as the shell's "hw" forwards it.
    std::string exec(const std::string& line) {
        std::vector<std::string> w = words(line);
        if (w.empty()) return "";
        const std::string name = w.front();
        w.erase(w.begin());
        base::StringWriter capture;
        console_->Exec(name, w, capture);
        return capture.Take();
    }
    // Every case in order on the one console, so later cases see earlier writes.
    void expectAll(const std::vector<execCase>& cases) {
        for (const execCase& c : cases) EXPECT_EQ(exec(c.line), c.want) << c.line;
    }
    // The loop over `input`; what it printed.
    std::string run(std::string input) {
        console_->SetScanner(base::LineReader::FromString(std::move(input)));
        console_->Run();
        return out_.Take();
    }
    void useHostFiles(const std::string& cpuinfo, const std::string& meminfo) {
        ConsoleTestPeer::setHostPaths(*console_, cpuinfo, meminfo);
    }
    std::string fixture(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        EXPECT_TRUE(base::WriteFile(path, text, 0644).ok());
        return path;
    }

    void SetUp() override {
        char tmpl[] = "/tmp/console_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    kernel::BootResult boot_;
    std::unique_ptr<svc::SvcHost> host_;
    base::StringWriter out_;
    std::unique_ptr<Console> console_;
    std::string dir_;
};

}  // namespace zelko::console
