// The desktop environment's shared pieces: the service caller slot, the formatters and the
// one-shot readers over /proc texts, uname and the interface list.

#include "desktop/deskenv/deskenv.h"

#include <net/if.h>
#include <string.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include "base/file.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "base/thread_annotations.h"
#include "base/utf8.h"
#include "core/svc/svchost/client.h"

namespace zelko::deskenv {

namespace {

// The sources are a few lines each (cpuinfo a few hundred on a large machine); a larger file
// is not one of them.
constexpr size_t kSourceLimit = size_t{4} << 20;

base::Mutex svcMu;
std::shared_ptr<svc::Caller> svcCaller GUARDED_BY(svcMu);
base::Mutex sessionMu;
std::string shellSession GUARDED_BY(sessionMu);
std::string shellUser GUARDED_BY(sessionMu);

std::string readSource(std::string_view path) {
    auto text = base::ReadFile(path, kSourceLimit);
    return text.ok() ? std::move(text).value() : std::string();
}

// Each line of `text` in turn, without its "\n", until `fn` returns true.
template <typename Fn>
void eachLine(std::string_view text, Fn fn) {
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        if (fn(text.substr(0, nl)) || nl == std::string_view::npos) return;
        text.remove_prefix(nl + 1);
    }
}

// The byte length of the first `runes` code points of `text` (all of it when shorter); an
// invalid byte counts as one code point, as RuneCount counts it.
size_t prefixBytes(std::string_view text, size_t runes) {
    size_t at = 0;
    for (; runes > 0 && at < text.size(); --runes) {
        at += static_cast<size_t>(base::utf8::DecodeRune(text.substr(at)).size);
    }
    return at;
}

}  // namespace

std::string ShellSession() {
    base::MutexLock lock(sessionMu);
    return shellSession;
}

void SetShellSession(std::string token, std::string user) {
    base::MutexLock lock(sessionMu);
    ::explicit_bzero(shellSession.data(), shellSession.size());
    shellSession = std::move(token);
    shellUser = std::move(user);
}

std::string ScreenAccount() {
    base::MutexLock lock(sessionMu);
    return shellSession.empty() ? std::string() : shellUser;
}

bool ScreenLoggedIn() {
    base::MutexLock lock(sessionMu);
    return !shellSession.empty();
}

base::Result<void> LogInScreen(std::string_view user, std::string_view password) {
    const std::shared_ptr<svc::Caller> caller = Svc();
    if (caller == nullptr) return base::Error::New("desktop: no service host");
    svc::SvcHostClient host(*caller);
    std::string token = TRY(host.DeskLogin(user, password));
    std::string old;
    {
        base::MutexLock lock(sessionMu);
        old = std::exchange(shellSession, std::move(token));
        shellUser = std::string(user);
    }
    // A session this one replaces would otherwise stay open in the host until it is full.
    if (!old.empty()) {
        (void)host.DeskLogout(old);
        ::explicit_bzero(old.data(), old.size());
    }
    return {};
}

svc::CallerID ScreenCaller() {
    std::string user;
    {
        base::MutexLock lock(sessionMu);
        if (shellSession.empty()) return svc::NoLogin();
        user = shellUser;
    }
    // A session opened without its account's name still is someone's, never the system's.
    if (user.empty()) user = std::string(svc::kNoLoginAccount);
    return svc::CallerID{std::move(user), MayChangeMachine()};
}

bool MayChangeMachine() {
    const std::string token = ShellSession();
    // Nobody logged in: the desktop is not the system's, whoever started it.
    if (token.empty()) return false;
    const std::shared_ptr<svc::Caller> caller = Svc();
    if (caller == nullptr) return false;
    const base::Result<bool> may = svc::SvcHostClient(*caller).DeskMayChange(token);
    return may.ok() && may.value();
}

std::string NotRootOrOwner(std::string_view what) {
    return std::string(what) + ": " + std::string(svc::kNotRootOrOwner);
}

std::shared_ptr<svc::Caller> Svc() {
    base::MutexLock lock(svcMu);
    return svcCaller;
}

void SetSvc(std::shared_ptr<svc::Caller> caller) {
    std::shared_ptr<svc::Caller> old;
    {
        base::MutexLock lock(svcMu);
        old = std::exchange(svcCaller, std::move(caller));
    }
    // The old caller, when this held its last reference, goes outside the lock: its
    // destructor may close connections.
}

std::string Bytes(int64_t n) {
    constexpr int64_t kK = int64_t{1} << 10, kM = int64_t{1} << 20, kG = int64_t{1} << 30;
    const auto d = static_cast<double>(n);
    if (n >= kG) return base::Sprintf("%.1fG", d / kG);
    if (n >= kM) return base::Sprintf("%.1fM", d / kM);
    if (n < kK) return base::Sprintf("%dB", n);
    return base::Sprintf("%.1fK", d / kK);
}

std::string Trunc(std::string_view text, int n) {
    if (n <= 0) return {};
    const auto limit = static_cast<size_t>(n);
    if (base::utf8::RuneCount(text) <= limit) return std::string(text);
    if (n == 1) return std::string(text.substr(0, prefixBytes(text, 1)));
    std::string out(text.substr(0, prefixBytes(text, limit - 1)));
    out += "…";
    return out;
}

std::string TruncHard(std::string_view text, int n) {
    return std::string(text.substr(0, prefixBytes(text, n > 0 ? static_cast<size_t>(n) : 0)));
}

std::string releaseOf(std::string_view field) {
    return std::string(field.substr(0, field.find('\0')));
}

std::string UnameRelease() {
    utsname u{};
    if (::uname(&u) != 0) return {};
    // NOTE: the field is read within its own size, whether or not it holds a NUL.
    return releaseOf(std::string_view(u.release, sizeof u.release));
}

std::string uptimeOf(std::string_view uptimeText) {
    const std::vector<std::string> f = base::strconv::Fields(uptimeText);
    if (f.empty()) return {};
    auto v = base::strconv::ParseFloat(f[0]);
    // Anything outside a sane range of seconds is not an uptime (and would not convert).
    if (!v.ok() || !std::isfinite(*v) || *v < 0 || *v >= 1e15) return {};
    const auto s = static_cast<int64_t>(*v);
    if (s < 3600) return base::Sprintf("%dm %ds", s / 60, s % 60);
    return base::Sprintf("%dh %dm %ds", s / 3600, (s % 3600) / 60, s % 60);
}

std::string Uptime() {
    return uptimeOf(readSource("/proc/uptime"));
}

int64_t meminfoKBOf(std::string_view meminfoText, std::string_view key) {
    int64_t kb = 0;
    eachLine(meminfoText, [&](std::string_view line) {
        if (!line.starts_with(key)) return false;
        const std::vector<std::string> f = base::strconv::Fields(line);
        if (f.size() < 2) return false;
        auto v = base::strconv::ParseInt(f[1], 10);
        kb = v.ok() ? *v : 0;
        return true;
    });
    return kb;
}

int64_t MeminfoKB(std::string_view key) {
    return meminfoKBOf(readSource("/proc/meminfo"), key);
}

std::string memOf(std::string_view meminfoText) {
    const int64_t total = meminfoKBOf(meminfoText, "MemTotal:");
    if (total == 0) return {};
    const int64_t avail = meminfoKBOf(meminfoText, "MemAvailable:");
    // The difference of two 64-bit figures needs 65 bits; in MiB it fits 64 again.
    const auto usedMB = static_cast<int64_t>((static_cast<__int128>(total) - avail) / 1024);
    return base::Sprintf("%d / %d MB used", usedMB, total / 1024);
}

std::string Mem() {
    // One read for both figures, so that they come from the same moment.
    return memOf(readSource("/proc/meminfo"));
}

std::string cpuModelOf(std::string_view cpuinfoText) {
    std::string model;
    eachLine(cpuinfoText, [&](std::string_view line) {
        const size_t colon = line.find(':');
        if (!line.starts_with("model name") || colon == std::string_view::npos) return false;
        model = std::string(base::strconv::TrimSpace(line.substr(colon + 1)));
        return true;
    });
    return model;
}

std::string CPUModel() {
    return cpuModelOf(readSource("/proc/cpuinfo"));
}

std::string primaryNetOf(const std::vector<ifAddr>& list) {
    // The list holds one entry per address, an interface's entries not necessarily together
    // (the system lists every link first, then the IPv4 addresses, then the IPv6 ones); an
    // interface's place is that of its first entry.
    struct link {
        std::string_view name;
        unsigned flags;
        std::string_view v4;
    };
    std::vector<link> links;
    for (const ifAddr& e : list) {
        auto it = std::find_if(links.begin(), links.end(),
                               [&](const link& l) { return l.name == e.name; });
        link* l = it != links.end() ? &*it : &links.emplace_back(link{e.name, e.flags, {}});
        if (l->v4.empty()) l->v4 = ipv4Of(e.addr);
    }
    for (const link& l : links) {
        if ((l.flags & IFF_UP) == 0 || (l.flags & IFF_LOOPBACK) != 0 || l.v4.empty()) continue;
        return base::Sprintf("%s %d.%d.%d.%d", l.name, static_cast<uint8_t>(l.v4[0]),
                             static_cast<uint8_t>(l.v4[1]), static_cast<uint8_t>(l.v4[2]),
                             static_cast<uint8_t>(l.v4[3]));
    }
    return "no link";
}

std::string PrimaryNet() {
    auto list = InterfaceAddrs();
    return list.ok() ? primaryNetOf(*list) : "n/a";
}

}  // namespace zelko::deskenv
