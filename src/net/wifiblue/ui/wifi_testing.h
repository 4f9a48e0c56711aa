#pragma once

// A radio for tests of what drives the Wi-Fi manager: an nl80211 client whose kernel is the
// test (interfaces, one scan and acknowledgements queued with the sequence numbers the code
// will use), a recorded handshake that fails as often as asked, a recorded DHCP, fixed
// addresses, no Bluetooth, and the saved network in a temporary directory.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/netlink/netlink_testing.h"
#include "net/wifiblue/ui/wifi.h"

namespace zelko::wifi::testing {

using netlink::Attr;
using netlink::AttrU32;
using netlink::encodeAttrs;
using netlink::testing::FakeKernel;
using namespace std::string_literals;

inline const std::string kPSK(nl80211::RSNIEForCCMPPSK);
inline const std::string kWPA3Only =
    "\x30\x14\x01\x00\x00\x0f\xac\x04\x01\x00\x00\x0f\xac\x04\x01\x00\x00\x0f\xac\x08\x00\x00"s;

struct ap {
    std::string bssid, ssid, rsn;
    int32_t mbm;
};

// A radio whose kernel is the test: interfaces, one scan and acknowledgements for what the
// manager then sends, queued with the sequence numbers it will use.
struct radioFixture {
    radioFixture() {
        char tmpl[] = "/tmp/wifi-test-XXXXXX";
        dir = ::mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
        p.openRadio = [this]() -> base::Result<nl80211::Client> {
            if (!conn) return base::Error::New("netlink: resolve family \"nl80211\": gone");
            auto c = nl80211::Client::Over(std::move(*conn), 28, true, false);
            conn.reset();
            return c;
        };
        conn.emplace(kernel.TakeConn());
        p.fourWay = [this](nl80211::Client&, std::string_view, int, std::string_view,
                           std::string_view pmk, std::string_view rsn, base::Duration timeout,
                           base::Fd) -> base::Result<void> {
            handshakes.push_back({std::string(pmk), std::string(rsn), timeout});
            if (handshakeDelay.count() > 0) std::this_thread::sleep_for(handshakeDelay);
            if (handshakes.size() <= failHandshakes)
                return base::Error::New("wifi: Message 3/4 MIC verification failed");
            return {};
        };
        p.openBluetooth = []() -> base::Result<bluetooth::Client> {
            return base::Error::New("bluetooth: socket: none");
        };
        p.configureNIC = [this](std::string_view name) -> base::Result<std::string> {
            configured.push_back(std::string(name));
            return std::string("10.0.0.9");
        };
        p.ownMAC = [](std::string_view) { return std::string("02:00:00:00:00:01"); };
        p.ipv4 = [](std::string_view) { return std::string("10.0.0.9"); };
        p.gateway = [](std::string_view) { return std::string("10.0.0.1"); };
        p.savedFile = dir + "/.zelko/wifi.json";
        p.sysClassNet = dir + "/sys";
        p.associationWait = std::chrono::milliseconds(50);
    }
    ~radioFixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Sequence 1: the interface list.
    void interfaces(std::vector<std::pair<int, std::string>> ifs) {
        std::vector<std::pair<uint8_t, std::vector<Attr>>> msgs;
        for (const auto& [index, name] : ifs)
            msgs.push_back(
                {7, {AttrU32(3, static_cast<uint32_t>(index)), netlink::AttrString(4, name)}});
        kernel.Reply(next, msgs, true);
        kernel.Done(next++);
    }
    // The trigger's acknowledgement, the scan-done event and the results.
    void scan(const std::vector<ap>& aps) {
        kernel.Ack(next++);
        kernel.Event(34);
        std::vector<std::pair<uint8_t, std::vector<Attr>>> msgs;
        for (const ap& a : aps) {
            std::string ies = "\x00"s + static_cast<char>(a.ssid.size()) + a.ssid + a.rsn;
            msgs.push_back({32,
                            {{47, encodeAttrs({{1, a.bssid},
                                               {6, ies},
                                               AttrU32(7, static_cast<uint32_t>(a.mbm)),
                                               AttrU32(2, 2412)})}}});
        }
        kernel.Reply(next, msgs, true);
        kernel.Done(next++);
    }
    void acks(int n) {
        for (int i = 0; i < n; ++i) kernel.Ack(next++);
    }

    struct handshake {
        std::string pmk, rsn;
        base::Duration timeout;
    };
    std::string dir;
    FakeKernel kernel;
    std::optional<netlink::Conn> conn;
    Platform p;
    uint32_t next = 1;
    std::vector<handshake> handshakes;
    size_t failHandshakes = 0;
    std::chrono::milliseconds handshakeDelay{0};
    std::vector<std::string> configured;
};

}  // namespace zelko::wifi::testing
