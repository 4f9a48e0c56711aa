#pragma once

// The Wi-Fi connection manager: a connectivity snapshot of one interface, joining a
// WPA2-Personal network by name (its access points strongest first), the link of an
// interface, the remembered network and its rejoining at boot, and leaving every network
// before a halt. Each operation opens its own nl80211 client (and Bluetooth socket) and
// closes it before it returns; the saved network is the only lasting state.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/file.h"
#include "net/wifiblue/bluetooth/bluetooth.h"
#include "net/wifiblue/nl80211/nl80211.h"

namespace zelko::wifi {

struct Link {
    std::string Interface;
    std::string HardwareAddr;  // "aa:bb:cc:dd:ee:ff", empty when unreadable
    std::string IPv4;
    std::string Gateway;
    std::string SSID;  // CurrentLink only
    int SignalDBm = 0;
    double TxMbps = 0;
    double RxMbps = 0;
    int MCS = 0;
    int NSS = 0;
    std::string PHYMode;
    int Noise = 0;
    int BusyPct = 0;  // -1 in a link built for a named interface until a survey says more
    std::string Country;
    std::string DFSRegion;
};

struct Connectivity {
    std::vector<nl80211::Interface> Interfaces;
    std::vector<nl80211::Network> Networks;
    wifi::Link Link;
    std::vector<bluetooth::Device> Bluetooth;
};

// One access point to try.
struct Candidate {
    uint32_t freqMHz = 0;
    std::string bssid;  // 6 bytes, empty for "let the driver choose"
    std::string rsnIE;
    double signal = 0;
};
// The access points of `ssid` in a scan that can be joined, strongest first; one empty
// candidate when the scan saw none. An SSID seen only as an open network, or only offering
// WPA3 or enterprise logins, is an error that says so (the handshake speaks WPA2-PSK alone).
base::Result<std::vector<Candidate>> CandidatesFor(const std::vector<nl80211::Network>& scan,
                                                   std::string_view ssid);

// How the manager reaches the machine; tests replace what they play themselves.
struct Platform {
    std::function<base::Result<nl80211::Client>()> openRadio;
    std::function<base::Result<void>(
        nl80211::Client&, std::string_view ifname, int ifindex, std::string_view ssid,
        std::string_view pmk, std::string_view rsnIE, base::Duration timeout, base::Fd early)>
        fourWay;
    std::function<base::Result<bluetooth::Client>()> openBluetooth;
    std::function<base::Result<std::string>(std::string_view ifname)> configureNIC;
    std::function<std::string(std::string_view ifname)> ownMAC;  // empty when unreadable
    std::function<std::string(std::string_view ifname)> ipv4, gateway;
    std::string savedFile = "/zelko-data/.zelko/wifi.json";
    std::string sysClassNet = "/sys/class/net";
    base::Duration associationWait = std::chrono::seconds(8);
    base::Duration interfaceWait = std::chrono::seconds(10);
};
// The real machine.
Platform RealPlatform();

Connectivity Gather(std::string_view ifname, base::Duration scanBudget, const Platform& p);
// Joins `ssid` within `budget` (a deadline over the scan and every attempt); the caller runs
// DHCP afterwards. `pass` is a passphrase, or 64 hexadecimal digits for the raw key.
base::Result<void> Connect(std::string_view ifname, std::string_view ssid, std::string_view pass,
                           base::Duration budget, const Platform& p);
Link CurrentLink(std::string_view ifname, const Platform& p);
// Remembers the network with the key derived from `pass` (never the passphrase itself), in a
// file of mode 0600 replaced whole.
base::Result<void> SaveNetwork(std::string_view ifname, std::string_view ssid,
                               std::string_view pass, const Platform& p);
// Rejoins the saved network and configures its address: the SSID (empty when none is saved)
// and the error of joining or of DHCP.
std::pair<std::string, std::optional<base::Error>> AutoReconnect(const Platform& p);
void DisconnectAll(const Platform& p);

// The saved network: interface, SSID and key (64 hexadecimal digits, or the passphrase of a
// file written before keys were saved), when one is saved.
struct savedNet {
    std::string ifname, ssid, key;
};
std::optional<savedNet> loadNetwork(const Platform& p);

}  // namespace zelko::wifi
