// wifi, conn and bt: the wireless interfaces, scans, joining and leaving WPA2-Personal
// networks, cipher suites and power saving; the connectivity report; the Bluetooth
// controllers.

#include <algorithm>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/file.h"
#include "base/strconv.h"
#include "cli/shell/shell.h"
#include "cli/shell/wifi_hooks.h"
#include "net/wifiblue/bluetooth/bluetooth.h"
#include "net/wifiblue/eapol/handshake.h"
#include "net/wifiblue/nl80211/nl80211.h"
#include "net/wifiblue/ui/wifi.h"

namespace zelko::shell {

namespace {

constexpr std::string_view kWifiUsage =
    "usage: wifi | wifi scan <iface> | wifi connect <iface> <ssid> [--pass-file p] | wifi caps "
    "<iface> | wifi disconnect <iface> | wifi powersave <iface> [on|off]";
constexpr auto kScanLimit = std::chrono::seconds(15);
constexpr auto kAssociationWait = std::chrono::seconds(8);
constexpr auto kHandshakeLimit = std::chrono::seconds(30);

wifi::Platform& platform() {
    static wifi::Platform* p = new wifi::Platform(wifi::RealPlatform());
    return *p;
}

std::string orDash(const std::string& s) {
    return s.empty() ? "\u2014" : s;
}

// True after printing "wifi: " and the error, with status 1, when `r` failed.
template <typename T>
bool failed(Shell& sh, const base::Result<T>& r) {
    if (r.ok()) return false;
    sh.println("wifi: " + r.error().Message());
    sh.setExit(1);
    return true;
}

std::string ssidText(const std::string& ssid) {
    return ssid.empty() ? "(hidden)" : ssid;
}

}  // namespace

const wifi::Platform& WifiPlatform() {
    return platform();
}

void SetWifiPlatform(wifi::Platform p) {
    platform() = std::move(p);
}

void Shell::cmdWifi(const std::vector<std::string>& args) {
    auto opened = platform().openRadio();
    if (failed(*this, opened)) return;
    nl80211::Client& c = *opened;
    struct closer {
        nl80211::Client& c;
        ~closer() { c.Close(); }
    } closeOnReturn{c};
    if (args.empty()) {
        auto ifaces = c.ListInterfaces();
        if (failed(*this, ifaces)) return;
        if (ifaces->empty()) return println("wifi: no wireless interfaces found");
        for (const auto& i : *ifaces)
            printf("%-8s ifindex=%d wiphy=%d iftype=%d\n", i.Name, i.Index, i.Wiphy, i.IfType);
        return;
    }
    const std::string& sub = args[0];
    if (sub == "scan") return wifiScan(c, args);
    if (sub == "connect") return wifiConnect(c, args);
    if (sub == "disconnect") return wifiDisconnect(c, args);
    if (sub == "caps") return wifiCaps(c, args);
    if (sub == "powersave" || sub == "ps") return wifiPowerSave(c, args);
    println(kWifiUsage);
    setExit(1);
}

std::optional<int> Shell::findIfindex(nl80211::Client& c, std::string_view name) {
    auto ifaces = c.ListInterfaces();
    if (failed(*this, ifaces)) return std::nullopt;
    for (const auto& i : *ifaces)
        if (i.Name == name) return i.Index;
    printf("wifi: no such interface %q\n", name);
    setExit(1);
    return std::nullopt;
}

void Shell::wifiScan(nl80211::Client& c, const std::vector<std::string>& args) {
    if (args.size() < 2) {
        println("usage: wifi scan <iface>");
        return setExit(1);
    }
    const auto index = findIfindex(c, args[1]);
    if (!index) return;
    printf("wifi: scanning %s (ifindex=%d)...\n", args[1], *index);
    auto nets = c.Scan(args[1], *index, kScanLimit);
    if (failed(*this, nets)) return;
    if (nets->empty()) return println("wifi: no networks found");
    printf("%-20s %-18s %s\n", "SSID", "BSSID", "SIGNAL");
    for (const auto& n : *nets)
        printf("%-20s %-18s %.1f dBm\n", ssidText(n.SSID), n.BSSID, n.Signal);
}

void Shell::wifiCaps(nl80211::Client& c, const std::vector<std::string>& args) {
    if (args.size() < 2) {
        println("usage: wifi caps <iface>");
        return setExit(1);
    }
    auto ifaces = c.ListInterfaces();
    if (failed(*this, ifaces)) return;
    auto it = std::find_if(ifaces->begin(), ifaces->end(),
                           [&](const nl80211::Interface& i) { return i.Name == args[1]; });
    if (it == ifaces->end()) {
        printf("wifi: no such interface %q\n", args[1]);
        return setExit(1);
    }
    auto suites = c.Capabilities(it->Wiphy);
    if (failed(*this, suites)) return;
    if (suites->empty()) return println("wifi: no cipher suites reported");
    printf("wiphy %d cipher suites:\n", it->Wiphy);
    for (uint32_t s : *suites) printf("  0x%06x\n", s);
}

void Shell::wifiDisconnect(nl80211::Client& c, const std::vector<std::string>& args) {
    if (args.size() < 2) {
        println("usage: wifi disconnect <iface>");
        return setExit(1);
    }
    const auto index = findIfindex(c, args[1]);
    if (!index) return;
    if (failed(*this, c.Disconnect(*index))) return;
    println("wifi: disconnected");
}

void Shell::wifiPowerSave(nl80211::Client& c, const std::vector<std::string>& args) {
    constexpr std::string_view usage = "usage: wifi powersave <iface> [on|off]";
    if (args.size() < 2) {
        println(usage);
        return setExit(1);
    }
    if (args.size() > 2 && args[2] != "on" && args[2] != "off") {
        println(usage);
        return setExit(1);
    }
    const auto index = findIfindex(c, args[1]);
    if (!index) return;
    if (args.size() > 2) {
        if (failed(*this, c.SetPowerSave(*index, args[2] == "on"))) return;
    }
    auto on = c.PowerSave(*index);
    if (failed(*this, on)) return;
    printf("wifi: %s power save %s\n", args[1],
           *on ? "on (radio sleeps between beacons \u2014 expect ~100ms ping spikes)" : "off");
}

void Shell::wifiConnect(nl80211::Client& c, const std::vector<std::string>& given) {
    std::vector<std::string> args;
    std::string passFile;
    for (size_t i = 0; i < given.size(); ++i) {
        if (given[i] == "--pass-file" && i + 1 < given.size()) {
            passFile = given[++i];
            continue;
        }
        args.push_back(given[i]);
    }
    if (args.size() < 3) {
        println("usage: wifi connect <iface> <ssid> [--pass-file <path>]");
        println("  the passphrase is asked for, or read from --pass-file;");
        println("  passing it as an argument works but exposes it to `ps` and history");
        return setExit(1);
    }
    const std::string& ifname = args[1];
    const std::string& ssid = args[2];
    std::string pass;
    if (args.size() > 3) {
        println("wifi: WARNING \u2014 a passphrase given on the command line is visible to");
        println("      anything that can read /proc/<pid>/cmdline. Prefer --pass-file.");
        pass = args[3];
    } else if (!passFile.empty()) {
        auto text = base::ReadFile(passFile);
        if (failed(*this, text)) return;
        pass = std::move(*text);
        while (!pass.empty() && (pass.back() == '\n' || pass.back() == '\r')) pass.pop_back();
    } else if (noInput_) {
        println("wifi: no terminal to ask for the passphrase \u2014 use --pass-file <path>");
        return setExit(1);
    } else {
        print("passphrase: ");
        // Not echoed: the passphrase is a secret, also on the screen.
        auto line = readPassword();
        if (!line) {
            print("\nwifi: cancelled\n");
            return setExit(1);
        }
        pass = std::string(base::strconv::TrimSpace(*line));
    }
    if (pass.empty()) {
        println("wifi: empty passphrase");
        return setExit(1);
    }
    const auto index = findIfindex(c, ifname);
    if (!index) return;

    std::vector<nl80211::Network> scan;
    if (auto nets = c.Scan(ifname, *index, kScanLimit); nets.ok()) scan = std::move(*nets);
    auto candidates = wifi::CandidatesFor(scan, ssid);
    if (!candidates.ok()) {
        println(candidates.error().Message());
        return setExit(1);
    }
    const size_t n = candidates->size();
    for (size_t k = 0; k < n; ++k) {
        const wifi::Candidate& cand = (*candidates)[k];
        if (cand.freqMHz == 0)
            printf("wifi: connecting %s to %q, no channel/bssid found via scan (ifindex=%d)...\n",
                   ifname, ssid, *index);
        else
            printf(
                "wifi: connecting %s to %q on %d MHz, bssid=%s, rsnie=%s (candidate %d/%d, "
                "ifindex=%d)...\n",
                ifname, ssid, cand.freqMHz, base::HexEncode(cand.bssid),
                base::HexEncode(cand.rsnIE), k + 1, n, *index);
        base::Fd early = eapol::ListenEarly(*index);
        auto pmk = c.Connect(ifname, *index, ssid, pass, cand.freqMHz, cand.bssid, cand.rsnIE);
        if (!pmk.ok()) {
            println("wifi: " + pmk.error().Message());
            setExit(1);
            continue;
        }
        if (auto assoc = c.WaitConnected(kAssociationWait); !assoc.ok()) {
            println("wifi: " + assoc.error().Message() + " \u2014 trying next candidate");
            setExit(1);
            (void)c.Disconnect(*index);
            continue;
        }
        println(
            "wifi: 802.11 auth+assoc succeeded \u2014 running WPA2 4-way handshake (KIV-245: this "
            "chip needs it done in userspace)...");
        if (auto keys = platform().fourWay(c, ifname, *index, ssid, *pmk, cand.rsnIE,
                                           kHandshakeLimit, std::move(early));
            !keys.ok()) {
            println("wifi: " + keys.error().Message());
            setExit(1);
            (void)c.Disconnect(*index);
            continue;
        }
        println("wifi: WPA2 handshake complete \u2014 pairwise + group keys installed. Connected.");
        if (auto low = c.LowLatency(*index); !low.ok())
            println("wifi: could not turn power save off (latency may spike ~100ms): " +
                    low.error().Message());
        // The key, derived once more from the passphrase, is what is kept.
        (void)wifi::SaveNetwork(ifname, ssid, base::HexEncode(*pmk), platform());
        setExit(0);
        if (n == 1) return;
        printf("wifi: requesting DHCP lease on %s...\n", ifname);
        auto lease = platform().configureNIC(ifname);
        if (lease.ok()) {
            println("wifi: " + *lease);
            return;
        }
        printf("wifi: DHCP failed on this AP (%v) \u2014 trying next candidate\n",
               lease.error().Message());
        setExit(1);
        (void)c.Disconnect(*index);
    }
    println("wifi: connect failed on every candidate BSSID for " + ssid);
    setExit(1);
}

void Shell::cmdConn(const std::vector<std::string>& args) {
    const std::string ifname = args.empty() ? "" : args[0];
    const wifi::Connectivity snap = wifi::Gather(ifname, kScanLimit, platform());
    println(
        "\u2500\u2500 Wi-Fi "
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2500");
    if (snap.Interfaces.empty()) println("  no wireless interfaces");
    for (const auto& i : snap.Interfaces)
        printf("  %-8s ifindex=%d wiphy=%d iftype=%d\n", i.Name, i.Index, i.Wiphy, i.IfType);
    if (!ifname.empty()) {
        const wifi::Link& l = snap.Link;
        printf("\n  Interface   %s\n", l.Interface);
        printf("  MAC         %s\n", orDash(l.HardwareAddr));
        printf("  IPv4        %s\n", orDash(l.IPv4));
        printf("  Gateway     %s\n", orDash(l.Gateway));
        if (!l.PHYMode.empty() || l.SignalDBm != 0) {
            printf("  Signal      %d dBm   (noise %d dBm)\n", l.SignalDBm, l.Noise);
            printf("  Tx / Rx     %.0f / %.0f Mbps\n", l.TxMbps, l.RxMbps);
            printf("  PHY         %s  (MCS %d, NSS %d)\n", orDash(l.PHYMode), l.MCS, l.NSS);
        }
        if (l.BusyPct >= 0) printf("  Chan busy   %d%%\n", l.BusyPct);
        if (!l.Country.empty())
            println("  Country     " + l.Country +
                    (l.DFSRegion.empty() ? "" : " (" + l.DFSRegion + ")"));
        printf("\n  %-20s %-18s %-16s %s\n", "SSID", "BSSID", "SECURITY", "SIGNAL");
        if (snap.Networks.empty()) println("  (no networks found)");
        for (const auto& n : snap.Networks)
            printf("  %-20s %-18s %-16s %.1f dBm\n", ssidText(n.SSID), n.BSSID, n.Security(),
                   n.Signal);
    }
    println(
        "\n\u2500\u2500 Bluetooth "
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500");
    if (snap.Bluetooth.empty()) println("  no HCI controllers");
    for (const auto& d : snap.Bluetooth)
        printf("  hci%d  %-8s type=%d up=%v\n", d.ID, d.Name, d.Type, d.Up);
}

void Shell::cmdBT(const std::vector<std::string>&) {
    auto opened = platform().openBluetooth();
    if (!opened.ok()) {
        println("bt: " + opened.error().Message());
        return setExit(1);
    }
    auto devs = opened->ListDevices();
    (void)opened->Close();
    if (!devs.ok()) {
        println("bt: " + devs.error().Message());
        return setExit(1);
    }
    if (devs->empty()) return println("bt: no HCI controllers found");
    for (const auto& d : *devs)
        printf("hci%d  %-8s flags=0x%x type=%d up=%v\n", d.ID, d.Name, d.Flags, d.Type, d.Up);
}

}  // namespace zelko::shell
