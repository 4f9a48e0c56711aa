/*
 * Joins a machine to a WPA2-Personal network over nl80211, remembers it in a JSON file and reports
 * the state of its interfaces. Connect is the centre: it scans, has CandidatesFor rank the access
 * points, then associates and runs the four-way handshake with one after another until a join
 * succeeds, when SaveNetwork stores the key. AutoReconnect feeds what loadNetwork reads back into
 * Connect and then configures the address. Gather and CurrentLink fill in what they can get and
 * leave the rest at its defaults.
 */
#include "net/wifiblue/ui/wifi.h"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "base/encoding.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/json.h"
#include "net/netsvc/netstart.h"
#include "net/netsvc/nic.h"
#include "net/wifiblue/eapol/handshake.h"

namespace zelko::wifi {

namespace {

using Clock = std::chrono::steady_clock;

// The JSON record on disk. SaveNetwork leaves pass empty, so OmitEmpty drops it from new files;
// the field is here because loadNetwork falls back to it.
struct savedFile {
    std::string ifname, ssid, psk, pass;
};
ZELKO_JSON_FIELDS(savedFile, (ifname, "ifname"), (ssid, "ssid"), (psk, "psk", OmitEmpty),
                  (pass, "pass", OmitEmpty))

std::optional<int> ifindexOf(const std::vector<nl80211::Interface>& ifaces, std::string_view name) {
    for (const auto& i : ifaces)
        if (i.Name == name) return i.Index;
    return std::nullopt;
}

Link linkInfo(std::string_view name, const Platform& p) {
    Link l;
    l.Interface = std::string(name);
    l.IPv4 = p.ipv4(name);
    l.Gateway = p.gateway(name);
    l.BusyPct = -1;
    l.HardwareAddr = p.ownMAC(name);
    return l;
}

void copyStation(nl80211::Client& c, int index, Link& l) {
    auto [stats, err] = c.StationInfo(index, "");
    if (!err) {
        l.SignalDBm = stats.SignalDBm;
        l.TxMbps = stats.TxMbps;
        l.RxMbps = stats.RxMbps;
        l.MCS = stats.MCS;
        l.NSS = stats.NSS;
        l.PHYMode = stats.PHYMode;
    }
    const nl80211::SurveyResult s = c.Survey(index);
    if (s.HaveNoise) l.Noise = s.NoiseDBm;
    l.BusyPct = s.BusyPct;
}

void copyReg(nl80211::Client& c, Link& l) {
    const nl80211::RegDomain reg = c.RegInfo();
    l.Country = reg.Country;
    l.DFSRegion = reg.DFSRegion;
}

// Time until the deadline, clamped at zero: 200 ms past it gives 0, not -200 ms. Connect tests for
// exactly zero, so the result must not go negative.
base::Duration left(Clock::time_point deadline) {
    const auto d = deadline - Clock::now();
    return d.count() > 0 ? std::chrono::duration_cast<base::Duration>(d) : base::Duration(0);
}

}  // namespace

base::Result<std::vector<Candidate>> CandidatesFor(const std::vector<nl80211::Network>& scan,
                                                   std::string_view ssid) {
    std::vector<Candidate> usable;
    bool seen = false, open = false;
    for (const auto& n : scan) {
        if (n.SSID != ssid) continue;
        // Separates a name that was seen but cannot be joined, which is an error, from one absent
        // from the scan, which still gets an attempt.
        seen = true;
        if (nl80211::offersPSK(n.RSNIE))
            usable.push_back({n.FreqMHz, n.BSSIDRaw, n.RSNIE, n.Signal});
        else if (n.RSNIE.empty())
            open = true;
    }
    if (seen && usable.empty()) {
        if (open)
            return base::Error::New(base::Sprintf(
                "wifi: %q is an open network: only WPA2-Personal networks can be joined", ssid));
        return base::Error::New(
            base::Sprintf("wifi: %q offers no WPA2-Personal login (WPA3 or enterprise only): only "
                          "WPA2-Personal networks can be joined",
                          ssid));
    }
    std::stable_sort(usable.begin(), usable.end(),
                     [](const Candidate& a, const Candidate& b) { return a.signal > b.signal; });
    // An SSID the scan did not see: one attempt, the driver choosing the access point.
    if (usable.empty()) usable.push_back({});
    return usable;
}

Platform RealPlatform() {
    Platform p;
    p.openRadio = [] { return nl80211::Client::Open(); };
    p.fourWay = eapol::FourWay;
    p.openBluetooth = [] { return bluetooth::Client::Open(); };
    p.configureNIC = [](std::string_view name) { return netsvc::ConfigureNICByName(name); };
    p.ownMAC = [](std::string_view name) {
        auto mac = eapol::OwnMAC(name);
        return mac.ok() ? nl80211::macString(*mac) : std::string();
    };
    p.ipv4 = [](std::string_view name) { return netsvc::InterfaceIPv4(name); };
    p.gateway = [](std::string_view name) { return netsvc::DefaultGateway(name); };
    return p;
}

Connectivity Gather(std::string_view ifname, base::Duration scanBudget, const Platform& p) {
    Connectivity out;
    // With no name the link stays default-built, BusyPct 0 included, and only the lists are
    // filled.
    if (!ifname.empty()) out.Link = linkInfo(ifname, p);
    if (auto c = p.openRadio(); c.ok()) {
        if (auto ifaces = c->ListInterfaces(); ifaces.ok()) out.Interfaces = std::move(*ifaces);
        if (!ifname.empty()) {
            // An interface nl80211 does not list gets no scan or station data, but the regulatory
            // domain is still read.
            if (auto index = ifindexOf(out.Interfaces, ifname)) {
                if (auto nets = c->Scan(ifname, *index, scanBudget); nets.ok())
                    out.Networks = std::move(*nets);
                copyStation(*c, *index, out.Link);
            }
            copyReg(*c, out.Link);
        }
        c->Close();
    }
    if (auto bt = p.openBluetooth(); bt.ok()) {
        if (auto devs = bt->ListDevices(); devs.ok()) out.Bluetooth = std::move(*devs);
        (void)bt->Close();
    }
    return out;
}

Link CurrentLink(std::string_view ifname, const Platform& p) {
    Link l = linkInfo(ifname, p);
    auto c = p.openRadio();
    if (!c.ok()) return l;
    if (auto ifaces = c->ListInterfaces(); ifaces.ok()) {
        for (const auto& i : *ifaces)
            if (i.Name == ifname) l.SSID = i.SSID;
        if (auto index = ifindexOf(*ifaces, ifname)) copyStation(*c, *index, l);
    }
    copyReg(*c, l);
    c->Close();
    return l;
}

base::Result<void> Connect(std::string_view ifname, std::string_view ssid, std::string_view pass,
                           base::Duration budget, const Platform& p) {
    // The clock starts before the radio is opened, so all later steps draw on one budget: of 30 s,
    // a scan of 4 s leaves at most 26 s for all candidates together.
    const auto deadline = Clock::now() + budget;
    auto opened = p.openRadio();
    if (!opened.ok())
        return base::Error::WithCause("wifi: " + opened.error().Message(), opened.error());
    nl80211::Client& c = *opened;
    // Closes the client on each return path, including the one hidden in TRY. Declared after
    // opened, it is destroyed first, while the client still exists.
    struct closer {
        nl80211::Client& c;
        ~closer() { c.Close(); }
    } closeOnReturn{c};

    auto ifaces = c.ListInterfaces();
    if (!ifaces.ok())
        return base::Error::WithCause("wifi: listing interfaces: " + ifaces.error().Message(),
                                      ifaces.error());
    const auto index = ifindexOf(*ifaces, ifname);
    if (!index)
        return base::Error::New(base::Sprintf("wifi: no such interface %q", ifname),
                                base::ErrorCode::NotFound);

    std::vector<nl80211::Network> scan;
    // A failed scan is not fatal: the list stays empty and CandidatesFor answers with the blank
    // candidate.
    if (auto nets = c.Scan(ifname, *index, left(deadline)); nets.ok()) scan = std::move(*nets);
    const std::vector<Candidate> candidates = TRY(CandidatesFor(scan, ssid));

    std::optional<base::Error> last;
    for (const Candidate& cand : candidates) {
        // The error of an earlier attempt is kept; the timeout is reported only if nothing was
        // tried, for instance when the scan used up the budget.
        if (left(deadline).count() == 0) {
            if (!last)
                last = base::Error::New(
                    "the connection budget of " + base::FormatDuration(budget) + " ran out",
                    base::ErrorCode::Timeout);
            break;
        }
        // Opened before the connect request, because an access point sends the first handshake
        // frame right after association and a socket opened later could miss it.
        base::Fd early = eapol::ListenEarly(*index);
        auto pmk = c.Connect(ifname, *index, ssid, pass, cand.freqMHz, cand.bssid, cand.rsnIE);
        if (!pmk.ok()) {
            last = pmk.error();
            continue;
        }
        // With associationWait at 8 s, 20 s left gives a wait of 8 s and 3 s left gives 3 s.
        if (auto assoc = c.WaitConnected(std::min(p.associationWait, left(deadline)));
            !assoc.ok()) {
            last = assoc.error();
            (void)c.Disconnect(*index);
            continue;
        }
        // A failed handshake drops the association, so the next candidate starts from a
        // disconnected interface.
        if (auto keys = p.fourWay(c, ifname, *index, ssid, *pmk, cand.rsnIE, left(deadline),
                                  std::move(early));
            !keys.ok()) {
            last = keys.error();
            (void)c.Disconnect(*index);
            continue;
        }
        (void)c.LowLatency(*index);
        (void)SaveNetwork(ifname, ssid, base::HexEncode(*pmk), p);
        // Errors from the two calls above are ignored, since the link is already up. The key is
        // saved in hexadecimal, which PMKFor takes as the raw key.
        return {};
    }
    // last is set here: CandidatesFor returns at least one candidate or an error, and each pass
    // that does not return stores an error.
    return base::Error::WithCause(base::Sprintf("wifi: connect %q: %s", ssid, last->Message()),
                                  *last);
}

base::Result<void> SaveNetwork(std::string_view ifname, std::string_view ssid,
                               std::string_view pass, const Platform& p) {
    // Deriving the key comes first, so a passphrase that is refused leaves the old file untouched.
    const std::string pmk = TRY(nl80211::PMKFor(pass, ssid));
    const std::string dir = p.savedFile.substr(0, p.savedFile.rfind('/'));
    TRY(base::MkdirAll(dir, 0755));
    const std::string text = TRY(base::json::Marshal(
        savedFile{std::string(ifname), std::string(ssid), base::HexEncode(pmk), ""}));
    // A temporary of mode 0600, synced and renamed over the old file: the key is never
    // readable by others, not even while a file of a wider mode is being replaced.
    return base::WriteFileDurable(p.savedFile, text, 0600);
}

std::optional<savedNet> loadNetwork(const Platform& p) {
    auto text = base::ReadFile(p.savedFile);
    if (!text.ok()) return std::nullopt;
    auto f = base::json::Unmarshal<savedFile>(*text);
    if (!f.ok() || f->ssid.empty()) return std::nullopt;
    std::string key = !f->psk.empty() ? f->psk : f->pass;
    if (key.empty()) return std::nullopt;
    return savedNet{f->ifname, f->ssid, std::move(key)};
}

namespace {

// Polls every 100 ms for the interface's directory entry. The entry is checked before the
// deadline, so even a wait of zero looks once.
bool waitForInterface(std::string_view name, const Platform& p) {
    const auto deadline = Clock::now() + p.interfaceWait;
    const std::string path = p.sysClassNet + "/" + std::string(name);
    for (;;) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

std::pair<std::string, std::optional<base::Error>> AutoReconnect(const Platform& p) {
    const auto saved = loadNetwork(p);
    if (!saved) return {"", std::nullopt};
    (void)waitForInterface(saved->ifname, p);
    // The result of the wait is not needed: if the interface is still missing, Connect fails with
    // its own not-found error. A successful join saves again, which turns an old file's passphrase
    // into a key.
    if (auto joined = Connect(saved->ifname, saved->ssid, saved->key, std::chrono::seconds(30), p);
        !joined.ok())
        return {saved->ssid, joined.error()};
    if (auto dhcp = p.configureNIC(saved->ifname); !dhcp.ok()) return {saved->ssid, dhcp.error()};
    return {saved->ssid, std::nullopt};
}

void DisconnectAll(const Platform& p) {
    auto c = p.openRadio();
    if (!c.ok()) return;
    // Each listed interface is asked, connected or not, and a failure on one does not stop the
    // rest.
    if (auto ifaces = c->ListInterfaces(); ifaces.ok())
        for (const auto& i : *ifaces) (void)c->Disconnect(i.Index);
    c->Close();
}

}  // namespace zelko::wifi
