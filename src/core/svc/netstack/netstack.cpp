#include "core/svc/netstack/netstack.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "base/encoding.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/http.h"
#include "base/strconv.h"
#include "core/svc/netstack/ops.h"
#include "core/svc/rights.h"

namespace zelko::svc {

using base::Error;
using base::Result;

namespace {

namespace strconv = base::strconv;

// The row the user-space stack shows for itself while it runs here.
NetIface stackRow(std::string_view ipv4) {
    return {"kivtap0", "UP", "52:54:00:4b:69:76", std::string(ipv4) + "/24", "", 1500, 0, 0};
}

// How many probes a ping sends.
constexpr int kPingCount = 4;

// A look-up that no server answers ends here rather than holding the caller's thread.
constexpr base::Duration kLookupLimit = std::chrono::seconds(10);

// Tables are read whole; these stay far below the limit even on a busy host.
constexpr size_t kTableLimit = 64 << 20;

int64_t counter(const std::string& path) {
    auto text = base::ReadFile(path, 64);
    if (!text.ok()) return 0;
    auto n = strconv::ParseUint(strconv::TrimSpace(text.value()));
    return n.ok() ? static_cast<int64_t>(n.value()) : 0;
}

int64_t mtuOf(int sock, const std::string& name) {
    ifreq req{};
    std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (sock < 0 || ::ioctl(sock, SIOCGIFMTU, &req) != 0) return 0;
    return req.ifr_mtu;
}

int prefixOf(const sockaddr* mask) {
    if (mask == nullptr) return -1;
    const unsigned char* b = nullptr;
    size_t n = 0;
    if (mask->sa_family == AF_INET) {
        b = reinterpret_cast<const unsigned char*>(
            &reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
        n = 4;
    } else if (mask->sa_family == AF_INET6) {
        b = reinterpret_cast<const unsigned char*>(
            &reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
        n = 16;
    } else {
        return -1;
    }
    int bits = 0;
    for (size_t i = 0; i < n; ++i) bits += __builtin_popcount(b[i]);
    return bits;
}

std::string ipText(std::string_view bytes) {
    char buf[INET6_ADDRSTRLEN] = {};
    const int family = bytes.size() == 4 ? AF_INET : AF_INET6;
    if (::inet_ntop(family, bytes.data(), buf, sizeof buf) == nullptr) return "";
    return buf;
}

bool isMappedV4(std::string_view b) {
    return b.size() == 16 && b.substr(0, 10) == std::string_view("\0\0\0\0\0\0\0\0\0\0", 10) &&
           static_cast<unsigned char>(b[10]) == 0xFF && static_cast<unsigned char>(b[11]) == 0xFF;
}

// Eight hexadecimal digits of a little-endian IPv4 address; "0.0.0.0" when they are not.
std::string leIPv4(std::string_view hex) {
    auto bytes = base::HexDecode(hex);
    if (!bytes.ok() || bytes.value().size() != 4) return "0.0.0.0";
    std::string b = bytes.value();
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
    return ipText(b);
}

// The leading one bits of a little-endian mask; 0 for a mask that is not contiguous.
int maskPrefix(std::string_view hex) {
    auto bytes = base::HexDecode(hex);
    if (!bytes.ok() || bytes.value().size() != 4) return 0;
    const std::string& b = bytes.value();
    // The text is little-endian: its last byte is the top of the mask.
    uint32_t m = 0;
    for (int i = 3; i >= 0; --i) m = (m << 8) | static_cast<unsigned char>(b[i]);
    const int ones = __builtin_popcount(m);
    const uint32_t want = ones == 0 ? 0 : ~uint32_t{0} << (32 - ones);
    return m == want ? ones : 0;
}

// Calls `row` with the blank-separated fields of each line of a table after its header.
template <typename F>
void forEachRow(std::string_view text, F&& row) {
    bool header = true;
    for (std::string_view rest = text; !rest.empty();) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (std::exchange(header, false)) continue;
        row(strconv::Fields(line));
    }
}

template <typename T>
Msg listReply(uint32_t op, const std::vector<T>& rows) {
    Msg m = reply(op, rows);
    if (rows.empty()) m.Data = base::json::RawJSON(std::string("null"));
    return m;
}

}  // namespace

namespace internal {

std::string addressText(std::string_view bytes, int prefix, bool& isV4) {
    isV4 = bytes.size() == 4 || isMappedV4(bytes);
    std::string_view addr = isMappedV4(bytes) ? bytes.substr(12) : bytes;
    return ipText(addr) + "/" + std::to_string(prefix);
}

Result<std::vector<NetIface>> hostInterfaces(std::string_view sysNet) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return Error::FromErrno("netstack: interfaces", errno);
    std::vector<NetIface> rows;
    std::map<std::string, size_t> at;
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_name == nullptr) continue;
        const std::string name = a->ifa_name;
        auto [it, fresh] = at.emplace(name, rows.size());
        if (fresh) {
            NetIface row;
            row.Name = name;
            row.State = (a->ifa_flags & IFF_UP) != 0 ? "UP" : "DOWN";
            row.MTU = mtuOf(sock, name);
            const std::string stats = std::string(sysNet) + "/" + name + "/statistics/";
            row.RxBytes = counter(stats + "rx_bytes");
            row.TxBytes = counter(stats + "tx_bytes");
            rows.push_back(std::move(row));
        }
        NetIface& row = rows[it->second];
        if (a->ifa_addr == nullptr) continue;
        const int family = a->ifa_addr->sa_family;
        if (family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
            bool any = false;
            std::string mac;
            for (int i = 0; i < ll->sll_halen; ++i) {
                if (i > 0) mac += ':';
                mac += base::Sprintf("%02x", ll->sll_addr[i]);
                any = any || ll->sll_addr[i] != 0;
            }
            // The loopback's all-zero address is no hardware address.
            if (any) row.MAC = mac;
            continue;
        }
        std::string_view bytes;
        if (family == AF_INET) {
            bytes = {reinterpret_cast<const char*>(
                         &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr),
                     4};
        } else if (family == AF_INET6) {
            bytes = {reinterpret_cast<const char*>(
                         &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr),
                     16};
        } else {
            continue;
        }
        // Only network addresses count: those with a prefix.
        const int prefix = prefixOf(a->ifa_netmask);
        if (prefix < 0) continue;
        bool v4 = false;
        std::string text = addressText(bytes, prefix, v4);
        std::string& slot = v4 ? row.IPv4 : row.IPv6;
        if (slot.empty()) slot = std::move(text);
    }
    if (sock >= 0) ::close(sock);
    ::freeifaddrs(list);
    return rows;
}

std::vector<NetRoute> parseRoutes(std::string_view text) {
    std::vector<NetRoute> rows;
    forEachRow(text, [&](const std::vector<std::string>& f) {
        if (f.size() < 11) return;
        NetRoute r;
        r.Iface = f[0];
        r.Dest = leIPv4(f[1]) + "/" + std::to_string(maskPrefix(f[7]));
        r.Gateway = leIPv4(f[2]);
        auto metric = strconv::ParseInt(f[6]);
        r.Metric = metric.ok() ? metric.value() : 0;
        rows.push_back(std::move(r));
    });
    return rows;
}

std::string_view tcpStateName(std::string_view code) {
    static const std::map<std::string_view, std::string_view> names = {
        {"01", "ESTABLISHED"}, {"02", "SYN_SENT"},  {"03", "SYN_RECV"}, {"04", "FIN_WAIT1"},
        {"05", "FIN_WAIT2"},   {"06", "TIME_WAIT"}, {"07", "CLOSE"},    {"08", "CLOSE_WAIT"},
        {"09", "LAST_ACK"},    {"0A", "LISTEN"},    {"0B", "CLOSING"},
    };
    auto it = names.find(code);
    return it == names.end() ? std::string_view() : it->second;
}

std::string socketAddress(std::string_view field) {
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos) return std::string(field);
    auto addr = base::HexDecode(field.substr(0, colon));
    if (!addr.ok()) return std::string(field);
    auto port = strconv::ParseUint(field.substr(colon + 1), 16, 16);
    const uint64_t p = port.ok() ? port.value() : 0;
    std::string b = addr.value();
    if (b.size() != 4 && b.size() != 16) return std::string(field);
    // The kernel writes each 32-bit word in host (little-endian) order.
    for (size_t w = 0; w < b.size(); w += 4) {
        std::swap(b[w], b[w + 3]);
        std::swap(b[w + 1], b[w + 2]);
    }
    const std::string text = ipText(isMappedV4(b) ? std::string_view(b).substr(12) : b);
    if (text.find(':') == std::string::npos) return text + ":" + std::to_string(p);
    return "[" + text + "]:" + std::to_string(p);
}

std::vector<NetConn> parseSockets(std::string_view text, std::string_view proto) {
    std::vector<NetConn> rows;
    const bool tcp = proto.substr(0, 3) == "tcp";
    forEachRow(text, [&](const std::vector<std::string>& f) {
        if (f.size() < 4) return;
        NetConn c;
        c.Proto = std::string(proto);
        c.Local = socketAddress(f[1]);
        c.Remote = socketAddress(f[2]);
        if (tcp)
            c.State = std::string(tcpStateName(f[3]));
        else if (f[3] == "0A")
            c.State = "LISTEN";
        rows.push_back(std::move(c));
    });
    return rows;
}

}  // namespace internal

HostNameSetter SystemHostNameSetter() {
    return [](std::string_view name) -> Result<void> {
        if (::sethostname(name.data(), name.size()) != 0)
            return Error::FromErrno("hostname", errno);
        return {};
    };
}

NetStack::NetStack(HostNameSetter setHostName, NetStackFiles files, NetTools tools)
    : setHostName_(std::move(setHostName)), files_(std::move(files)), tools_(std::move(tools)) {}

std::string NetStack::HostName() const {
    base::ReaderLock lock(mu_);
    return hostName_;
}

Msg NetStack::Handle(Msg request) {
    namespace op = ops::netstack;
    switch (request.Ordinal) {
        case op::kInterfaces: {
            auto host = internal::hostInterfaces(files_.sysNet);
            std::vector<NetIface> rows;
            const std::string stack = tools().stackIPv4 ? tools().stackIPv4() : std::string();
            if (!stack.empty()) rows.push_back(stackRow(stack));
            if (!host.ok() && rows.empty()) return listReply(op::kInterfaces, rows);
            if (host.ok()) rows.insert(rows.end(), host.value().begin(), host.value().end());
            return reply(op::kInterfaces, rows);
        }
        case op::kPing:
            return ping(request);
        case op::kRoutes: {
            auto text = base::ReadFile(files_.procNet + "/route", kTableLimit);
            return listReply(op::kRoutes, text.ok() ? internal::parseRoutes(text.value())
                                                    : std::vector<NetRoute>());
        }
        case op::kConnections: {
            std::vector<NetConn> rows;
            for (std::string_view proto : {"tcp", "tcp6", "udp", "udp6"}) {
                auto text = base::ReadFile(files_.procNet + "/" + std::string(proto), kTableLimit);
                if (!text.ok()) continue;
                std::vector<NetConn> part = internal::parseSockets(text.value(), proto);
                rows.insert(rows.end(), part.begin(), part.end());
            }
            return listReply(op::kConnections, rows);
        }
        case op::kResolve:
            return resolve(request);
        case op::kSetHostName:
            if (auto refused = RefuseUnlessRootOrOwner()) return *refused;
            return setHostName(request);
        default:
            return errorReply("unknown netstack operation");
    }
}

Msg NetStack::ping(const Msg& request) {
    std::string target;
    if (auto bad = unmarshalArg(request.Data, target)) return *bad;
    const NetTools& t = tools();
    const bool stack = t.stackIPv4 && !t.stackIPv4().empty() && t.stackPing;
    if (stack) {
        std::string ip;
        in_addr dotted{};
        if (::inet_pton(AF_INET, target.c_str(), &dotted) == 1) {
            ip = target;
        } else if (t.stackResolve) {
            if (auto r = t.stackResolve(target); r.ok()) ip = r.value();
        }
        if (ip.empty()) {
            auto host = base::http::LookupHost(target, kLookupLimit);
            if (host.ok() && !host.value().empty() &&
                ::inet_pton(AF_INET, host.value().front().c_str(), &dotted) == 1)
                ip = host.value().front();
        }
        if (!ip.empty()) return reply(ops::netstack::kPing, t.stackPing(ip, kPingCount));
    }
    if (t.ping) {
        if (auto report = t.ping(target, kPingCount); report.ok())
            return reply(ops::netstack::kPing, report.value());
    }
    if (t.tcpPing) return reply(ops::netstack::kPing, t.tcpPing(target, kPingCount));
    return errorReply("ping: no ping in this process");
}

Msg NetStack::resolve(const Msg& request) {
    std::string name;
    if (auto bad = unmarshalArg(request.Data, name)) return *bad;
    const NetTools& t = tools();
    if (t.stackIPv4 && !t.stackIPv4().empty() && t.stackResolve) {
        if (auto ip = t.stackResolve(name); ip.ok())
            return reply(ops::netstack::kResolve, NetLookup{name, ip.value(), "tcpip"});
    }
    auto found = base::http::LookupHost(name, kLookupLimit);
    if (!found.ok() || found.value().empty()) return errorReply("nslookup: cannot resolve " + name);
    return reply(ops::netstack::kResolve, NetLookup{name, found.value().front(), "kernel"});
}

Msg NetStack::setHostName(const Msg& request) {
    std::string name;
    if (auto bad = unmarshalArg(request.Data, name)) return *bad;
    if (setHostName_) {
        if (auto set = setHostName_(name); !set.ok()) return errorReply(set.error().Message());
    }
    {
        base::WriterLock lock(mu_);
        hostName_ = name;
    }
    return reply(ops::netstack::kSetHostName, NetHostName{name, static_cast<bool>(setHostName_)});
}

std::unique_ptr<Service> NewNetStack(HostNameSetter setHostName, NetTools tools) {
    return std::make_unique<NetStack>(std::move(setHostName), NetStackFiles{}, std::move(tools));
}

}  // namespace zelko::svc
