/*
 * Runs the connection manager against a scripted netlink kernel instead of a radio. A test queues
 * replies on a radioFixture in the order the code will ask for them (interfaces, then scan, then
 * acks for the commands), calls an operation with the fixture's Platform, and checks the recorded
 * requests, handshakes and configured interfaces. The order of requests is therefore part of what
 * is tested: changing it in the manager means changing the queued replies too.
 */
#include "net/wifiblue/ui/wifi.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/encoding.h"
#include "base/file.h"
#include "net/netlink/netlink_testing.h"
#include "net/wifiblue/auth/auth.h"
#include "net/wifiblue/ui/wifi_testing.h"

namespace zelko::wifi {
namespace {

using netlink::Attr;
using netlink::AttrU32;
using netlink::encodeAttrs;
using netlink::testing::FakeKernel;
using netlink::testing::SentRequest;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::string_literals;

using testing::ap;
using testing::kPSK;
using testing::kWPA3Only;
using testing::radioFixture;

// Reduces the recorded requests to their command numbers, so a test can compare the whole sequence
// at once.
std::vector<uint8_t> commands(const std::vector<SentRequest>& sent) {
    std::vector<uint8_t> out;
    for (const auto& r : sent) out.push_back(r.cmd);
    return out;
}

TEST(Connect, StrongestFirstAndDisconnectedBeforeTheNext) {
    radioFixture f;
    f.interfaces({{3, "lo"}});
    const std::string weak = "\x02\x00\x00\x00\x00\x70"s, strong = "\x02\x00\x00\x00\x00\x50"s;
    // The name counts before the strength: "other" is the loudest at -2000 and must not be tried.
    // Of the two "home" entries -5000 beats -7000, although it comes later in the scan.
    f.scan({{weak, "home", kPSK, -7000},
            {"\x02\x00\x00\x00\x00\x99"s, "other", kPSK, -2000},
            {strong, "home", kPSK, -5000}});
    f.acks(4);  // connect, disconnect, connect, power save
    f.failHandshakes = 1;
    auto r = Connect("lo", "home", "correct horse", std::chrono::seconds(5), f.p);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    auto sent = f.kernel.Requests();
    // 5 lists the interfaces, 33 and 32 belong to the scan, 46 connects, 48 disconnects and 61
    // sets power save. The 48 between the two 46s shows that the failed access point was left
    // before the next attempt.
    EXPECT_THAT(commands(sent), ::testing::ElementsAre(5, 33, 32, 46, 48, 46, 61));
    EXPECT_EQ(*sent[3].attr(6), strong);
    EXPECT_EQ(*sent[5].attr(6), weak);
    ASSERT_EQ(f.handshakes.size(), 2u);
    const std::string pmk = auth::DerivePMK("correct horse", "home").value();
    EXPECT_EQ(f.handshakes[0].pmk, pmk);
    EXPECT_EQ(f.handshakes[0].rsn, kPSK);

    // The saved network holds the key, not the passphrase, in a file only its owner reads.
    auto text = base::ReadFile(f.p.savedFile);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
              "{\"ifname\":\"lo\",\"ssid\":\"home\",\"psk\":\"" + base::HexEncode(pmk) + "\"}");
    EXPECT_THAT(*text, Not(HasSubstr("horse")));
    struct stat st;
    ASSERT_EQ(::stat(f.p.savedFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto saved = loadNetwork(f.p);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->key, base::HexEncode(pmk));
}

TEST(Connect, WhatCannotBeJoined) {
    struct refusal {
        std::string name;
        std::vector<ap> aps;
        std::string ifname;
        std::string want;
    };
    const refusal cases[] = {
        {"not wireless", {}, "eth0", "wifi: no such interface \"eth0\""},
        {"open network",
         {{"\x02\x00\x00\x00\x00\x01"s, "cafe", "", -4000}},
         "lo",
         "wifi: \"cafe\" is an open network: only WPA2-Personal networks can be joined"},
        {"WPA3 only",
         {{"\x02\x00\x00\x00\x00\x01"s, "cafe", kWPA3Only, -4000}},
         "lo",
         "wifi: \"cafe\" offers no WPA2-Personal login (WPA3 or enterprise only): only "
         "WPA2-Personal "
         "networks can be joined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        radioFixture f;
        f.interfaces({{3, "lo"}});
        // Connect stops at the interface lookup for eth0 and does not get as far as a scan, so no
        // scan reply is queued.
        if (c.ifname == "lo") f.scan(c.aps);
        auto r = Connect(c.ifname, "cafe", "pw-pw-pw-pw", std::chrono::seconds(5), f.p);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().Message(), c.want);
        for (const auto& req : f.kernel.Requests()) EXPECT_NE(req.cmd, 46) << "a connect was sent";
    }
    radioFixture gone;
    // Without its connection the fixture cannot open the radio; Connect must keep the cause in its
    // message, behind the "wifi: " prefix.
    gone.conn.reset();
    auto r = Connect("lo", "cafe", "pw", std::chrono::seconds(1), gone.p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "wifi: netlink: resolve family \"nl80211\": gone");
}

TEST(Connect, AnUnseenNetworkGetsOneAttemptWithoutAnAccessPoint) {
    radioFixture f;
    f.interfaces({{3, "lo"}});
    f.scan({});
    f.acks(2);
    auto r = Connect("lo", "hidden", "pw-pw-pw-pw", std::chrono::seconds(5), f.p);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    auto sent = f.kernel.Requests();
    ASSERT_EQ(commands(sent), (std::vector<uint8_t>{5, 33, 32, 46, 61}));
    // The blank candidate must leave attributes out, not send them empty or zero. Attribute 6 is
    // the one that carries the BSSID in the first test.
    EXPECT_EQ(sent[3].attr(6), nullptr);
    EXPECT_EQ(sent[3].attr(38), nullptr);
    EXPECT_EQ(f.handshakes.size(), 1u);
}

TEST(Connect, TheBudgetIsOneDeadlineOverEveryAttempt) {
    radioFixture f;
    f.interfaces({{3, "lo"}});
    f.scan({{"\x02\x00\x00\x00\x00\x01"s, "home", kPSK, -4000},
            {"\x02\x00\x00\x00\x00\x02"s, "home", kPSK, -5000},
            {"\x02\x00\x00\x00\x00\x03"s, "home", kPSK, -6000}});
    f.acks(6);
    f.failHandshakes = 3;
    f.handshakeDelay = std::chrono::milliseconds(400);
    const auto start = std::chrono::steady_clock::now();
    // At 400 ms a handshake, the first attempt ends near 400 ms, the second starts with under 100
    // ms left, and a third would find none.
    auto r = Connect("lo", "home", "pw-pw-pw-pw", std::chrono::milliseconds(500), f.p);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Message(), HasSubstr("wifi: connect \"home\": "));
    // Two attempts fit in half a second of 400 ms handshakes, not three.
    EXPECT_LE(f.handshakes.size(), 2u);
    EXPECT_LT(took, std::chrono::milliseconds(1200));
    for (const auto& h : f.handshakes) EXPECT_LE(h.timeout, std::chrono::milliseconds(500));
}

TEST(SavedNetwork, ReplacesAWiderFileAndReadsOldOnes) {
    radioFixture f;
    ASSERT_TRUE(base::MkdirAll(f.dir + "/.zelko", 0755).ok());
    ASSERT_TRUE(base::WriteFile(f.p.savedFile,
                                "{\"ifname\":\"lo\",\"ssid\":\"old\",\"pass\":\"hunter2hunter2\"}",
                                0644)
                    .ok());
    // A file from before keys were saved still names its network.
    auto old = loadNetwork(f.p);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->ssid, "old");
    EXPECT_EQ(old->key, "hunter2hunter2");

    // The file exists with mode 0644 at this point, so the mode check below proves that saving
    // does not keep the old permissions.
    ASSERT_TRUE(SaveNetwork("wlan1", "new", "passphrase!", f.p).ok());
    struct stat st;
    ASSERT_EQ(::stat(f.p.savedFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto saved = loadNetwork(f.p);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->ifname, "wlan1");
    EXPECT_EQ(saved->key, base::HexEncode(auth::DerivePMK("passphrase!", "new").value()));

    // An empty file, text that is not JSON, and a record with a key but no SSID must each count as
    // nothing saved.
    for (const char* bad : {"", "not json", "{\"ifname\":\"lo\",\"ssid\":\"\",\"psk\":\"aa\"}"}) {
        ASSERT_TRUE(base::WriteFile(f.p.savedFile, bad, 0600).ok());
        EXPECT_FALSE(loadNetwork(f.p)) << bad;
    }
}

TEST(AutoReconnect, NothingSavedAndAnInterfaceThatNeverComes) {
    radioFixture f;
    const auto start = std::chrono::steady_clock::now();
    auto [ssid, err] = AutoReconnect(f.p);
    EXPECT_EQ(ssid, "");
    EXPECT_FALSE(err);
    // With nothing saved, AutoReconnect must return before it starts to wait for an interface or
    // opens the radio.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

    // wlan7 is neither under the fixture's sysClassNet nor in the interface list. The wait
    // therefore runs its full 300 ms, Connect then reports the name as unknown, and DHCP is not
    // started.
    ASSERT_TRUE(SaveNetwork("wlan7", "home", "passphrase!", f.p).ok());
    f.p.interfaceWait = std::chrono::milliseconds(300);
    f.interfaces({{3, "lo"}});
    const auto again = std::chrono::steady_clock::now();
    auto [ssid2, err2] = AutoReconnect(f.p);
    EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(300));
    EXPECT_EQ(ssid2, "home");
    ASSERT_TRUE(err2);
    EXPECT_EQ(err2->Message(), "wifi: no such interface \"wlan7\"");
    EXPECT_TRUE(f.configured.empty());
}

TEST(AutoReconnect, RejoinsWithTheSavedKeyAndConfiguresTheAddress) {
    radioFixture f;
    ASSERT_TRUE(SaveNetwork("lo", "home", "passphrase!", f.p).ok());
    ASSERT_TRUE(base::MkdirAll(f.p.sysClassNet + "/lo", 0755).ok());
    f.interfaces({{3, "lo"}});
    f.scan({{"\x02\x00\x00\x00\x00\x01"s, "home", kPSK, -4000}});
    f.acks(2);
    auto [ssid, err] = AutoReconnect(f.p);
    EXPECT_EQ(ssid, "home");
    EXPECT_FALSE(err) << err->Message();
    ASSERT_EQ(f.handshakes.size(), 1u);
    // The saved hexadecimal key must reach the handshake as the same raw bytes; deriving from it a
    // second time would give another key.
    EXPECT_EQ(f.handshakes[0].pmk, auth::DerivePMK("passphrase!", "home").value());
    EXPECT_EQ(f.configured, std::vector<std::string>{"lo"});
}

TEST(Gather, SnapshotsByName) {
    {
        radioFixture f;
        f.interfaces({{3, "lo"}});
        f.p.openBluetooth = [] {
            return base::Result<bluetooth::Client>(
                bluetooth::Client::WithIoctl([](unsigned long req, void* rec) {
                    // The list request is answered with a count of one device in the first two
                    // bytes. Any other request is taken as the device query, whose record holds
                    // the name after a two-byte id.
                    if (req == bluetooth::hciGetDevList()) {
                        const uint16_t one = 1;
                        std::memcpy(rec, &one, 2);
                        return 0;
                    }
                    std::memcpy(static_cast<char*>(rec) + 2, "hci0", 4);
                    return 0;
                }));
        };
        Connectivity c = Gather("", std::chrono::seconds(1), f.p);
        ASSERT_EQ(c.Interfaces.size(), 1u);
        EXPECT_TRUE(c.Networks.empty());
        ASSERT_EQ(c.Bluetooth.size(), 1u);
        EXPECT_EQ(c.Bluetooth[0].Name, "hci0");
        EXPECT_EQ(c.Link.Interface, "");
        // 0 and not -1, because linkInfo does not run when no name is given.
        EXPECT_EQ(c.Link.BusyPct, 0);
        EXPECT_EQ(commands(f.kernel.Requests()), std::vector<uint8_t>{5});
    }
    {
        // A wired interface: its addresses and the regulatory domain, no scan.
        radioFixture f;
        f.interfaces({{3, "lo"}});
        // Answers the regulatory query, which Gather sends even though eth0 is not in the wireless
        // list; the value 2 comes back as "ETSI".
        f.kernel.Reply(f.next++, {{31, {netlink::AttrString(33, "DE"), netlink::AttrU8(146, 2)}}});
        Connectivity c = Gather("eth0", std::chrono::seconds(1), f.p);
        EXPECT_TRUE(c.Networks.empty());
        EXPECT_EQ(c.Link.IPv4, "10.0.0.9");
        EXPECT_EQ(c.Link.Gateway, "10.0.0.1");
        EXPECT_EQ(c.Link.HardwareAddr, "02:00:00:00:00:01");
        EXPECT_EQ(c.Link.BusyPct, -1);
        EXPECT_EQ(c.Link.Country, "DE");
        EXPECT_EQ(c.Link.DFSRegion, "ETSI");
    }
}

TEST(DisconnectAll, EveryInterfaceOrNothing) {
    radioFixture none;
    none.conn.reset();
    DisconnectAll(none.p);  // no nl80211: nothing to do
    radioFixture f;
    f.interfaces({{3, "lo"}, {4, "wlan1"}});
    f.acks(2);
    DisconnectAll(f.p);
    auto sent = f.kernel.Requests();
    ASSERT_EQ(commands(sent), (std::vector<uint8_t>{5, 48, 48}));
    // The second disconnect must carry 4, the index of wlan1, and not repeat the first interface;
    // AttrU32 serves here only to encode the number for the comparison.
    EXPECT_EQ(*sent[2].attr(3), AttrU32(0, 4).Data);
}

}  // namespace
}  // namespace zelko::wifi
