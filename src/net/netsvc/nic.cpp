// Host interfaces: listing, flags, addresses, the default route, carrier and the choice of
// the boot interface; ConfigureNICByName puts them together with the DHCP client.
#include "net/netsvc/nic.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/file.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/time.h"
#include "net/netlink/route.h"
#include "net/netsvc/internal/hostnet.h"

namespace zelko::netsvc {

const HostConfig& DefaultHost() {
    static const HostConfig host;
    return host;
}

namespace internal {

namespace {

int prefixOf(const sockaddr* mask) {
    if (mask == nullptr) return 0;
    const uint8_t* p = nullptr;
    size_t n = 0;
    if (mask->sa_family == AF_INET) {
        p = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
        n = 4;
    } else if (mask->sa_family == AF_INET6) {
        p = reinterpret_cast<const uint8_t*>(
            &reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
        n = 16;
    }
    int bits = 0;
    for (size_t i = 0; i < n; ++i) bits += __builtin_popcount(p[i]);
    return bits;
}

// An IPv4 datagram socket for interface requests.
base::Result<base::Fd> ifSocket() {
    base::Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return base::Error::FromErrno("socket", errno);
    return fd;
}

ifreq ifRequest(std::string_view name) {
    ifreq req;
    std::memset(&req, 0, sizeof req);
    std::memcpy(req.ifr_name, name.data(), std::min(name.size(), size_t(IFNAMSIZ - 1)));
    return req;
}

base::Result<void> setInetAddr(int fd, std::string_view name, unsigned long request, tcpip::IP ip) {
    ifreq req = ifRequest(name);
    auto* sin = reinterpret_cast<sockaddr_in*>(&req.ifr_addr);
    sin->sin_family = AF_INET;
    std::memcpy(&sin->sin_addr, ip.b.data(), 4);
    if (::ioctl(fd, request, &req) < 0)
        return base::Error::FromErrno(request == SIOCSIFADDR ? "SIOCSIFADDR" : "SIOCSIFNETMASK",
                                      errno);
    return {};
}

std::string readTrimmed(const std::string& path) {
    auto text = base::ReadFile(path, 1 << 20);
    if (!text.ok()) return {};
    return std::string(base::strconv::TrimSpace(*text));
}

}  // namespace

base::Result<std::vector<Iface>> ListInterfaces() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) < 0) return base::Error::FromErrno("getifaddrs", errno);
    std::vector<Iface> out;
    auto entry = [&](const char* name) -> Iface& {
        for (Iface& i : out)
            if (i.name == name) return i;
        Iface i;
        i.name = name;
        i.index = int(::if_nametoindex(name));
        out.push_back(std::move(i));
        return out.back();
    };
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        Iface& i = entry(a->ifa_name);
        i.flags = a->ifa_flags;
        if (a->ifa_addr == nullptr) continue;
        switch (a->ifa_addr->sa_family) {
            case AF_PACKET: {
                const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
                i.hw.assign(reinterpret_cast<const char*>(ll->sll_addr), ll->sll_halen);
                break;
            }
            case AF_INET: {
                const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
                i.addrs.push_back({std::string(reinterpret_cast<const char*>(&sin->sin_addr), 4),
                                   prefixOf(a->ifa_netmask)});
                break;
            }
            case AF_INET6: {
                const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
                i.addrs.push_back({std::string(reinterpret_cast<const char*>(&sin6->sin6_addr), 16),
                                   prefixOf(a->ifa_netmask)});
                break;
            }
            default:
                break;
        }
    }
    ::freeifaddrs(list);
    std::stable_sort(out.begin(), out.end(),
                     [](const Iface& a, const Iface& b) { return a.index < b.index; });
    return out;
}

base::Result<Iface> InterfaceByName(std::string_view name) {
    for (Iface& i : TRY(ListInterfaces()))
        if (i.name == name) return std::move(i);
    return base::Error::New("no such network interface", base::ErrorCode::NotFound);
}

std::optional<tcpip::IP> IfaceIPv4(const Iface& iface) {
    for (const IfAddr& a : iface.addrs) {
        const auto* p = reinterpret_cast<const uint8_t*>(a.ip.data());
        if (a.ip.size() == 4) return tcpip::IP::From(p);
        if (a.ip.size() == 16 && std::all_of(p, p + 10, [](uint8_t b) { return b == 0; }) &&
            p[10] == 0xff && p[11] == 0xff) {
            return tcpip::IP::From(p + 12);
        }
    }
    return std::nullopt;
}

bool IsWiredName(std::string_view name) {
    return name.substr(0, 3) == "eth" || name.substr(0, 2) == "en";
}

base::Result<void> IfcfgUp(std::string_view name) {
    const base::Fd fd = TRY(ifSocket());
    ifreq req = ifRequest(name);
    // The flags word carries the interface's other settings (multicast, promiscuous, no-ARP,
    // the point-to-point mode): writing IFF_UP alone would clear them.
    if (::ioctl(fd.get(), SIOCGIFFLAGS, &req) < 0)
        return base::Error::FromErrno("SIOCGIFFLAGS", errno);
    if (req.ifr_flags & IFF_UP) return {};
    req.ifr_flags = short(req.ifr_flags | IFF_UP);
    if (::ioctl(fd.get(), SIOCSIFFLAGS, &req) < 0)
        return base::Error::FromErrno("SIOCSIFFLAGS", errno);
    return {};
}

base::Result<void> SetIfAddr(std::string_view name, tcpip::IP addr, tcpip::IP mask) {
    const base::Fd fd = TRY(ifSocket());
    if (auto r = setInetAddr(fd.get(), name, SIOCSIFADDR, addr); !r.ok())
        return base::Errorf("setting address %s: %w", addr.String(), r.error());
    if (auto r = setInetAddr(fd.get(), name, SIOCSIFNETMASK, mask); !r.ok())
        return base::Errorf("setting netmask %s: %w", mask.String(), r.error());
    return {};
}

std::string DefaultRouteMessage(int index, tcpip::IP gateway, uint32_t seq) {
    return netlink::DefaultRouteIPv4(
        NLM_F_REQUEST | NLM_F_ACK | NLM_F_REPLACE | NLM_F_CREATE, seq,
        std::string_view(reinterpret_cast<const char*>(gateway.b.data()), 4), uint32_t(index));
}

base::Result<void> AddDefaultRoute(int index, tcpip::IP gateway) {
    base::Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd.valid()) return base::Error::FromErrno("netlink socket", errno);
    timeval tv{2, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const std::string msg = DefaultRouteMessage(index, gateway, 1);
    if (::sendto(fd.get(), msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        return base::Error::FromErrno("netlink send", errno);
    }
    // The kernel's acknowledgement says whether the route went in: a gateway off every
    // subnet of the interface, for one, is refused.
    char buf[4096];
    for (;;) {
        const ssize_t got = ::recv(fd.get(), buf, sizeof buf, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return base::Error::FromErrno("netlink receive", errno);
        }
        // The messages in the datagram, each whole and aligned, as NLMSG_OK and NLMSG_NEXT walk
        // them (without their mix of signed and unsigned lengths).
        size_t left = size_t(got);
        for (const char* p = buf; left >= sizeof(nlmsghdr);) {
            const auto* h = reinterpret_cast<const nlmsghdr*>(p);
            if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > left) break;
            if (h->nlmsg_seq == 1 && h->nlmsg_type == NLMSG_ERROR) {
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                    return base::Error::New("netlink: short answer", base::ErrorCode::Malformed);
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                if (e->error == 0) return {};
                return base::Error::FromErrno("netlink", -e->error);
            }
            const size_t step = NLMSG_ALIGN(h->nlmsg_len);
            if (step >= left) break;
            left -= step;
            p += step;
        }
    }
}

bool HasCarrier(const HostConfig& host, std::string_view name) {
    return readTrimmed(host.sysClassNet + "/" + std::string(name) + "/carrier") == "1";
}

bool WaitCarrier(const HostConfig& host, std::string_view name, base::Duration timeout) {
    const base::MonoTime deadline = base::MonoNow() + timeout;
    for (;;) {
        if (HasCarrier(host, name)) return true;
        if (base::MonoNow() >= deadline || host.Stopped()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

bool IsQEMUVM(const HostConfig& host) {
    for (const std::string* path : {&host.sysVendor, &host.productName}) {
        if (base::strings::ToLowerASCII(readTrimmed(*path)).find("qemu") != std::string::npos)
            return true;
    }
    auto cpu = base::ReadFile(host.cpuinfo, 16 << 20);
    return cpu.ok() && cpu->find("QEMU") != std::string::npos;
}

std::optional<std::string> FirstPhysicalNIC(const HostConfig& host,
                                            const std::vector<Iface>& ifaces) {
    std::vector<std::string> wired, other;
    for (const Iface& i : ifaces) {
        if ((i.flags & IFF_LOOPBACK) || i.name == "kivtap0" || i.hw.size() != 6) continue;
        (IsWiredName(i.name) ? wired : other).push_back(i.name);
    }
    const std::vector<std::string>& pick = wired.empty() ? other : wired;
    if (pick.empty()) return std::nullopt;
    if (pick.size() == 1) return pick[0];
    for (const std::string& name : pick) (void)IfcfgUp(name);
    const base::MonoTime deadline = base::MonoNow() + host.chooseWait;
    for (;;) {
        for (const std::string& name : pick)
            if (HasCarrier(host, name)) return name;
        if (base::MonoNow() >= deadline || host.Stopped()) return pick[0];
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

bool TakesSlirpFallback(const HostConfig& host, std::string_view name) {
    // The emulator's user network has the same addresses on every run, so the wired card it
    // serves works with them even when no DHCP answer came. A radio, or any other card, is on
    // a network those addresses say nothing about: there the lease would only make a failure
    // look like success, and take the default route from the card that has one.
    return IsWiredName(name) && IsQEMUVM(host);
}

base::Result<void> ApplyLease(const HostConfig& host, const Iface& iface, const Lease& lease) {
    TRY(SetIfAddr(iface.name, lease.ip, lease.mask));
    if (!lease.gateway.IsZero()) {
        if (auto r = AddDefaultRoute(iface.index, lease.gateway); !r.ok())
            return base::Errorf("default route via %s: %w", lease.gateway.String(), r.error());
    }
    if (!lease.dns.empty()) {
        std::string text;
        for (const tcpip::IP& ip : lease.dns) text += "nameserver " + ip.String() + "\n";
        if (auto r = base::WriteFile(host.resolvConf, text, 0644); !r.ok())
            return base::Errorf("writing %s: %w", host.resolvConf, r.error());
    }
    return {};
}

}  // namespace internal

base::Result<std::string> ConfigureNICByName(std::string_view name) {
    return ConfigureNICByName(name, DefaultHost());
}

base::Result<std::string> ConfigureNICByName(std::string_view name, const HostConfig& host) {
    using namespace internal;
    auto found = InterfaceByName(name);
    if (!found.ok()) return base::Errorf("interface %q: %w", name, found.error());
    Iface iface = std::move(*found);
    if (auto r = IfcfgUp(name); !r.ok()) return base::Errorf("bringing %s up: %w", name, r.error());
    if (auto again = InterfaceByName(name); again.ok()) iface = std::move(*again);
    if (auto ip = IfaceIPv4(iface)) return base::Sprintf("%s %s", name, ip->String());
    if (IsWiredName(name) && !WaitCarrier(host, name, host.carrierWait))
        return base::Error::New(base::Sprintf("%s: no carrier (cable unplugged?)", name),
                                base::ErrorCode::Unavailable);
    auto lease = RunDHCP(host, iface);
    if (!lease.ok() && host.Stopped()) return base::Errorf("DHCP on %s: %w", name, lease.error());
    if (!lease.ok()) {
        if (!TakesSlirpFallback(host, name))
            return base::Errorf("DHCP on %s: %w", name, lease.error());
        lease = SlirpFallbackLease();
    }
    if (auto r = ApplyLease(host, iface, *lease); !r.ok())
        return base::Errorf("%s: %w", name, r.error());
    return base::Sprintf("%s %s", name, lease->ip.String());
}

base::Result<std::string> ConfigureNIC() {
    return ConfigureNIC(DefaultHost());
}

base::Result<std::string> ConfigureNIC(const HostConfig& host) {
    const auto ifaces = TRY(internal::ListInterfaces());
    auto name = internal::FirstPhysicalNIC(host, ifaces);
    if (!name)
        return base::Error::New("no network interface to configure", base::ErrorCode::NotFound);
    return ConfigureNICByName(*name, host);
}

}  // namespace zelko::netsvc
