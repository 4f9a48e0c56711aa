#include "desktop/deskenv/netif.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace zelko::deskenv {

base::Result<std::vector<ifAddr>> InterfaceAddrs() {
    ifaddrs* head = nullptr;
    if (::getifaddrs(&head) != 0) return base::Error::FromErrno("interfaces", errno);
    std::vector<ifAddr> out;
    for (const ifaddrs* a = head; a != nullptr; a = a->ifa_next) {
        ifAddr e;
        e.name = a->ifa_name != nullptr ? a->ifa_name : "";
        e.flags = a->ifa_flags;
        if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            e.addr.assign(reinterpret_cast<const char*>(&in->sin_addr), 4);
        } else if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            e.addr.assign(reinterpret_cast<const char*>(&in6->sin6_addr), 16);
        }
        e.hasMask = a->ifa_netmask != nullptr;
        out.push_back(std::move(e));
    }
    ::freeifaddrs(head);
    return out;
}

std::string_view ipv4Of(std::string_view addr) {
    constexpr std::string_view kMapped("\0\0\0\0\0\0\0\0\0\0\xff\xff", 12);
    if (addr.size() == 4) return addr;
    if (addr.size() == 16 && addr.starts_with(kMapped)) return addr.substr(12);
    return {};
}

}  // namespace zelko::deskenv
