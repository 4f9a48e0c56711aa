// wifi, conn and bt: the wireless interfaces, scans, joining and leaving WPA2-Personal
// networks, cipher suites and power saving; the connectivity report; the Bluetooth
// controllers.

#include <algorithm>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/file.h"
#include "base/strconv.h"
#include "cli/commands/command.h"
#include "cli/commands/net/internal.h"
#include "net/wifiblue/bluetooth/bluetooth.h"
#include "net/wifiblue/eapol/handshake.h"
#include "net/wifiblue/nl80211/nl80211.h"
#include "net/wifiblue/ui/wifi.h"

namespace zelko::commands::net {

namespace {

constexpr std::string_view kWifiUsage =
    "usage: wifi | wifi scan <iface> | wifi connect <iface> <ssid> [--pass-file p] | wifi caps "
    "<iface> | wifi disconnect <iface> | wifi powersave <iface> [on|off]";
constexpr auto kScanLimit = std::chrono::seconds(15);
constexpr auto kAssociationWait = std::chrono::seconds(8);
constexpr auto kHandshakeLimit = std::chrono::seconds(30);

// The session's radios, else the machine's own.
const wifi::Platform& platform(const CommandContext& ctx) {
    if (const auto& given = ctx.hooks().wifi) return *given;
    static const wifi::Platform* const real = new wifi::Platform(wifi::RealPlatform());
    return *real;
}

std::string orDash(const std::string& s) {
    return s.empty() ? "\u2014" : s;
}

// True after printing "wifi: " and the error, with status 1, when `r` failed.
template <typename T>
bool failed(CommandContext& ctx, const base::Result<T>& r) {
    if (r.ok()) return false;
    ctx.println("wifi: " + r.error().Message());
    ctx.setExit(1);
    return true;
}

std::string ssidText(const std::string& ssid) {
    return ssid.empty() ? "(hidden)" : ssid;
}

std::optional<int> findIfindex(CommandContext& ctx, nl80211::Client& c, std::string_view name) {
    auto ifaces = c.ListInterfaces();
    if (failed(ctx, ifaces)) return std::nullopt;
    for (const auto& i : *ifaces)
        if (i.Name == name) return i.Index;
    ctx.printf("wifi: no such interface %q\n", name);
    ctx.setExit(1);
    return std::nullopt;
}

void wifiScan(CommandContext& ctx, nl80211::Client& c, const Args& args) {
    if (args.size() < 2) {
        ctx.println("usage: wifi scan <iface>");
        return ctx.setExit(1);
    }
    const auto index = findIfindex(ctx, c, args[1]);
    if (!index) return;
    ctx.printf("wifi: scanning %s (ifindex=%d)...\n", args[1], *index);
    auto nets = c.Scan(args[1], *index, kScanLimit);
    if (failed(ctx, nets)) return;
    if (nets->empty()) return ctx.println("wifi: no networks found");
    ctx.printf("%-20s %-18s %s\n", "SSID", "BSSID", "SIGNAL");
    for (const auto& n : *nets)
        ctx.printf("%-20s %-18s %.1f dBm\n", ssidText(n.SSID), n.BSSID, n.Signal);
}

void wifiCaps(CommandContext& ctx, nl80211::Client& c, const Args& args) {
    if (args.size() < 2) {
        ctx.println("usage: wifi caps <iface>");
        return ctx.setExit(1);
    }
    auto ifaces = c.ListInterfaces();
    if (failed(ctx, ifaces)) return;
    auto it = std::find_if(ifaces->begin(), ifaces->end(),
                           [&](const nl80211::Interface& i) { return i.Name == args[1]; });
    if (it == ifaces->end()) {
        ctx.printf("wifi: no such interface %q\n", args[1]);
        return ctx.setExit(1);
    }
    auto suites = c.Capabilities(it->Wiphy);
    if (failed(ctx, suites)) return;
    if (suites->empty()) return ctx.println("wifi: no cipher suites reported");
    ctx.printf("wiphy %d cipher suites:\n", it->Wiphy);
    for (uint32_t s : *suites) ctx.printf("  0x%06x\n", s);
}

void wifiDisconnect(CommandContext& ctx, nl80211::Client& c, const Args& args) {
    if (args.size() < 2) {
        ctx.println("usage: wifi disconnect <iface>");
        return ctx.setExit(1);
    }
    const auto index = findIfindex(ctx, c, args[1]);
    if (!index) return;
    if (failed(ctx, c.Disconnect(*index))) return;
    ctx.println("wifi: disconnected");
}

void wifiPowerSave(CommandContext& ctx, nl80211::Client& c, const Args& args) {
    constexpr std::string_view usage = "usage: wifi powersave <iface> [on|off]";
    if (args.size() < 2) {
        ctx.println(usage);
        return ctx.setExit(1);
    }
    if (args.size() > 2 && args[2] != "on" && args[2] != "off") {
        ctx.println(usage);
        return ctx.setExit(1);
    }
    const auto index = findIfindex(ctx, c, args[1]);
    if (!index) return;
    if (args.size() > 2) {
        if (failed(ctx, c.SetPowerSave(*index, args[2] == "on"))) return;
    }
    auto on = c.PowerSave(*index);
    if (failed(ctx, on)) return;
    ctx.printf("wifi: %s power save %s\n", args[1],
               *on ? "on (radio sleeps between beacons \u2014 expect ~100ms ping spikes)" : "off");
}

void wifiConnect(CommandContext& ctx, nl80211::Client& c, const Args& given) {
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
        ctx.println("usage: wifi connect <iface> <ssid> [--pass-file <path>]");
        ctx.println("  the passphrase is asked for, or read from --pass-file;");
        ctx.println("  passing it as an argument works but exposes it to `ps` and history");
        return ctx.setExit(1);
    }
    const std::string& ifname = args[1];
    const std::string& ssid = args[2];
    std::string pass;
    if (args.size() > 3) {
        ctx.println("wifi: WARNING \u2014 a passphrase given on the command line is visible to");
        ctx.println("      anything that can read /proc/<pid>/cmdline. Prefer --pass-file.");
        pass = args[3];
    } else if (!passFile.empty()) {
        auto text = base::ReadFile(passFile);
        if (failed(ctx, text)) return;
        pass = std::move(*text);
        while (!pass.empty() && (pass.back() == '\n' || pass.back() == '\r')) pass.pop_back();
    } else if (!ctx.Interactive()) {
        ctx.println("wifi: no terminal to ask for the passphrase \u2014 use --pass-file <path>");
        return ctx.setExit(1);
    } else {
        ctx.print("passphrase: ");
        // Not echoed: the passphrase is a secret, also on the screen.
        auto line = ctx.readPassword();
        if (!line) {
            ctx.print("\nwifi: cancelled\n");
            return ctx.setExit(1);
        }
        pass = std::string(base::strconv::TrimSpace(*line));
    }
    if (pass.empty()) {
        ctx.println("wifi: empty passphrase");
        return ctx.setExit(1);
    }
    const auto index = findIfindex(ctx, c, ifname);
    if (!index) return;

    std::vector<nl80211::Network> scan;
    if (auto nets = c.Scan(ifname, *index, kScanLimit); nets.ok()) scan = std::move(*nets);
    auto candidates = wifi::CandidatesFor(scan, ssid);
    if (!candidates.ok()) {
        ctx.println(candidates.error().Message());
        return ctx.setExit(1);
    }
    const size_t n = candidates->size();
    for (size_t k = 0; k < n; ++k) {
        const wifi::Candidate& cand = (*candidates)[k];
        if (cand.freqMHz == 0)
            ctx.printf(
                "wifi: connecting %s to %q, no channel/bssid found via scan (ifindex=%d)...\n",
                ifname, ssid, *index);
        else
            ctx.printf(
                "wifi: connecting %s to %q on %d MHz, bssid=%s, rsnie=%s (candidate %d/%d, "
                "ifindex=%d)...\n",
                ifname, ssid, cand.freqMHz, base::HexEncode(cand.bssid),
                base::HexEncode(cand.rsnIE), k + 1, n, *index);
        base::Fd early = eapol::ListenEarly(*index);
        auto pmk = c.Connect(ifname, *index, ssid, pass, cand.freqMHz, cand.bssid, cand.rsnIE);
        if (!pmk.ok()) {
            ctx.println("wifi: " + pmk.error().Message());
            ctx.setExit(1);
            continue;
        }
        if (auto assoc = c.WaitConnected(kAssociationWait); !assoc.ok()) {
            ctx.println("wifi: " + assoc.error().Message() + " \u2014 trying next candidate");
            ctx.setExit(1);
            (void)c.Disconnect(*index);
            continue;
        }
        ctx.println(
            "wifi: 802.11 auth+assoc succeeded \u2014 running WPA2 4-way handshake (KIV-245: this "
            "chip needs it done in userspace)...");
        if (auto keys = platform(ctx).fourWay(c, ifname, *index, ssid, *pmk, cand.rsnIE,
                                              kHandshakeLimit, std::move(early));
            !keys.ok()) {
            ctx.println("wifi: " + keys.error().Message());
            ctx.setExit(1);
            (void)c.Disconnect(*index);
            continue;
        }
        ctx.println(
            "wifi: WPA2 handshake complete \u2014 pairwise + group keys installed. Connected.");
        if (auto low = c.LowLatency(*index); !low.ok())
            ctx.println("wifi: could not turn power save off (latency may spike ~100ms): " +
                        low.error().Message());
        // The key, derived once more from the passphrase, is what is kept.
        (void)wifi::SaveNetwork(ifname, ssid, base::HexEncode(*pmk), platform(ctx));
        ctx.setExit(0);
        if (n == 1) return;
        ctx.printf("wifi: requesting DHCP lease on %s...\n", ifname);
        auto lease = platform(ctx).configureNIC(ifname);
        if (lease.ok()) {
            ctx.println("wifi: " + *lease);
            return;
        }
        ctx.printf("wifi: DHCP failed on this AP (%v) \u2014 trying next candidate\n",
                   lease.error().Message());
        ctx.setExit(1);
        (void)c.Disconnect(*index);
    }
    ctx.println("wifi: connect failed on every candidate BSSID for " + ssid);
    ctx.setExit(1);
}

}  // namespace

void internal::cmdWifi(CommandContext& ctx) {
    const Args& args = ctx.args();
    auto opened = platform(ctx).openRadio();
    if (failed(ctx, opened)) return;
    nl80211::Client& c = *opened;
    struct closer {
        nl80211::Client& c;
        ~closer() { c.Close(); }
    } closeOnReturn{c};
    if (args.empty()) {
        auto ifaces = c.ListInterfaces();
        if (failed(ctx, ifaces)) return;
        if (ifaces->empty()) return ctx.println("wifi: no wireless interfaces found");
        for (const auto& i : *ifaces)
            ctx.printf("%-8s ifindex=%d wiphy=%d iftype=%d\n", i.Name, i.Index, i.Wiphy, i.IfType);
        return;
    }
    const std::string& sub = args[0];
    if (sub == "scan") return wifiScan(ctx, c, args);
    if (sub == "connect") return wifiConnect(ctx, c, args);
    if (sub == "disconnect") return wifiDisconnect(ctx, c, args);
    if (sub == "caps") return wifiCaps(ctx, c, args);
    if (sub == "powersave" || sub == "ps") return wifiPowerSave(ctx, c, args);
    ctx.println(kWifiUsage);
    ctx.setExit(1);
}

void internal::cmdConn(CommandContext& ctx) {
    const Args& args = ctx.args();
    const std::string ifname = args.empty() ? "" : args[0];
    const wifi::Connectivity snap = wifi::Gather(ifname, kScanLimit, platform(ctx));
    ctx.println(
        "\u2500\u2500 Wi-Fi "
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2500");
    if (snap.Interfaces.empty()) ctx.println("  no wireless interfaces");
    for (const auto& i : snap.Interfaces)
        ctx.printf("  %-8s ifindex=%d wiphy=%d iftype=%d\n", i.Name, i.Index, i.Wiphy, i.IfType);
    if (!ifname.empty()) {
        const wifi::Link& l = snap.Link;
        ctx.printf("\n  Interface   %s\n", l.Interface);
        ctx.printf("  MAC         %s\n", orDash(l.HardwareAddr));
        ctx.printf("  IPv4        %s\n", orDash(l.IPv4));
        ctx.printf("  Gateway     %s\n", orDash(l.Gateway));
        if (!l.PHYMode.empty() || l.SignalDBm != 0) {
            ctx.printf("  Signal      %d dBm   (noise %d dBm)\n", l.SignalDBm, l.Noise);
            ctx.printf("  Tx / Rx     %.0f / %.0f Mbps\n", l.TxMbps, l.RxMbps);
            ctx.printf("  PHY         %s  (MCS %d, NSS %d)\n", orDash(l.PHYMode), l.MCS, l.NSS);
        }
        if (l.BusyPct >= 0) ctx.printf("  Chan busy   %d%%\n", l.BusyPct);
        if (!l.Country.empty())
            ctx.println("  Country     " + l.Country +
                        (l.DFSRegion.empty() ? "" : " (" + l.DFSRegion + ")"));
        ctx.printf("\n  %-20s %-18s %-16s %s\n", "SSID", "BSSID", "SECURITY", "SIGNAL");
        if (snap.Networks.empty()) ctx.println("  (no networks found)");
        for (const auto& n : snap.Networks)
            ctx.printf("  %-20s %-18s %-16s %.1f dBm\n", ssidText(n.SSID), n.BSSID, n.Security(),
                       n.Signal);
    }
    ctx.println(
        "\n\u2500\u2500 Bluetooth "
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500");
    if (snap.Bluetooth.empty()) ctx.println("  no HCI controllers");
    for (const auto& d : snap.Bluetooth)
        ctx.printf("  hci%d  %-8s type=%d up=%v\n", d.ID, d.Name, d.Type, d.Up);
}

void internal::cmdBT(CommandContext& ctx) {
    auto opened = platform(ctx).openBluetooth();
    if (!opened.ok()) {
        ctx.println("bt: " + opened.error().Message());
        return ctx.setExit(1);
    }
    auto devs = opened->ListDevices();
    (void)opened->Close();
    if (!devs.ok()) {
        ctx.println("bt: " + devs.error().Message());
        return ctx.setExit(1);
    }
    if (devs->empty()) return ctx.println("bt: no HCI controllers found");
    for (const auto& d : *devs)
        ctx.printf("hci%d  %-8s flags=0x%x type=%d up=%v\n", d.ID, d.Name, d.Flags, d.Type, d.Up);
}

}  // namespace zelko::commands::net
