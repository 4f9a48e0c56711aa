#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/file.h"
#include "cli/commands/hooks.h"
#include "cli/shell/shell_testing.h"
#include "net/wifiblue/auth/auth.h"
#include "net/wifiblue/ui/wifi_testing.h"

namespace zelko::commands::net {
namespace {

using shell::Shell;
using shell::ShellFixture;

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using wifi::testing::ap;
using wifi::testing::kPSK;
using wifi::testing::radioFixture;
using namespace std::string_literals;

// Gives the shell of `fx` the radios of `p`.
void useRadio(ShellFixture& fx, const wifi::Platform& p) {
    CommandHooks h = fx.shell().hooks();
    h.wifi = std::make_shared<const wifi::Platform>(p);
    fx.shell().SetCommandHooks(std::move(h));
}

// A shell whose radios are the fixture's.
class WifiCommandTest : public ::testing::Test {
  protected:
    WifiCommandTest() { useRadio(f, radio.p); }
    std::string run(const std::string& line) { return f.run(line); }
    int64_t status() { return f.shell().LastExit(); }
    std::vector<uint8_t> commands() {
        std::vector<uint8_t> out;
        for (const auto& r : radio.kernel.Requests()) out.push_back(r.cmd);
        return out;
    }

    radioFixture radio;
    ShellFixture f;
};

TEST_F(WifiCommandTest, WithoutNl80211EveryFormFails) {
    wifi::Platform none = radio.p;
    none.openRadio = []() -> base::Result<nl80211::Client> {
        return base::Error::New(
            "netlink: resolve family \"nl80211\": x (no nl80211 \u2014 CFG80211/MAC80211 not "
            "loaded?)");
    };
    useRadio(f, none);
    for (const char* line : {"wifi", "wifi scan wlan0", "wifi bogus", "wifi connect lo home pw"}) {
        EXPECT_EQ(run(line),
                  "wifi: netlink: resolve family \"nl80211\": x (no nl80211 \u2014 "
                  "CFG80211/MAC80211 not loaded?)\n")
            << line;
        EXPECT_EQ(status(), 1) << line;
    }
}

TEST_F(WifiCommandTest, ListingsAndUsage) {
    radio.interfaces({{3, "wlan0"}, {5, "wlp2s0"}});
    EXPECT_EQ(run("wifi"),
              "wlan0    ifindex=3 wiphy=0 iftype=0\nwlp2s0   ifindex=5 wiphy=0 iftype=0\n");
    EXPECT_EQ(status(), 0);
}

TEST_F(WifiCommandTest, UnknownSubcommand) {
    EXPECT_THAT(run("wifi bogus"), StartsWith("usage: wifi | wifi scan <iface>"));
    EXPECT_EQ(status(), 1);
}

TEST_F(WifiCommandTest, PowerSaveAliasAndArguments) {
    radio.interfaces({{3, "lo"}});
    radio.acks(1);  // the set
    radio.kernel.Reply(radio.next++, {{62, {netlink::AttrU32(93, 1)}}});
    EXPECT_EQ(
        run("wifi ps lo on"),
        "wifi: lo power save on (radio sleeps between beacons \u2014 expect ~100ms ping spikes)\n");
    EXPECT_EQ(status(), 0);
    radioFixture again;
    useRadio(f, again.p);
    EXPECT_EQ(run("wifi powersave lo maybe"), "usage: wifi powersave <iface> [on|off]\n");
    EXPECT_EQ(status(), 1);
}

TEST_F(WifiCommandTest, ConnectTakesThePassphraseFromTheRightPlace) {
    const std::string passFile = radio.dir + "/pass";
    ASSERT_TRUE(base::WriteFile(passFile, "pass word \r\n", 0600).ok());
    struct passCase {
        std::string line;
        std::string wantPass;    // what the key is derived from; empty: no attempt
        std::string wantOutput;  // a line the output holds
        bool noInput = false;
    };
    const passCase cases[] = {
        {"wifi connect lo home --pass-file " + passFile, "pass word ", "Connected."},
        {"wifi connect lo home argpass1 --pass-file " + passFile, "argpass1",
         "wifi: WARNING \u2014 a passphrase given on the command line is visible to"},
        {"wifi connect lo home", "",
         "wifi: no terminal to ask for the passphrase \u2014 use --pass-file <path>", true},
        {"wifi connect lo home --pass-file /nonexistent/pass", "", "wifi: "},
        {"wifi connect lo", "", "usage: wifi connect <iface> <ssid> [--pass-file <path>]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        radioFixture r;
        r.interfaces({{3, "lo"}});
        r.scan({});
        r.acks(2);
        ShellFixture fx;
        useRadio(fx, r.p);
        fx.peer().noInput() = c.noInput;
        const std::string out = fx.run(c.line);
        EXPECT_THAT(out, HasSubstr(c.wantOutput));
        if (c.wantPass.empty()) {
            EXPECT_EQ(fx.shell().LastExit(), 1);
            EXPECT_TRUE(r.handshakes.empty());
            continue;
        }
        EXPECT_EQ(fx.shell().LastExit(), 0);
        ASSERT_EQ(r.handshakes.size(), 1u);
        EXPECT_EQ(r.handshakes[0].pmk, auth::DerivePMK(c.wantPass, "home").value());
        // Never the passphrase on screen, nor in the saved network.
        EXPECT_THAT(out, Not(HasSubstr(c.wantPass)));
        EXPECT_THAT(base::ReadFile(r.p.savedFile).value(), Not(HasSubstr(c.wantPass)));
    }
}

TEST_F(WifiCommandTest, ThePromptRefusesAnEmptyLineAndTheEndOfInput) {
    struct promptCase {
        std::string typed, want;
    };
    const promptCase cases[] = {
        {"wifi connect lo home\n  \n", "passphrase: wifi: empty passphrase\n"},
        {"wifi connect lo home\n", "passphrase: \nwifi: cancelled\n"},
    };
    for (const auto& c : cases) {
        radioFixture r;
        ShellFixture fx;
        useRadio(fx, r.p);
        Shell& sh = fx.shell();
        sh.LoginAs("root");
        sh.SetScanner(base::LineReader::FromString(c.typed));
        const std::string out = sh.captureOutput([&] { sh.Run(); });
        EXPECT_THAT(out, HasSubstr(c.want)) << c.typed;
        EXPECT_TRUE(r.handshakes.empty());
    }
}

TEST_F(WifiCommandTest, ConnectTriesTheStrongerFirstAndMovesOnAfterDHCPFails) {
    radio.interfaces({{3, "lo"}});
    const std::string weak = "\x02\x00\x00\x00\x00\x70"s, strong = "\x02\x00\x00\x00\x00\x50"s;
    radio.scan({{weak, "home", kPSK, -7000}, {strong, "home", kPSK, -5000}});
    radio.acks(6);  // connect, power save, disconnect, connect, power save
    int dhcps = 0;
    radio.p.configureNIC = [&](std::string_view) -> base::Result<std::string> {
        if (++dhcps == 1) return base::Error::New("no lease");
        return std::string("lo: 10.0.0.9/24 via 10.0.0.1");
    };
    useRadio(f, radio.p);
    const std::string out = run("wifi connect lo home secretpass");
    EXPECT_EQ(status(), 0) << out;
    EXPECT_THAT(out, HasSubstr("(candidate 1/2, ifindex=3)"));
    EXPECT_THAT(out, HasSubstr("bssid=020000000050"));
    EXPECT_THAT(
        out, HasSubstr("wifi: DHCP failed on this AP (no lease) \u2014 trying next candidate\n"));
    EXPECT_THAT(out, HasSubstr("wifi: lo: 10.0.0.9/24 via 10.0.0.1\n"));
    const auto sent = radio.kernel.Requests();
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_EQ(*sent[3].attr(6), strong);
    EXPECT_EQ(sent[5].cmd, 48);
    EXPECT_EQ(*sent[6].attr(6), weak);
}

TEST_F(WifiCommandTest, AnUnseenNetworkIsOneAttemptWithoutDHCP) {
    radio.interfaces({{3, "lo"}});
    radio.scan({});
    radio.acks(2);
    const std::string out = run("wifi connect lo hidden secretpass");
    EXPECT_EQ(status(), 0) << out;
    EXPECT_THAT(
        out,
        HasSubstr(
            "wifi: connecting lo to \"hidden\", no channel/bssid found via scan (ifindex=3)...\n"));
    EXPECT_THAT(out, Not(HasSubstr("DHCP")));
    EXPECT_TRUE(radio.configured.empty());
}

TEST_F(WifiCommandTest, ScanAndCapsTables) {
    radio.interfaces({{3, "lo"}});
    radio.scan({{"\x02\x00\x00\x00\x00\x01"s, "", kPSK, -4550},
                {"\x02\x00\x00\x00\x00\x02"s, "home", kPSK, -6000}});
    EXPECT_EQ(run("wifi scan lo"),
              "wifi: scanning lo (ifindex=3)...\n"
              "SSID                 BSSID              SIGNAL\n"
              "(hidden)             02:00:00:00:00:01  -45.5 dBm\n"
              "home                 02:00:00:00:00:02  -60.0 dBm\n");
    EXPECT_EQ(status(), 0);
    radioFixture again;
    useRadio(f, again.p);
    EXPECT_EQ(run("wifi scan"), "usage: wifi scan <iface>\n");
    EXPECT_EQ(status(), 1);

    radioFixture caps;
    caps.interfaces({{3, "lo"}});
    caps.kernel.Reply(
        caps.next,
        {{3, {{57, netlink::AttrU32(0, 0x000FAC04).Data + netlink::AttrU32(0, 0x000FAC02).Data}}}},
        true);
    caps.kernel.Done(caps.next++);
    useRadio(f, caps.p);
    EXPECT_EQ(run("wifi caps lo"), "wiphy 0 cipher suites:\n  0x0fac04\n  0x0fac02\n");
    EXPECT_EQ(status(), 0);
    radioFixture missing;
    missing.interfaces({{3, "lo"}});
    useRadio(f, missing.p);
    EXPECT_EQ(run("wifi caps wlan9"), "wifi: no such interface \"wlan9\"\n");
    EXPECT_EQ(status(), 1);
}

TEST_F(WifiCommandTest, ConnReport) {
    radio.interfaces({{3, "wlan0"}});
    const std::string out = run("conn");
    EXPECT_EQ(
        out,
        "\u2500\u2500 Wi-Fi "
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2500\n"
        "  wlan0    ifindex=3 wiphy=0 iftype=0\n"
        "\n\u2500\u2500 Bluetooth "
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\n"
        "  no HCI controllers\n");
    EXPECT_EQ(status(), 0);
}

TEST_F(WifiCommandTest, ConnForAWiredInterface) {
    radio.interfaces({{3, "wlan0"}});
    radio.kernel.Reply(radio.next++,
                       {{31, {netlink::AttrString(33, "DE"), netlink::AttrU8(146, 2)}}});
    const std::string out = run("conn eth0");
    EXPECT_THAT(
        out,
        HasSubstr("\n  Interface   eth0\n  MAC         02:00:00:00:00:01\n  IPv4        10.0.0.9\n"
                  "  Gateway     10.0.0.1\n  Country     DE (ETSI)\n"));
    EXPECT_THAT(out, Not(HasSubstr("Signal")));
    EXPECT_THAT(out, Not(HasSubstr("Chan busy")));
    EXPECT_THAT(out, HasSubstr("  (no networks found)\n"));
    EXPECT_EQ(status(), 0);
}

TEST_F(WifiCommandTest, BluetoothListing) {
    EXPECT_EQ(run("bt"), "bt: bluetooth: socket: none\n");
    EXPECT_EQ(status(), 1);
    radio.p.openBluetooth = [] {
        return base::Result<bluetooth::Client>(
            bluetooth::Client::WithIoctl([](unsigned long req, void* rec) {
                if (req == bluetooth::hciGetDevList()) {
                    const uint16_t two = 2;
                    std::memcpy(rec, &two, 2);
                    const uint16_t second = 1;
                    std::memcpy(static_cast<char*>(rec) + 12, &second, 2);
                    return 0;
                }
                uint16_t id;
                std::memcpy(&id, rec, 2);
                std::memcpy(static_cast<char*>(rec) + 2, id == 0 ? "hci0" : "hci1", 4);
                const uint32_t flags = id == 0 ? 0x5 : 0x4;
                std::memcpy(static_cast<char*>(rec) + 16, &flags, 4);
                static_cast<uint8_t*>(rec)[20] = 1;
                return 0;
            }));
    };
    useRadio(f, radio.p);
    EXPECT_EQ(
        run("bt"),
        "hci0  hci0     flags=0x5 type=1 up=true\nhci1  hci1     flags=0x4 type=1 up=false\n");
    EXPECT_EQ(status(), 0);
}

}  // namespace
}  // namespace zelko::commands::net
