// The network start at boot and the user-space stack record.
#include "net/netsvc/netstart.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/file.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "net/netsvc/internal/netstart.h"
#include "net/netsvc/nic.h"
#include "net/tcpip/link.h"
#include "net/tcpip/stack.h"

namespace zelko::netsvc {

namespace {

constexpr tcpip::MAC kStackMAC{{0x52, 0x54, 0x00, 0x4b, 0x69, 0x76}};
constexpr tcpip::IP kStackIP{{10, 10, 0, 2}};
constexpr tcpip::IP kStackMask{{255, 255, 255, 0}};
constexpr tcpip::IP kStackGateway{{10, 10, 0, 1}};

// The running stack with its tap and its input task. It lives as long as the process: the
// stack has no stop, and its input ends only when the tap fails.
struct StackRuntime {
    std::unique_ptr<tcpip::Tap> tap;
    std::unique_ptr<tcpip::Stack> stack;
    base::Task input;
};

base::Mutex gStartMu;
StackRuntime* gRuntime GUARDED_BY(gStartMu) = nullptr;
// Published with release after the name server, read with acquire: a reader that sees the
// stack also sees its name server.
std::atomic<tcpip::Stack*> gStack{nullptr};
std::atomic<uint32_t> gStackDNS{0};

uint32_t ipWord(tcpip::IP ip) {
    uint32_t w;
    std::memcpy(&w, ip.b.data(), 4);
    return w;
}

tcpip::IP fallbackDNS() {
    const char* v = std::getenv("ZELKO_FALLBACK_DNS");
    if (v != nullptr && *v != '\0') {
        if (auto ip = tcpip::ParseIP(v)) return *ip;
    }
    return *tcpip::ParseIP(kDefaultFallbackDNS);
}

void discard(std::string_view) {}

}  // namespace

namespace internal {

std::string PrimaryIPv4(const std::vector<Iface>& ifaces) {
    for (const Iface& i : ifaces) {
        if (!(i.flags & IFF_UP) || (i.flags & IFF_LOOPBACK)) continue;
        if (auto ip = IfaceIPv4(i)) return i.name + " " + ip->String();
    }
    return {};
}

std::string DNSSummary(const HostConfig& host) {
    auto text = base::ReadFile(host.resolvConf, 1 << 20);
    if (!text.ok()) return "no dns";
    std::string servers;
    size_t start = 0;
    while (start <= text->size()) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        const auto f = base::strconv::Fields(std::string_view(*text).substr(start, end - start));
        if (f.size() >= 2 && f[0] == "nameserver") servers += (servers.empty() ? "" : ",") + f[1];
        start = end + 1;
    }
    return servers.empty() ? "no dns" : "dns " + servers;
}

std::string Summary(const std::string& primary, const std::string& dns, const std::string& stack) {
    std::string out = primary.empty() ? "no network interface" : primary + ", " + dns;
    if (!stack.empty()) out += " | tcpip:" + stack;
    return out;
}

tcpip::IP DNSFromPNP(const HostConfig& host, tcpip::IP fallback) {
    for (const std::string* path : {&host.resolvConf, &host.procNetPnp}) {
        auto text = base::ReadFile(*path, 1 << 20);
        if (!text.ok()) continue;
        size_t start = 0;
        while (start < text->size()) {
            size_t end = text->find('\n', start);
            if (end == std::string::npos) end = text->size();
            const auto f =
                base::strconv::Fields(std::string_view(*text).substr(start, end - start));
            start = end + 1;
            if (f.size() != 2 || f[0] != "nameserver") continue;
            // A whole dotted quad: ParseIP alone would take "10.0.0.1x" too.
            in_addr a{};
            if (::inet_pton(AF_INET, f[1].c_str(), &a) != 1) continue;
            if (auto ip = tcpip::ParseIP(f[1])) return *ip;
        }
    }
    return fallback;
}

base::Result<void> TapIfup(std::string_view name, std::string_view cidr) {
    TRY(IfcfgUp(name));
    const size_t slash = cidr.find('/');
    auto ip = tcpip::ParseIP(cidr.substr(0, slash));
    int bits = -1;
    if (slash != std::string_view::npos) {
        auto n = base::strconv::ParseInt(cidr.substr(slash + 1), 10, 32);
        if (n.ok() && *n >= 0 && *n <= 32) bits = int(*n);
    }
    if (!ip || bits < 0)
        return base::Error::New(base::Sprintf("bad address %q", cidr),
                                base::ErrorCode::InvalidArgument);
    const uint32_t m = bits == 0 ? 0 : htonl(~uint32_t(0) << (32 - bits));
    tcpip::IP mask;
    std::memcpy(mask.b.data(), &m, 4);
    return SetIfAddr(name, *ip, mask);
}

base::Result<void> EnableForwarding(const HostConfig& host, std::string_view name) {
    // Forwarding for the tap alone: the machine's other interfaces keep their own setting.
    return base::WriteFile(host.ipv4Conf + "/" + std::string(name) + "/forwarding", "1", 0644);
}

}  // namespace internal

bool IsRealBoot() {
    if (::getpid() == 1) return true;
    const char* role = std::getenv("ZELKO_ROLE");
    return role != nullptr && std::string_view(role) == "worker";
}

tcpip::Stack* UserStack() {
    return gStack.load(std::memory_order_acquire);
}

tcpip::IP UserStackDNS() {
    // The name server is stored before the stack is published, so it is read after it.
    (void)gStack.load(std::memory_order_acquire);
    const uint32_t w = gStackDNS.load(std::memory_order_relaxed);
    tcpip::IP ip;
    std::memcpy(ip.b.data(), &w, 4);
    return ip;
}

std::string StackIPv4() {
    return UserStack() != nullptr ? std::string(kStackIPv4) : std::string();
}

tcpip::Stack* StartStack() {
    return StartStack(DefaultHost(), discard);
}

tcpip::Stack* StartStack(const HostConfig& host, const LogFn& log) {
    if (!IsRealBoot()) return UserStack();
    base::MutexLock lock(gStartMu);
    if (gRuntime != nullptr) return gRuntime->stack.get();
    (void)base::MkdirAll("/dev/net", 0755);
    // An existing device node is fine.
    (void)::mknod("/dev/net/tun", S_IFCHR | 0600, makedev(10, 200));
    auto tap = tcpip::OpenTap(kTapName);
    if (!tap.ok()) {
        log(base::Sprintf("user-space stack: %v", tap.error()));
        return nullptr;
    }
    if (auto r = internal::TapIfup(kTapName, kTapHostCIDR); !r.ok())
        log(base::Sprintf("%s: %v", kTapName, r.error()));
    if (auto r = internal::EnableForwarding(host, kTapName); !r.ok())
        log(base::Sprintf("%s: forwarding: %v", kTapName, r.error()));
    gStackDNS.store(ipWord(internal::DNSFromPNP(host, fallbackDNS())), std::memory_order_relaxed);

    auto rt = std::make_unique<StackRuntime>();
    rt->tap = std::move(*tap);
    rt->stack = tcpip::Stack::New(*rt->tap, kStackMAC, kStackIP, kStackMask);
    rt->stack->SetGateway(kStackGateway);
    tcpip::Stack* stack = rt->stack.get();
    auto task =
        base::Task::Start("tcpip-input", [stack](base::CancelToken&) { (void)stack->Run(); });
    if (!task.ok()) {
        log(base::Sprintf("user-space stack: %v", task.error()));
        return nullptr;
    }
    rt->input = std::move(*task);
    // NOTE: never freed: the stack runs until the process ends.
    gRuntime = rt.release();
    gStack.store(stack, std::memory_order_release);
    return stack;
}

std::string Setup() {
    return Setup(DefaultHost(), discard);
}

std::string Setup(const HostConfig& host, const LogFn& log) {
    if (IsRealBoot()) {
        (void)internal::IfcfgUp("lo");
        if (auto r = ConfigureNIC(host); !r.ok()) log(base::Sprintf("%v", r.error()));
        (void)StartStack(host, log);
    }
    auto ifaces = internal::ListInterfaces();
    const std::string primary = ifaces.ok() ? internal::PrimaryIPv4(*ifaces) : std::string();
    return internal::Summary(primary, internal::DNSSummary(host), StackIPv4());
}

std::string PrimaryIPv4() {
    auto ifaces = internal::ListInterfaces();
    if (!ifaces.ok()) return {};
    const std::string p = internal::PrimaryIPv4(*ifaces);
    const size_t sp = p.find(' ');
    return sp == std::string::npos ? std::string() : p.substr(sp + 1);
}

std::string InterfaceIPv4(std::string_view name) {
    auto iface = internal::InterfaceByName(name);
    if (!iface.ok()) return {};
    auto ip = internal::IfaceIPv4(*iface);
    return ip ? ip->String() : std::string();
}

std::string DefaultGateway(std::string_view name) {
    return DefaultGateway(name, DefaultHost());
}

std::string DefaultGateway(std::string_view name, const HostConfig& host) {
    auto text = base::ReadFile(host.procNetRoute, 16 << 20);
    if (!text.ok()) return {};
    size_t start = text->find('\n');
    while (start != std::string::npos && start < text->size()) {
        ++start;
        size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        const auto f = base::strconv::Fields(std::string_view(*text).substr(start, end - start));
        start = end;
        if (f.size() <= 2 || f[0] != name || f[1] != "00000000" || f[2].size() != 8) continue;
        auto word = base::strconv::ParseUint(f[2], 16, 32);
        if (!word.ok()) continue;
        const uint32_t w = uint32_t(*word);
        return base::Sprintf("%d.%d.%d.%d", w & 0xff, (w >> 8) & 0xff, (w >> 16) & 0xff, w >> 24);
    }
    return {};
}

}  // namespace zelko::netsvc
