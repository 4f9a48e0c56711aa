#include "core/system/demos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/file.h"
#include "base/net.h"
#include "base/testing.h"

namespace zelko::system::internal {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A port nothing listens on just now.
int freePort() {
    auto l = base::ListenTCP("tcp", "127.0.0.1:0");
    EXPECT_TRUE(l.ok());
    auto addr = base::SockAddr::FromFd(l->get(), false);
    const std::string text = addr->String();
    return std::stoi(text.substr(text.rfind(':') + 1));
}

demoPorts testPorts() {
    return demoPorts{freePort(), freePort()};
}

// Waits until `out` holds `text`, up to ten seconds.
bool shows(const base::StringWriter& out, const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
        if (out.String().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct kernelHost {
    kernelHost() : boot(kernel::Boot()) {}
    kernel::BootResult boot;
};

TEST(BootDemos, TwoKernelsOverTheBridge) {
    const demoPorts ports = testPorts();
    kernelHost a, b;
    base::StringWriter listened;
    auto listener = base::Task::Start("listen", [&](base::CancelToken& stop) {
        kbridgeDemo(*a.boot.kernel, a.boot.root, "listen", listened, stop, ports);
    });
    ASSERT_TRUE(listener.ok());
    const std::string at = ":" + std::to_string(ports.bridge);
    ASSERT_TRUE(shows(listened, "kbridge: kernel waiting for a peer on " + at + "\n"));

    // "dial:" without a host dials this machine.
    base::StringWriter dialled;
    base::CancelToken stop;
    kbridgeDemo(*b.boot.kernel, b.boot.root, "dial:", dialled, stop, ports);
    const std::string out = dialled.String();
    EXPECT_THAT(out, ::testing::StartsWith("kbridge: dialing peer kernel at " + at + "\n" +
                                           "kbridge: peer kernel connected: "));
    EXPECT_THAT(out,
                ::testing::EndsWith(
                    "kbridge: sent a message across the link\n"
                    "kbridge: REPLY from the remote kernel: pong:hello from a remote kernel\n"));
    EXPECT_TRUE(
        shows(listened, "kbridge: received from peer: hello from a remote kernel -> replying\n"));
    // One peer only: the listener is gone.
    EXPECT_FALSE(base::DialTCP("tcp", "127.0.0.1" + at, std::chrono::seconds(1)).ok());
}

TEST(BootDemos, ValuesTheyDoNotKnow) {
    kernelHost a;
    struct settingCase {
        std::string demo;
        std::string setting;
        std::string out;
    };
    const std::vector<settingCase> cases = {
        {"kbridge", "connect:x", "kbridge: bad spec connect:x\n"},
        {"mesh", "join:a", "mesh: bad spec join:a\n"},
        {"mesh", "x", "mesh: bad spec x\n"},
        {"rsync", "pull:x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.demo + " " + c.setting);
        base::StringWriter out;
        base::CancelToken stop;
        if (c.demo == "kbridge") kbridgeDemo(*a.boot.kernel, a.boot.root, c.setting, out, stop);
        if (c.demo == "mesh") meshDemo(*a.boot.kernel, a.boot.root, c.setting, out, stop);
        if (c.demo == "rsync") rsyncDemo(c.setting, out, stop);
        EXPECT_EQ(out.String(), c.out);
    }
}

TEST(BootDemos, AMessageThroughTheHubAndTheOtherKernel) {
    const demoPorts ports = testPorts();
    kernelHost hubHost, na, nb;
    base::StringWriter hubOut, aOut, bOut;
    // A hub value with more fields is still the hub.
    auto hub = base::Task::Start("hub", [&](base::CancelToken& stop) {
        meshDemo(*hubHost.boot.kernel, hubHost.boot.root, "hub:extra", hubOut, stop, ports);
    });
    ASSERT_TRUE(shows(hubOut, "mesh: hub routing on :" + std::to_string(ports.bridge) + "\n"));
    auto b = base::Task::Start("node-b", [&](base::CancelToken& stop) {
        meshDemo(*nb.boot.kernel, nb.boot.root, "join:b:127.0.0.1", bOut, stop, ports);
    });
    ASSERT_TRUE(shows(bOut, "mesh: b joined via hub 127.0.0.1\n"));
    auto a = base::Task::Start("node-a", [&](base::CancelToken& stop) {
        meshDemo(*na.boot.kernel, na.boot.root, "join:a:127.0.0.1:to:b", aOut, stop, ports);
    });
    EXPECT_TRUE(shows(bOut, "mesh: b received from a: hello from a → into kernel\n"));
    EXPECT_TRUE(shows(aOut,
                      "mesh: a → sending a message addressed to b\n"
                      "mesh: a REPLY from b: pong:hello from a\n"));
    // Nodes go before the hub.
    a->Stop();
    b->Stop();
}

TEST(BootDemos, ATreePushedToAnotherMachine) {
    const demoPorts ports = testPorts();
    char tmpl[] = "/tmp/demos_test.XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const syncTrees trees{dir + "/in", dir + "/out"};
    base::StringWriter served;
    auto server = base::Task::Start(
        "serve", [&](base::CancelToken& stop) { rsyncDemo("serve", served, stop, ports, trees); });
    ASSERT_TRUE(shows(
        served, "rsync: serving, waiting for a peer on :" + std::to_string(ports.rsync) + "\n"));
    base::StringWriter pushed;
    base::CancelToken stop;
    rsyncDemo("push:127.0.0.1", pushed, stop, ports, trees);
    EXPECT_EQ(pushed.String(), "rsync: pushed to 127.0.0.1 — 2 sent, 0 skipped\n");
    server->Join();
    EXPECT_THAT(served.String(),
                HasSubstr("rsync: received 2 file(s), skipped 0 → " + trees.in + "\n" +
                          "rsync:   " + trees.in +
                          "/readme.txt = \"synced from a remote Zelko over TCP\"\n" +
                          "rsync:   " + trees.in + "/sub/data.txt = \"nested payload\"\n"));
    EXPECT_EQ(base::ReadFile(trees.in + "/sub/data.txt").value_or(""), "nested payload");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zelko::system::internal
