// The DHCP client's reply reader over hostile datagrams: any bytes give a lease or none,
// and a lease never holds more name servers than its option bytes can carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/netsvc/internal/hostnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view pkt(reinterpret_cast<const char*>(data), size);
    if (auto lease = zelko::netsvc::internal::ParseDHCPReply(pkt)) {
        if (lease->dns.size() * 4 > size) std::abort();
    }
    return 0;
}
