#pragma once

// The system's interface address list, as the desktop's readers (the primary address, the
// sampler's network state) take it.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelko::deskenv {

// One entry of the system's interface address list: an interface, its flags (IFF_UP,
// IFF_LOOPBACK, ...) and one of its addresses (4 or 16 bytes; empty when it has none).
struct ifAddr {
    std::string name;
    unsigned flags = 0;
    std::string addr;
    bool hasMask = false;  // the address is a network address (it has a mask)
};

// The list in the system's order; fails when it cannot be listed.
base::Result<std::vector<ifAddr>> InterfaceAddrs();

// The IPv4 bytes of a 4-byte address or of an IPv4-mapped 16-byte one (::ffff:a.b.c.d);
// empty otherwise.
std::string_view ipv4Of(std::string_view addr);

}  // namespace zelko::deskenv
