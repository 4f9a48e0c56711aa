#include "web/js/bind/websocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "web/fetch/internal/peer_testing.h"
#include "web/html/parse.h"
#include "web/js/bind/bind_testing.h"
#include "web/js/bind/dom.h"
#include "web/js/js_testing.h"

namespace zelko::js::bind {
namespace {

using namespace std::chrono_literals;

constexpr char kPeerScript[] = R"(
import asyncio, sys, websockets

async def handler(ws, path=None):
    try:
        async for msg in ws:
            if msg == "bin":
                await ws.send(b"\x01\xffB")
            elif msg == "bye":
                await ws.close()
            elif msg.startswith("burst "):
                for i in range(int(msg[6:])):
                    await ws.send("m%d" % i)
                await ws.send("done")
            else:
                await ws.send("echo:" + msg)
    except websockets.ConnectionClosed:
        pass

async def main():
    async with websockets.serve(handler, "127.0.0.1", 0, max_size=None) as srv:
        print(srv.sockets[0].getsockname()[1], flush=True)
        await asyncio.sleep(120)

asyncio.run(main())
)";

// The python3-websockets peer on a free loopback port; killed when the test ends.
class wsPeer {
  public:
    bool Start() {
        if (dir_.Path().empty()) return false;
        std::ofstream(dir_.Path() + "/peer.py") << kPeerScript;
        process_ = std::make_unique<fetch::testing::Peer>(
            std::vector<std::string>{"/usr/bin/python3", dir_.Path() + "/peer.py"});
        if (!process_->Started()) return false;
        const std::optional<std::string> line = process_->WaitLine("", 10s);
        if (!line) return false;
        std::istringstream(*line) >> port_;
        return port_ > 0 && port_ < 65536;
    }
    std::string URL() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/"; }

  private:
    fetch::testing::TempDir dir_;
    std::unique_ptr<fetch::testing::Peer> process_;  // ends before its folder goes
    int port_ = 0;
};

// A page of its own, as the page at `url`, with its sockets pumped on demand.
struct page : testing::page {
    explicit page(std::string url = {}) : testing::page("<body></body>", std::move(url)) {}
    // Pumps until `cond` holds in the script, for at most ten seconds.
    bool pumpUntil(std::string_view cond) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            d->PumpSockets();
            if (run(cond) == "true") return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

class WebSocketBinding : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer_.Start()) << "the python3-websockets peer did not start";
        pg_.run("var url = '" + peer_.URL() +
                "'; var log = [];"
                "function record(e) { log.push(e.type + (e.data === undefined ? '' : ':' + e.data)"
                "  + (Object.keys(e).length > (e.data === undefined ? 1 : 2) ? '+' : '')); }"
                "function watch(ws) { ws.onopen = ws.onmessage = ws.onclose = ws.onerror = record;"
                "  return ws; }");
    }
    wsPeer peer_;
    page pg_;
};

TEST(WebSocketFailures, EventsOfAConnectionThatFailed) {
    const std::vector<std::string> urls = {
        "http://127.0.0.1:1/",
        "ws://127.0.0.1:1/",  // nothing listens there
        "not a url",
    };
    for (const std::string& url : urls) {
        page pg;
        EXPECT_EQ(pg.run("var log = []; var ws = new WebSocket('" + url +
                         "'); ws.onerror = e => log.push(Object.keys(e).join() + ':' + e.type);"
                         "ws.onclose = e => log.push(Object.keys(e).join() + ':' + e.type);"
                         "ws.readyState"),
                  "3")
            << url;
        EXPECT_TRUE(pg.d->HasOpenSockets()) << url;
        pg.d->PumpSockets();
        EXPECT_FALSE(pg.d->HasOpenSockets()) << url;
        EXPECT_EQ(pg.run("log.join()"), "type:error,type:close") << url;
        // Nothing is sent and nothing raised on a closed socket.
        EXPECT_EQ(pg.run("ws.send('x'); ws.close(); ws.readyState"), "3") << url;
        EXPECT_FALSE(pg.d->Dirty());
    }
}

TEST(WebSocketFailures, ConstructorAndMembers) {
    page pg;
    const std::vector<js::testing::evalCase> cases = {
        {"WebSocket()", "undefined"},
        {"var o = new WebSocket(); typeof o + ':' + o.readyState", "object:undefined"},
        {"var ws = WebSocket('http://x'); [ws.url, ws.protocol, ws.onopen].join('|')", "||"},
        {"ws.onopen = 5; ws.foo = 1; [ws.onopen, ws.foo].join()", "5,"},
        {"typeof ws.send + typeof ws.close", "functionfunction"},
        {"ws.readyState = 1; ws.readyState", "3"},
    };
    for (const auto& c : cases) EXPECT_EQ(pg.run(c.src), c.want) << c.src;
    // A handler that is not callable drops its event.
    pg.d->PumpSockets();
    EXPECT_FALSE(pg.d->HasOpenSockets());
}

TEST_F(WebSocketBinding, ExchangeInOrder) {
    EXPECT_EQ(pg_.run("var ws = watch(new WebSocket(url)); ws.readyState"), "1");
    ASSERT_TRUE(pg_.pumpUntil("log.length >= 1"));
    EXPECT_EQ(pg_.run("log.join()"), "open");
    pg_.run("ws.send('one'); ws.send(2); ws.send('bin'); ws.send(); ws.send('bye'); 0");
    ASSERT_TRUE(pg_.pumpUntil("log.indexOf('close') >= 0"));
    EXPECT_EQ(pg_.run("log.join()"),
              "open,message:echo:one,message:echo:2,message:\x01\xff"
              "B,close");
    EXPECT_EQ(pg_.run("log[3].length"), "11");  // the binary message's three bytes
    EXPECT_EQ(pg_.run("ws.readyState"), "3");
    EXPECT_FALSE(pg_.d->HasOpenSockets());
    EXPECT_EQ(pg_.run("ws.send('late'); ws.close(); log.length"), "5");
    pg_.d->PumpSockets();
    EXPECT_EQ(pg_.run("log.length"), "5");
}

TEST_F(WebSocketBinding, CloseByTheScript) {
    pg_.run("var ws = watch(new WebSocket(url)); ws.close(); 0");
    // "close" is queued by the reading task once it notices; until then the socket is open.
    ASSERT_TRUE(pg_.pumpUntil("log.indexOf('close') >= 0"));
    EXPECT_EQ(pg_.run("log.join() + ':' + ws.readyState"), "open,close:3");
    EXPECT_FALSE(pg_.d->HasOpenSockets());
}

TEST_F(WebSocketBinding, HasOpenSocketsUntilCloseIsDelivered) {
    pg_.run("var ws = watch(new WebSocket(url)); ws.send('bye'); 0");
    // Wait until the reading task has seen the end, without delivering anything.
    for (int i = 0; i < 2000 && pg_.run("ws.readyState") != "3"; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(pg_.run("ws.readyState"), "3");
    EXPECT_TRUE(pg_.d->HasOpenSockets());
    pg_.d->PumpSockets();
    EXPECT_FALSE(pg_.d->HasOpenSockets());
    EXPECT_EQ(pg_.run("log.join()"), "open,close");
}

TEST_F(WebSocketBinding, ThrowingHandlersAndSocketsMadeInHandlers) {
    pg_.run(
        "var ws = new WebSocket(url), inner;"
        "ws.onopen = function () { inner = watch(new WebSocket(url)); throw 'boom'; };"
        "ws.onmessage = record; ws.send('after'); 0");
    ASSERT_TRUE(pg_.pumpUntil("log.length >= 1"));
    // The throw ended that handler only; the message queued behind it still came, and the
    // socket made during the pump got its "open" at a later one.
    ASSERT_TRUE(
        pg_.pumpUntil("log.indexOf('open') >= 0 && log.indexOf('message:echo:after') >= 0"));
    EXPECT_NE(pg_.run("log.indexOf('open')"), "0");
    pg_.run("ws.close(); inner.close(); 0");
    ASSERT_TRUE(pg_.pumpUntil("log.indexOf('close') >= 0"));
    for (int i = 0; i < 2000 && pg_.d->HasOpenSockets(); ++i) {
        pg_.d->PumpSockets();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(pg_.d->HasOpenSockets());
}

TEST_F(WebSocketBinding, QueueIsBoundedAndLosesNothing) {
    pg_.run(
        "var n = 0, last = '', ordered = true, ws = new WebSocket(url);"
        "ws.onmessage = function (e) { if (e.data === 'done') { last = e.data; return; }"
        "  if (e.data !== 'm' + n) ordered = false; n++; };"
        "ws.send('burst 5000'); 0");
    // Without pumps the reading task pauses at the bound.
    std::this_thread::sleep_for(1500ms);
    pg_.d->PumpSockets();
    const int first = std::stoi(pg_.run("n"));
    EXPECT_GT(first, 0);
    EXPECT_LE(first, static_cast<int>(kMaxQueuedEvents));
    ASSERT_TRUE(pg_.pumpUntil("last === 'done'"));
    EXPECT_EQ(pg_.run("n + ':' + ordered"), "5000:true");
}

TEST_F(WebSocketBinding, DroppingThePageEndsItsSockets) {
    // A socket still open and a handler that keeps the socket: the cycle goes with the page.
    auto other = std::make_unique<page>();
    other->run("var ws = new WebSocket('" + peer_.URL() +
               "'); ws.onmessage = () => ws.send('x');"
               "ws.readyState");
    ASSERT_TRUE(other->d->HasOpenSockets());
    other.reset();  // joins the reading task
    SUCCEED();
}

// A page from elsewhere cannot dial this machine: the dial is refused before anything
// reaches the peer, and the script sees a failed socket. A page of this machine can.
TEST_F(WebSocketBinding, RemotePageCannotDialThisMachine) {
    page remote("http://example.test/app/");
    EXPECT_EQ(remote.run("var log = []; var ws = new WebSocket('" + peer_.URL() +
                         "'); ws.onerror = ws.onclose = ws.onopen = e => log.push(e.type);"
                         "ws.readyState"),
              "3");
    remote.d->PumpSockets();
    EXPECT_EQ(remote.run("log.join()"), "error,close");
    page local("http://127.0.0.1:8000/");
    local.run("var log = []; var ws = new WebSocket('" + peer_.URL() +
              "'); ws.onopen = e => log.push(e.type); 0");
    EXPECT_TRUE(local.pumpUntil("log.join() === 'open'"));
}

}  // namespace
}  // namespace zelko::js::bind
