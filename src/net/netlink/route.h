#pragma once

// Route-family (rtnetlink) requests that more than one package sends.

#include <cstdint>
#include <string>
#include <string_view>

namespace zelko::netlink {

// The request for an IPv4 default route in the main table (static, universe scope, unicast)
// through `gateway` (its 4 bytes in network order) on the interface `index`. `flags` carry
// the request, acknowledgement and create/replace/exclusive bits.
std::string DefaultRouteIPv4(uint16_t flags, uint32_t seq, std::string_view gateway,
                             uint32_t index);

}  // namespace zelko::netlink
