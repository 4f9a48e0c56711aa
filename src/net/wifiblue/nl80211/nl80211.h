#pragma once

// Linux Wi-Fi through the kernel's nl80211 family: wireless interfaces and their ciphers,
// scans and their results, connecting to a WPA2-Personal (CCMP) network, the connect result,
// pairwise and group keys, authorizing the station, disconnecting, station statistics, the
// channel survey, the regulatory domain and power saving. The key exchange itself is the
// four-way handshake's; it calls InstallKey and SetStationAuthorized here. Each caller opens
// its own Client for one command or one connection attempt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "net/netlink/netlink.h"

namespace zelko::nl80211 {

// Cipher and key-management suite selectors.
inline constexpr uint32_t kCipherCCMP = 0x000FAC04;
inline constexpr uint32_t kAKMPSK = 0x000FAC02;

// The RSN element sent when the caller gives none: CCMP for both ciphers, PSK.
inline constexpr std::string_view RSNIEForCCMPPSK{
    "\x30\x14\x01\x00\x00\x0f\xac\x04\x01\x00\x00\x0f\xac\x04\x01\x00\x00\x0f\xac\x02\x00\x00", 22};

struct Interface {
    int Index = 0;
    std::string Name;
    uint32_t Wiphy = 0;
    uint32_t IfType = 0;
    std::string SSID;  // the network it is on; empty when none
};

// One scanned BSS.
struct Network {
    std::string BSSID;     // "aa:bb:cc:dd:ee:ff"
    std::string BSSIDRaw;  // the same 6 bytes
    std::string SSID;      // empty for a hidden network
    double Signal = 0;     // dBm
    uint32_t FreqMHz = 0;
    std::string RSNIE;  // the whole RSN element, or empty

    // "Open", "WPA2 Personal", "WPA3 Personal", ... (see securityFromRSN).
    std::string Security() const;
};

struct StationStats {
    int SignalDBm = 0;
    double TxMbps = 0;
    double RxMbps = 0;
    int MCS = -1;  // not reported
    int NSS = 0;
    std::string PHYMode;
};

struct SurveyResult {
    uint32_t FreqMHz = 0;
    int NoiseDBm = 0;
    bool HaveNoise = false;
    int BusyPct = -1;  // -1 when it cannot be computed
};

struct RegDomain {
    std::string Country;    // empty for none or "00"
    std::string DFSRegion;  // "FCC", "ETSI", "JP" or empty
};

class Client {
  public:
    static base::Result<Client> Open();
    // A client over a connection whose family and groups the caller knows (tests speak for
    // the kernel on the other end).
    static Client Over(netlink::Conn conn, uint16_t familyID, bool haveScan, bool haveMLME);

    void Close() { conn_.Close(); }

    base::Result<std::vector<uint32_t>> Capabilities(uint32_t wiphy);
    base::Result<std::vector<Interface>> ListInterfaces();
    base::Result<std::vector<Network>> Scan(std::string_view name, int index,
                                            base::Duration timeout);
    // Starts the association and gives the PMK of the passphrase (PMKFor).
    base::Result<std::string> Connect(std::string_view name, int index, std::string_view ssid,
                                      std::string_view passphrase, uint32_t freqMHz,
                                      std::string_view bssid, std::string_view rsnIE);
    // Fails only when the access point rejected the connection within `timeout`.
    base::Result<void> WaitConnected(base::Duration timeout);
    base::Result<void> SetStationAuthorized(int index, std::string_view apMAC);
    base::Result<void> Disconnect(int index);
    // A pairwise key when `peerMAC` is 6 bytes, else a group key at `keyIndex`.
    base::Result<void> InstallKey(int index, std::string_view key, uint32_t cipher,
                                  std::string_view peerMAC, int keyIndex, std::string_view seq);
    // The statistics, with the request's error beside them (the defaults when it failed).
    std::pair<StationStats, std::optional<base::Error>> StationInfo(int index,
                                                                    std::string_view mac);
    SurveyResult Survey(int index);
    RegDomain RegInfo();
    base::Result<void> SetPowerSave(int index, bool on);
    base::Result<bool> PowerSave(int index);
    // Power saving off, unless ZELKO_WIFI_POWERSAVE is exactly "1".
    base::Result<void> LowLatency(int index);

    bool haveScan() const { return haveScan_; }
    bool haveMLME() const { return haveMLME_; }

  private:
    Client(netlink::Conn conn, uint16_t familyID) : conn_(std::move(conn)), familyID_(familyID) {}
    base::Result<std::vector<netlink::Msg>> request(uint8_t cmd, bool dump,
                                                    const std::vector<netlink::Attr>& attrs,
                                                    std::string_view what);
    base::Result<void> waitScanDone(std::chrono::steady_clock::time_point deadline);

    netlink::Conn conn_;
    uint16_t familyID_ = 0;
    uint32_t scanGroup_ = 0;
    bool haveScan_ = false;
    bool haveMLME_ = false;
};

// Brings the interface up when it is not; names of 16 bytes or more are EINVAL.
base::Result<void> ifUp(std::string_view name);
std::string macString(std::string_view mac);
std::string securityFromRSN(std::string_view rsn);
// Whether the RSN element lists pre-shared-key authentication (suite 00-0F-AC:2) among its
// key managements, the only one the handshake speaks; an open network has no element.
bool offersPSK(std::string_view rsn);
// The PMK for a passphrase: 64 hexadecimal digits are the raw key itself, anything else is
// derived with the SSID.
base::Result<std::string> PMKFor(std::string_view passphrase, std::string_view ssid);
// Fills the transmit rate, mode, MCS and NSS of `stats` from a rate-information attribute map.
void parseRateInfo(const netlink::Attrs& rate, StationStats& stats);
SurveyResult surveyInUse(const std::vector<netlink::Attrs>& surveys);
// The first SSID element's body, and a copy of the first RSN element, of information elements.
std::string extractSSID(std::string_view ies);
std::string extractRSN(std::string_view ies);
std::string dfsRegionName(uint8_t region);

}  // namespace zelko::nl80211
