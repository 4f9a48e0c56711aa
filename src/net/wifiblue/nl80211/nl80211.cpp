/*
 * Controls a Wi-Fi interface through the kernel's nl80211 generic netlink family: scanning,
 * connecting, installing keys and reading link state. Client sends its commands over one
 * connection, which also receives the scan and mlme notifications that Open subscribes to. To join
 * a network, Scan supplies the RSN element and BSSID, Connect sends the request and returns the
 * PMK, and WaitConnected looks for the outcome. The handshake then calls InstallKey and
 * SetStationAuthorized. Replies are attribute maps, some nested, and missing attributes mostly
 * leave a field at its default. The free functions at the end decode raw elements from scan
 * results.
 */
#include "net/wifiblue/nl80211/nl80211.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/encoding.h"
#include "base/fmt.h"
#include "net/wifiblue/auth/auth.h"

namespace zelko::nl80211 {

namespace {

using netlink::Attr;
using netlink::Attrs;
using netlink::AttrU32;
using netlink::AttrU8;
using netlink::Msg;

// Commands.
constexpr uint8_t kCmdGetWiphy = 1;
constexpr uint8_t kCmdGetInterface = 5;
constexpr uint8_t kCmdNewKey = 11;
constexpr uint8_t kCmdGetStation = 17;
constexpr uint8_t kCmdSetStation = 18;
constexpr uint8_t kCmdGetReg = 31;
constexpr uint8_t kCmdGetScan = 32;
constexpr uint8_t kCmdTriggerScan = 33;
// This and the next command arrive as notifications and end the wait in waitScanDone.
constexpr uint8_t kCmdNewScanResults = 34;
constexpr uint8_t kCmdScanAborted = 35;
// Used in both directions: as the request in Connect and as the event with the outcome in
// WaitConnected.
constexpr uint8_t kCmdConnect = 46;
constexpr uint8_t kCmdDisconnect = 48;
constexpr uint8_t kCmdGetSurvey = 50;
constexpr uint8_t kCmdSetPowerSave = 61;
constexpr uint8_t kCmdGetPowerSave = 62;

// Attributes.
constexpr uint16_t kAttrWiphy = 1;
constexpr uint16_t kAttrIfindex = 3;
constexpr uint16_t kAttrIfname = 4;
constexpr uint16_t kAttrIftype = 5;
constexpr uint16_t kAttrMAC = 6;
constexpr uint16_t kAttrKeyData = 7;
constexpr uint16_t kAttrKeyIdx = 8;
constexpr uint16_t kAttrKeyCipher = 9;
constexpr uint16_t kAttrKeySeq = 10;
constexpr uint16_t kAttrStaInfo = 21;
constexpr uint16_t kAttrRegAlpha2 = 33;
constexpr uint16_t kAttrWiphyFreq = 38;
constexpr uint16_t kAttrIE = 42;
constexpr uint16_t kAttrBSS = 47;
constexpr uint16_t kAttrSSID = 52;
constexpr uint16_t kAttrAuthType = 53;
constexpr uint16_t kAttrKeyType = 55;
constexpr uint16_t kAttrCipherSuites = 57;
constexpr uint16_t kAttrSTAFlags2 = 67;
constexpr uint16_t kAttrPrivacy = 70;
constexpr uint16_t kAttrStatusCode = 72;
constexpr uint16_t kAttrCipherSuitesPairwise = 73;
constexpr uint16_t kAttrCipherSuiteGroup = 74;
constexpr uint16_t kAttrWPAVersions = 75;
constexpr uint16_t kAttrAKMSuites = 76;
constexpr uint16_t kAttrSurveyInfo = 84;
constexpr uint16_t kAttrPSState = 93;
constexpr uint16_t kAttrDFSRegion = 146;

// Nested attributes.
constexpr uint16_t kBSSBSSID = 1;
constexpr uint16_t kBSSFrequency = 2;
constexpr uint16_t kBSSIEs = 6;
// In hundredths of a dBm, while the station and survey values below are whole dBm in a signed
// byte.
constexpr uint16_t kBSSSignalMBM = 7;
constexpr uint16_t kStaInfoSignal = 7;
constexpr uint16_t kStaInfoTxBitrate = 8;
constexpr uint16_t kStaInfoRxBitrate = 14;
constexpr uint16_t kRateBitrate32 = 5;
constexpr uint16_t kRateMCS = 2;
constexpr uint16_t kRateVHTMCS = 6;
constexpr uint16_t kRateVHTNSS = 7;
constexpr uint16_t kRateHEMCS = 13;
constexpr uint16_t kRateHENSS = 14;
constexpr uint16_t kSurveyFrequency = 1;
constexpr uint16_t kSurveyNoise = 2;
constexpr uint16_t kSurveyInUse = 3;
constexpr uint16_t kSurveyTime = 4;
constexpr uint16_t kSurveyTimeBusy = 5;

using netlink::AttrValue;

// The first byte of a non-empty attribute.
std::optional<uint8_t> rateU8(const Attrs& attrs, uint16_t type) {
    return AttrValue<uint8_t>(attrs, type);
}
std::optional<uint32_t> rateU32(const Attrs& attrs, uint16_t type) {
    return AttrValue<uint32_t>(attrs, type);
}
std::optional<uint64_t> surveyU64(const Attrs& attrs, uint16_t type) {
    return AttrValue<uint64_t>(attrs, type);
}

// An event without a status code counts as 0, which is success.
uint16_t connectStatus(const Msg& m) {
    return AttrValue<uint16_t>(m.Attrs, kAttrStatusCode).value_or(0);
}

// The pointer leads into the map, so it is valid only as long as attrs is.
const std::string* find(const Attrs& attrs, uint16_t type) {
    auto it = attrs.find(type);
    return it == attrs.end() ? nullptr : &it->second;
}

// The information element with identifier `id`, header included.
std::string_view findIE(std::string_view ies, uint8_t id) {
    size_t at = 0;
    // The subtraction can't wrap: at only moves on after the element was found to fit, so it never
    // passes the size.
    while (ies.size() - at >= 2) {
        // The cast keeps lengths of 128 and more from turning negative where char is signed.
        const size_t len = static_cast<uint8_t>(ies[at + 1]);
        if (len + 2 > ies.size() - at) break;
        if (static_cast<uint8_t>(ies[at]) == id) return ies.substr(at, len + 2);
        at += len + 2;
    }
    // Empty means not found. An element that was found has at least its 2 header bytes, even with
    // an empty body.
    return {};
}

base::Error wrap(std::string what, const base::Error& cause) {
    return base::Error::WithCause(what + ": " + cause.Message(), cause);
}

}  // namespace

base::Result<std::string> PMKFor(std::string_view passphrase, std::string_view ssid) {
    // A WPA passphrase has at most 63 characters, so 64 hex digits are taken as the 32-byte key
    // itself. If they don't decode, the text goes through the usual derivation with the SSID.
    if (passphrase.size() == 64) {
        if (auto raw = base::HexDecode(passphrase); raw.ok()) return std::move(*raw);
    }
    return auth::DerivePMK(passphrase, ssid);
}

// Looks through the whole key management list for the PSK suite, while securityFromRSN judges by
// the first entry. False also for an element cut short before a match.
bool offersPSK(std::string_view rsn) {
    if (rsn.size() < 10 || static_cast<uint8_t>(rsn[0]) != 48) return false;
    auto le16 = [&](size_t at) {
        return static_cast<size_t>(static_cast<uint8_t>(rsn[at]) | static_cast<uint8_t>(rsn[at + 1])
                                                                       << 8);
    };
    // The pairwise cipher count is at byte 8 and its list pushes the rest back. With n = 1 the key
    // management count is at 14 and the first suite at 16.
    const size_t n = le16(8);
    if (rsn.size() < 12 + 4 * n) return false;
    const size_t m = le16(10 + 4 * n);
    for (size_t i = 0; i < m; ++i) {
        const size_t at = 12 + 4 * n + 4 * i;
        // The count comes from the network, so each suite is checked against the real length
        // before it is read.
        if (rsn.size() < at + 4) return false;
        // The length is given because the selector starts with a zero byte.
        if (rsn.substr(at, 4) == std::string_view("\x00\x0f\xac\x02", 4)) return true;
    }
    return false;
}

std::string Network::Security() const {
    return securityFromRSN(RSNIE);
}

base::Result<Client> Client::Open() {
    netlink::Conn conn = TRY(netlink::Conn::Dial());
    auto family = conn.ResolveFamily("nl80211");
    if (!family.ok()) {
        conn.Close();
        return base::Error::WithCause(
            family.error().Message() + " (no nl80211 \u2014 CFG80211/MAC80211 not loaded?)",
            family.error());
    }
    Client c(std::move(conn), family->ID);
    // Failing to join a group isn't an error. Without scan events Scan sleeps for a fixed time,
    // and without mlme events WaitConnected returns at once.
    if (auto scan = family->Groups.find("scan"); scan != family->Groups.end()) {
        if (c.conn_.JoinGroup(scan->second).ok()) {
            c.scanGroup_ = scan->second;
            c.haveScan_ = true;
        }
    }
    if (auto mlme = family->Groups.find("mlme"); mlme != family->Groups.end())
        c.haveMLME_ = c.conn_.JoinGroup(mlme->second).ok();
    return c;
}

// Wraps a connection that already exists. It joins no groups, so the caller states which
// notifications to count on.
Client Client::Over(netlink::Conn conn, uint16_t familyID, bool haveScan, bool haveMLME) {
    Client c(std::move(conn), familyID);
    c.haveScan_ = haveScan;
    c.haveMLME_ = haveMLME;
    return c;
}

// Puts the command's name in front of an error. Survey and RegInfo go to the connection directly,
// since they turn errors into empty results.
base::Result<std::vector<Msg>> Client::request(uint8_t cmd, bool dump,
                                               const std::vector<Attr>& attrs,
                                               std::string_view what) {
    auto r = conn_.Request(familyID_, cmd, dump, attrs);
    if (!r.ok()) return wrap(std::string(what), r.error());
    return r;
}

base::Result<std::vector<uint32_t>> Client::Capabilities(uint32_t wiphy) {
    const auto msgs = TRY(request(kCmdGetWiphy, true, {AttrU32(kAttrWiphy, wiphy)}, "GET_WIPHY"));
    std::vector<uint32_t> suites;
    for (const Msg& m : msgs) {
        const std::string* list = find(m.Attrs, kAttrCipherSuites);
        if (list == nullptr) continue;
        // Suites are 4 bytes each in host order, and an incomplete one at the end is ignored: 10
        // bytes give two suites.
        for (size_t at = 0; at + 4 <= list->size(); at += 4) {
            uint32_t s;
            // Copied because the string's data need not be aligned for a 32-bit read.
            std::memcpy(&s, list->data() + at, 4);
            suites.push_back(s);
        }
    }
    return suites;
}

base::Result<std::vector<Interface>> Client::ListInterfaces() {
    const auto msgs = TRY(request(kCmdGetInterface, true, {}, "GET_INTERFACE"));
    std::vector<Interface> out;
    for (const Msg& m : msgs) {
        auto index = AttrValue<uint32_t>(m.Attrs, kAttrIfindex);
        const std::string* name = find(m.Attrs, kAttrIfname);
        // An entry without an index or a name can't be addressed by the other calls, so it is left
        // out.
        if (!index || name == nullptr) continue;
        Interface i;
        i.Index = static_cast<int>(*index);
        i.Name = std::string(netlink::trimNUL(*name));
        i.Wiphy = AttrValue<uint32_t>(m.Attrs, kAttrWiphy).value_or(0);
        i.IfType = AttrValue<uint32_t>(m.Attrs, kAttrIftype).value_or(0);
        if (const std::string* ssid = find(m.Attrs, kAttrSSID))
            i.SSID = std::string(netlink::trimNUL(*ssid));
        out.push_back(std::move(i));
    }
    return out;
}

base::Result<void> ifUp(std::string_view name) {
    base::Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return base::Error::FromErrno("socket", errno);
    // A name of 16 bytes or more would leave no room for the terminator. It is refused, not
    // shortened, since a shortened name could be that of another interface.
    if (name.size() >= IFNAMSIZ) return base::Error::FromErrno("SIOCGIFFLAGS", EINVAL);
    ifreq req{};
    std::memcpy(req.ifr_name, name.data(), name.size());
    if (::ioctl(sock.get(), SIOCGIFFLAGS, &req) != 0)
        return base::Error::FromErrno("SIOCGIFFLAGS", errno);
    // Setting flags takes privileges that reading them doesn't, so an interface that is already up
    // is left alone.
    if (req.ifr_flags & IFF_UP) return {};
    // Saved first, because ifr_flags lies inside the union that the next line clears.
    const short flags = static_cast<short>(req.ifr_flags | IFF_UP);
    std::memset(&req.ifr_ifru, 0, sizeof req.ifr_ifru);
    req.ifr_flags = flags;
    if (::ioctl(sock.get(), SIOCSIFFLAGS, &req) != 0)
        return base::Error::FromErrno("SIOCSIFFLAGS", errno);
    return {};
}

base::Result<void> Client::waitScanDone(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return base::Error::New("scan did not complete within timeout",
                                    base::ErrorCode::Timeout);
        // Each wait gets only the time that remains, so a stream of unrelated notifications can't
        // stretch the deadline.
        auto batch = conn_.RequestRaw(deadline - now);
        if (!batch.ok()) return wrap("waiting for scan completion", batch.error());
        for (const Msg& m : *batch) {
            if (m.Cmd == kCmdNewScanResults) return {};
            if (m.Cmd == kCmdScanAborted) return base::Error::New("scan aborted by kernel");
        }
    }
}

base::Result<std::vector<Network>> Client::Scan(std::string_view name, int index,
                                                base::Duration timeout) {
    // The kernel refuses to scan on an interface that is down.
    if (auto up = ifUp(name); !up.ok())
        return wrap(base::Sprintf("bringing up %s", name), up.error());
    const auto ifindex = AttrU32(kAttrIfindex, static_cast<uint32_t>(index));
    TRY(request(kCmdTriggerScan, false, {ifindex}, "TRIGGER_SCAN"));
    // The clock starts once the trigger was accepted, so timeout covers the scan and not the time
    // taken to bring the interface up.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Without notifications there is nothing to wait for, so it sleeps 2 seconds whatever the
    // timeout is.
    if (haveScan_)
        TRY(waitScanDone(deadline));
    else
        std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto msgs = TRY(request(kCmdGetScan, true, {ifindex}, "GET_SCAN"));
    std::vector<Network> out;
    for (const Msg& m : msgs) {
        const std::string* bss = find(m.Attrs, kAttrBSS);
        if (bss == nullptr) continue;
        // The BSS attribute is itself a list of attributes, numbered separately from the outer
        // ones.
        const Attrs b = netlink::ParseAttrs(*bss);
        const std::string* bssid = find(b, kBSSBSSID);
        if (bssid == nullptr || bssid->size() != 6) continue;
        Network n;
        n.BSSID = macString(*bssid);
        n.BSSIDRaw = *bssid;
        // Without elements both SSID and RSNIE stay unset, and Security then reports "Open".
        if (const std::string* ies = find(b, kBSSIEs)) {
            n.SSID = extractSSID(*ies);
            n.RSNIE = extractRSN(*ies);
        }
        // For example -5350 becomes -53.5 dBm.
        if (auto mbm = AttrValue<int32_t>(b, kBSSSignalMBM)) n.Signal = *mbm / 100.0;
        n.FreqMHz = AttrValue<uint32_t>(b, kBSSFrequency).value_or(0);
        out.push_back(std::move(n));
    }
    return out;
}

base::Result<std::string> Client::Connect(std::string_view name, int index, std::string_view ssid,
                                          std::string_view passphrase, uint32_t freqMHz,
                                          std::string_view bssid, std::string_view rsnIE) {
    if (auto up = ifUp(name); !up.ok())
        return wrap(base::Sprintf("bringing up %s", name), up.error());
    // Derived before the request is sent, so a passphrase that can't be used fails early. The
    // kernel isn't given the key; it is returned for the handshake.
    std::string pmk = TRY(PMKFor(passphrase, ssid));
    // The element sent here must be the one later passed to FourWay, because the access point
    // compares message 2's copy with that of the association. An empty rsnIE picks the same fixed
    // element in both places.
    std::vector<Attr> attrs = {
        AttrU32(kAttrIfindex, static_cast<uint32_t>(index)),
        {kAttrSSID, std::string(ssid)},
        AttrU32(kAttrAuthType, 0),
        AttrU32(kAttrWPAVersions, 2),
        AttrU32(kAttrCipherSuitesPairwise, kCipherCCMP),
        AttrU32(kAttrCipherSuiteGroup, kCipherCCMP),
        AttrU32(kAttrAKMSuites, kAKMPSK),
        {kAttrPrivacy, ""},
        {kAttrIE, std::string(rsnIE.empty() ? RSNIEForCCMPPSK : rsnIE)},
    };
    // Frequency 0 means not known, and the choice of channel is left to the kernel.
    if (freqMHz != 0) attrs.push_back(AttrU32(kAttrWiphyFreq, freqMHz));
    // Takes the 6 raw bytes of BSSIDRaw. The printed form has 17 characters and would be left out
    // without an error.
    if (bssid.size() == 6) attrs.push_back({kAttrMAC, std::string(bssid)});
    // Success means only that the kernel accepted the request. The access point's answer comes
    // later as an event.
    TRY(request(kCmdConnect, false, attrs, base::Sprintf("CONNECT(%s)", ssid)));
    return pmk;
}

// Only an explicit rejection is an error. No event subscription, a failed read and a timeout all
// return success, so success doesn't prove that the interface is associated; the handshake's own
// timeout shows that.
base::Result<void> Client::WaitConnected(base::Duration timeout) {
    if (!haveMLME_) return {};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (auto now = std::chrono::steady_clock::now(); now < deadline;
         now = std::chrono::steady_clock::now()) {
        auto batch = conn_.RequestRaw(deadline - now);
        if (!batch.ok()) return {};
        for (const Msg& m : *batch) {
            if (m.Cmd != kCmdConnect) continue;
            const uint16_t status = connectStatus(m);
            if (status == 0) return {};
            return base::Error::New(
                base::Sprintf("802.11 connect rejected by AP (status %d)", status));
        }
    }
    return {};
}

base::Result<void> Client::SetStationAuthorized(int index, std::string_view apMAC) {
    // The attribute is two 32-bit words, a mask of the flags to change and their new values. The
    // same bit in both means: change authorized, and set it.
    std::string flags;
    const uint32_t authorized = 0x00000002;
    flags.append(reinterpret_cast<const char*>(&authorized), 4);
    flags.append(reinterpret_cast<const char*>(&authorized), 4);
    TRY(request(kCmdSetStation, false,
                {AttrU32(kAttrIfindex, static_cast<uint32_t>(index)),
                 {kAttrMAC, std::string(apMAC)},
                 {kAttrSTAFlags2, flags}},
                "SET_STATION(authorized)"));
    return {};
}

base::Result<void> Client::Disconnect(int index) {
    TRY(request(kCmdDisconnect, false, {AttrU32(kAttrIfindex, static_cast<uint32_t>(index))},
                base::Sprintf("DISCONNECT(ifindex=%d)", index)));
    return {};
}

base::Result<void> Client::InstallKey(int index, std::string_view key, uint32_t cipher,
                                      std::string_view peerMAC, int keyIndex,
                                      std::string_view seq) {
    std::vector<Attr> attrs = {AttrU32(kAttrIfindex, static_cast<uint32_t>(index)),
                               {kAttrKeyData, std::string(key)},
                               AttrU32(kAttrKeyCipher, cipher)};
    // The peer address decides the kind of key. With one it is a pairwise key at index 0, and
    // keyIndex and seq are not used; without one it is a group key at keyIndex, starting from seq
    // if given.
    if (!peerMAC.empty()) {
        attrs.push_back({kAttrMAC, std::string(peerMAC)});
        attrs.push_back(AttrU8(kAttrKeyIdx, 0));
        attrs.push_back(AttrU32(kAttrKeyType, 1));
    } else {
        attrs.push_back(AttrU8(kAttrKeyIdx, static_cast<uint8_t>(keyIndex)));
        attrs.push_back(AttrU32(kAttrKeyType, 0));
        if (!seq.empty()) attrs.push_back({kAttrKeySeq, std::string(seq)});
    }
    TRY(request(kCmdNewKey, false, attrs, "NEW_KEY"));
    return {};
}

void parseRateInfo(const Attrs& rate, StationStats& stats) {
    // The rate is in units of 100 kbit/s, so 8667 is 866.7 Mbit/s.
    if (auto r = rateU32(rate, kRateBitrate32)) stats.TxMbps = *r / 10.0;
    // Tried from the newest mode to the oldest, and the first index found decides mode, MCS and
    // streams.
    if (auto he = rateU8(rate, kRateHEMCS)) {
        stats.PHYMode = "802.11ax";
        stats.MCS = *he;
        if (auto nss = rateU8(rate, kRateHENSS)) stats.NSS = *nss;
    } else if (auto vht = rateU8(rate, kRateVHTMCS)) {
        stats.PHYMode = "802.11ac";
        stats.MCS = *vht;
        if (auto nss = rateU8(rate, kRateVHTNSS)) stats.NSS = *nss;
    } else if (auto ht = rateU8(rate, kRateMCS)) {
        stats.PHYMode = "802.11n";
        stats.MCS = *ht;
        // An 802.11n index includes the stream count, 8 indexes to a stream: 15 gives 15 / 8 + 1 =
        // 2.
        stats.NSS = *ht / 8 + 1;
    }
}

std::pair<StationStats, std::optional<base::Error>> Client::StationInfo(int index,
                                                                        std::string_view mac) {
    StationStats stats;
    std::vector<Attr> attrs = {AttrU32(kAttrIfindex, static_cast<uint32_t>(index))};
    // With a full address the one station is asked for; otherwise all of them are dumped.
    const bool one = mac.size() == 6;
    if (one) attrs.push_back({kAttrMAC, std::string(mac)});
    auto msgs = request(kCmdGetStation, !one, attrs, "GET_STATION");
    // The pair always carries a StationStats, here an untouched one beside the error.
    if (!msgs.ok()) return {stats, msgs.error()};
    for (const Msg& m : *msgs) {
        const std::string* info = find(m.Attrs, kAttrStaInfo);
        if (info == nullptr) continue;
        const Attrs s = netlink::ParseAttrs(*info);
        if (auto signal = AttrValue<int8_t>(s, kStaInfoSignal)) stats.SignalDBm = *signal;
        if (const std::string* tx = find(s, kStaInfoTxBitrate))
            parseRateInfo(netlink::ParseAttrs(*tx), stats);
        if (const std::string* rx = find(s, kStaInfoRxBitrate)) {
            if (auto r = rateU32(netlink::ParseAttrs(*rx), kRateBitrate32))
                stats.RxMbps = *r / 10.0;
        }
        // The first entry with station info wins; a client interface normally has just its access
        // point.
        break;
    }
    return {stats, std::nullopt};
}

// Picks the first survey entry marked as in use. If there is none the result keeps its defaults.
SurveyResult surveyInUse(const std::vector<Attrs>& surveys) {
    SurveyResult out;
    for (const Attrs& s : surveys) {
        // The marker is a flag attribute: being present is its whole meaning, and it has no value
        // to read.
        if (s.count(kSurveyInUse) == 0) continue;
        out.FreqMHz = AttrValue<uint32_t>(s, kSurveyFrequency).value_or(0);
        if (auto noise = AttrValue<int8_t>(s, kSurveyNoise)) {
            out.NoiseDBm = *noise;
            out.HaveNoise = true;
        }
        auto busy = surveyU64(s, kSurveyTimeBusy);
        auto active = surveyU64(s, kSurveyTime);
        // A share of the time on the channel in whole percent: 30 busy out of 120 gives 25. Zero
        // active time is skipped to avoid a division by zero.
        if (busy && active && *active != 0) out.BusyPct = static_cast<int>(*busy * 100 / *active);
        return out;
    }
    return out;
}

SurveyResult Client::Survey(int index) {
    auto msgs = conn_.Request(familyID_, kCmdGetSurvey, true,
                              {AttrU32(kAttrIfindex, static_cast<uint32_t>(index))});
    // The survey is optional information, so a driver that can't give it yields an empty result
    // and no error.
    if (!msgs.ok()) return {};
    std::vector<Attrs> surveys;
    for (const Msg& m : *msgs)
        if (const std::string* info = find(m.Attrs, kAttrSurveyInfo))
            surveys.push_back(netlink::ParseAttrs(*info));
    return surveyInUse(surveys);
}

// Any other region number gives an empty name.
std::string dfsRegionName(uint8_t region) {
    switch (region) {
        case 1:
            return "FCC";
        case 2:
            return "ETSI";
        case 3:
            return "JP";
    }
    return "";
}

RegDomain Client::RegInfo() {
    RegDomain out;
    auto msgs = conn_.Request(familyID_, kCmdGetReg, false, {});
    if (!msgs.ok()) return out;
    for (const Msg& m : *msgs) {
        if (const std::string* alpha = find(m.Attrs, kAttrRegAlpha2);
            alpha != nullptr && alpha->size() > 1) {
            const std::string country(netlink::trimNUL(*alpha));
            // "00" is the world domain and names no country, so Country is left as it was.
            if (!country.empty() && country != "00") out.Country = country;
        }
        if (auto region = AttrValue<uint8_t>(m.Attrs, kAttrDFSRegion))
            out.DFSRegion = dfsRegionName(*region);
    }
    return out;
}

base::Result<void> Client::SetPowerSave(int index, bool on) {
    TRY(request(
        kCmdSetPowerSave, false,
        {AttrU32(kAttrIfindex, static_cast<uint32_t>(index)), AttrU32(kAttrPSState, on ? 1 : 0)},
        base::Sprintf("SET_POWER_SAVE(ifindex=%d)", index)));
    return {};
}

base::Result<bool> Client::PowerSave(int index) {
    const std::string what = base::Sprintf("GET_POWER_SAVE(ifindex=%d)", index);
    const auto msgs = TRY(request(kCmdGetPowerSave, false,
                                  {AttrU32(kAttrIfindex, static_cast<uint32_t>(index))}, what));
    // The first reply with a state answers. A reply without one is an error, so that unknown isn't
    // mistaken for off.
    for (const Msg& m : msgs)
        if (auto state = AttrValue<uint32_t>(m.Attrs, kAttrPSState)) return *state == 1;
    return base::Error::New(what + ": no state in reply");
}

// Turns power saving off unless the environment variable is exactly "1". Unset or any other value
// turns it off too.
base::Result<void> Client::LowLatency(int index) {
    const char* keep = std::getenv("ZELKO_WIFI_POWERSAVE");
    if (keep != nullptr && std::string_view(keep) == "1") return {};
    return SetPowerSave(index, false);
}

std::string macString(std::string_view mac) {
    // Takes raw bytes: too few give an empty string, and any beyond the sixth are ignored.
    if (mac.size() < 6) return "";
    auto b = [&](size_t i) { return static_cast<uint8_t>(mac[i]); };
    return base::Sprintf("%02x:%02x:%02x:%02x:%02x:%02x", b(0), b(1), b(2), b(3), b(4), b(5));
}

// Names the security by the first key management suite alone. A list with type 2 before type 8
// reads "WPA2 Personal", the other order "WPA3 Personal".
std::string securityFromRSN(std::string_view rsn) {
    if (rsn.size() < 4 || static_cast<uint8_t>(rsn[0]) != 48) return "Open";
    auto le16 = [&](size_t at) {
        return static_cast<size_t>(static_cast<uint8_t>(rsn[at]) | static_cast<uint8_t>(rsn[at + 1])
                                                                       << 8);
    };
    // An RSN element that is cut short, has no suites or starts with an unknown one still shows
    // that the network is protected, so it ends at the plain "WPA2" below.
    if (rsn.size() >= 10) {
        const size_t n = le16(8);
        if (rsn.size() >= 12 + 4 * n) {
            const size_t m = le16(10 + 4 * n);
            // With one pairwise cipher this asks for 20 bytes: the suite is at 16 to 19, with its
            // type in the last byte.
            if (m != 0 && rsn.size() >= 16 + 4 * n &&
                rsn.substr(12 + 4 * n, 3) == std::string_view("\x00\x0f\xac", 3)) {
                switch (static_cast<uint8_t>(rsn[15 + 4 * n])) {
                    case 1:
                    case 5:
                        return "WPA2 Enterprise";
                    case 2:
                    case 6:
                        return "WPA2 Personal";
                    case 8:
                        return "WPA3 Personal";
                    case 12:
                    case 13:
                        return "WPA3 Enterprise";
                }
            }
        }
    }
    return "WPA2";
}

std::string extractSSID(std::string_view ies) {
    const std::string_view e = findIE(ies, 0);
    // Skips the identifier and length bytes. A missing element and one with an empty name both
    // give "".
    return e.empty() ? "" : std::string(e.substr(2));
}

std::string extractRSN(std::string_view ies) {
    // Keeps the 2 header bytes, because Connect and FourWay use the element whole.
    return std::string(findIE(ies, 48));
}

}  // namespace zelko::nl80211
