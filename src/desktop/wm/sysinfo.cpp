// The system-information sampler: the source readers over /proc, /sys and /etc texts, the
// sampling steps, and the process's sampler with its one background task.

#include "desktop/wm/sysinfo.h"

#include <net/if.h>
#include <net/route.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "base/file.h"
#include "base/fmt.h"
#include "base/io.h"
#include "base/strconv.h"
#include "base/sync.h"

namespace zelko::wm {

namespace {

// The sources are a few lines each; a larger file is not one of them.
constexpr size_t kSourceLimit = size_t{1} << 20;

std::string readSource(const std::string& path) {
    auto text = base::ReadFile(path, kSourceLimit);
    return text.ok() ? std::move(text).value() : std::string();
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

uint64_t hexOrZero(std::string_view s) {
    auto v = base::strconv::ParseUint(s, 16);
    return v.ok() ? *v : 0;
}

// A route that is in use: up and not a reject route (the kernel's unreachable ::/0 on lo).
bool routeUsable(uint64_t flags) {
    return (flags & RTF_UP) != 0 && (flags & RTF_REJECT) == 0;
}

// The IPv4 bytes of a 4-byte address or of an IPv4-mapped 16-byte one; empty otherwise.
}  // namespace

int readCPU(std::string_view statText, cpuCounters& prev) {
    const std::vector<std::string> f =
        base::strconv::Fields(statText.substr(0, statText.find('\n')));
    if (f.size() < 5 || f[0] != "cpu") return 0;
    std::array<uint64_t, 10> n{};
    for (size_t i = 0; i < n.size() && i + 1 < f.size(); ++i) {
        auto v = base::strconv::ParseUint(f[i + 1], 10);
        n[i] = v.ok() ? *v : 0;
    }
    const uint64_t idle = n[3] + n[4];  // idle and I/O wait
    uint64_t total = 0;
    for (uint64_t v : n) total += v;
    const cpuCounters was = prev;
    prev = cpuCounters{idle, total};
    if (total == was.total) return 0;
    const uint64_t dt = total - was.total;
    const uint64_t busy = (dt - (idle - was.idle)) * 100 / dt;
    return static_cast<int>(std::min<uint64_t>(busy, 100));
}

std::string readUptime(std::string_view uptimeText) {
    const std::vector<std::string> f = base::strconv::Fields(uptimeText);
    if (f.empty()) return {};
    auto v = base::strconv::ParseFloat(f[0]);
    // Anything outside a sane range of seconds is not an uptime (and would not convert).
    if (!v.ok() || !std::isfinite(*v) || *v < 0 || *v >= 1e15) return {};
    const auto s = static_cast<int64_t>(*v);
    return base::Sprintf("%02d:%02d:%02d", s / 3600, (s % 3600) / 60, s % 60);
}

bool readOnline(const std::vector<ifEntry>& ifaces, std::string_view route,
                std::string_view ipv6Route) {
    std::set<std::string, std::less<>> links;  // up and not loopback
    for (const ifEntry& e : ifaces) {
        if ((e.flags & IFF_UP) != 0 && (e.flags & IFF_LOOPBACK) == 0) links.insert(e.name);
    }
    if (links.empty()) return false;
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the header never matches.
    for (std::string_view line : splitLines(route)) {
        const std::vector<std::string> f = base::strconv::Fields(line);
        if (f.size() < 8 || f[1] != "00000000" || f[7] != "00000000") continue;
        if (routeUsable(hexOrZero(f[3])) && links.contains(f[0])) return true;
    }
    // Destination, prefix length, source, its length, next hop, metric, refs, use, flags,
    // interface.
    for (std::string_view line : splitLines(ipv6Route)) {
        const std::vector<std::string> f = base::strconv::Fields(line);
        if (f.size() < 10 || f[1] != "00" || f[0] != std::string(32, '0')) continue;
        if (routeUsable(hexOrZero(f[8])) && links.contains(f[9])) return true;
    }
    return false;
}

std::string readIP(const std::vector<ifEntry>& ifaces) {
    for (const ifEntry& e : ifaces) {
        const std::string_view v4 = deskenv::ipv4Of(e.addr);
        if (!e.hasMask || v4.empty() || static_cast<uint8_t>(v4[0]) == 127) continue;
        return base::Sprintf("%d.%d.%d.%d", static_cast<uint8_t>(v4[0]),
                             static_cast<uint8_t>(v4[1]), static_cast<uint8_t>(v4[2]),
                             static_cast<uint8_t>(v4[3]));
    }
    return {};
}

std::string readDNS(std::string_view resolvConf) {
    for (std::string_view line : splitLines(resolvConf)) {
        const std::vector<std::string> f = base::strconv::Fields(line);
        if (f.size() >= 2 && f[0] == "nameserver") return f[1];
    }
    return {};
}

std::pair<int, bool> readBattery(const std::string& powerSupplyDir) {
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(powerSupplyDir, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.starts_with("BAT")) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string dir = base::JoinPath(powerSupplyDir, name);
        auto capacity = base::strconv::Atoi(
            base::strconv::TrimSpace(readSource(base::JoinPath(dir, "capacity"))));
        if (!capacity.ok()) continue;
        const bool charging =
            base::strconv::TrimSpace(readSource(base::JoinPath(dir, "status"))) == "Charging";
        return {*capacity, charging};
    }
    return {-1, false};
}

sysInfo::sysInfo(sysSources src) : src_(std::move(src)) {}

void sysInfo::sample() {
    sampleFast();
    sampleNet();
}

void sysInfo::sampleFast() {
    // An unreadable /proc/stat reads as 0 % and leaves the counters alone, as a bad one does.
    const int cpu = readCPU(readSource(src_.stat), prev_);
    std::string uptime = readUptime(readSource(src_.uptime));
    base::WriterLock lock(mu_);
    cur_.cpu = cpu;
    cur_.uptime = std::move(uptime);
}

void sysInfo::sampleNet() {
    auto ifaces = deskenv::InterfaceAddrs();
    const std::vector<ifEntry> none;
    const std::vector<ifEntry>& list = ifaces.ok() ? *ifaces : none;
    const bool online = readOnline(list, readSource(src_.route), readSource(src_.ipv6Route));
    std::string ip = readIP(list);
    std::string dns = readDNS(readSource(src_.resolvConf));
    const auto [battery, charging] = readBattery(src_.powerSupply);
    base::WriterLock lock(mu_);
    cur_.online = online;
    cur_.ip = std::move(ip);
    cur_.dns = std::move(dns);
    cur_.battery = battery;
    cur_.charging = charging;
}

void sysInfo::onTick(uint8_t& tick) {
    sampleFast();
    if ((tick & 7) == 0) sampleNet();
    ++tick;
}

sysSample sysInfo::snapshot() const {
    base::ReaderLock lock(mu_);
    return cur_;
}

int sysInfo::cpu() const {
    base::ReaderLock lock(mu_);
    return cur_.cpu;
}

std::string sysInfo::uptime() const {
    base::ReaderLock lock(mu_);
    return cur_.uptime;
}

bool sysInfo::online() const {
    base::ReaderLock lock(mu_);
    return cur_.online;
}

std::string sysInfo::ip() const {
    base::ReaderLock lock(mu_);
    return cur_.ip;
}

std::string sysInfo::dns() const {
    base::ReaderLock lock(mu_);
    return cur_.dns;
}

std::pair<int, bool> sysInfo::battery() const {
    base::ReaderLock lock(mu_);
    return {cur_.battery, cur_.charging};
}

namespace {

// The process's sampler and its task, made on the first read and joined at exit.
struct processSampler {
    sysInfo info;
    base::Task task;  // declared last: stopped and joined before the figures go

    processSampler() {
        info.sample();
        auto started = base::Task::Start("sysinfo", [this](base::CancelToken& stop) {
            uint8_t tick = 0;
            while (!stop.WaitFor(std::chrono::seconds(1))) info.onTick(tick);
        });
        if (started.ok()) {
            task = std::move(started).value();
        } else {
            // The figures of the first sample stay in place.
            (void)base::Stderr().Write(
                base::Sprintf("sysinfo: sampler not started: %v\n", started.error()));
        }
    }
};

// The process's sampler, started on first use.
sysInfo& processSysInfo() {
    static processSampler sampler;
    return sampler.info;
}

}  // namespace

sysSample sysSnapshot() {
    return processSysInfo().snapshot();
}

int sysCPU() {
    return processSysInfo().cpu();
}

std::string sysUptime() {
    return processSysInfo().uptime();
}

bool sysOnline() {
    return processSysInfo().online();
}

std::string sysIP() {
    return processSysInfo().ip();
}

std::string sysDNS() {
    return processSysInfo().dns();
}

std::pair<int, bool> sysBattery() {
    return processSysInfo().battery();
}

}  // namespace zelko::wm
