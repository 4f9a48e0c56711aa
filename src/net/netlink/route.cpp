#include "net/netlink/route.h"

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <utility>

#include "net/netlink/message.h"

namespace zelko::netlink {

std::string DefaultRouteIPv4(uint16_t flags, uint32_t seq, std::string_view gateway,
                             uint32_t index) {
    Message m(RTM_NEWROUTE, flags, seq);
    // The route header: the family; destination, source and TOS lengths of 0 (the default
    // route); table, protocol, scope and type; no flags.
    for (uint8_t v : {uint8_t{AF_INET}, uint8_t{0}, uint8_t{0}, uint8_t{0}, uint8_t{RT_TABLE_MAIN},
                      uint8_t{RTPROT_STATIC}, uint8_t{RT_SCOPE_UNIVERSE}, uint8_t{RTN_UNICAST}})
        m.Put8(v);
    m.Put32(0);
    m.Add({RTA_GATEWAY, std::string(gateway)});
    m.Add(AttrU32(RTA_OIF, index));
    return std::move(m).Finish();
}

}  // namespace zelko::netlink
