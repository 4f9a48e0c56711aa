#include <net/if.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "desktop/wm/sysinfo.h"

// Whatever /proc/stat, /proc/uptime, the route tables or resolv.conf hold, the sampler's
// readers give a load of 0 to 100, an uptime of hh:mm:ss or nothing, and never crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    zelko::wm::cpuCounters prev{size, size * 3};
    for (int i = 0; i < 2; ++i) {
        const int busy = zelko::wm::readCPU(text, prev);
        if (busy < 0 || busy > 100) __builtin_trap();
    }
    const std::string up = zelko::wm::readUptime(text);
    if (!up.empty() && (up.size() < 8 || up[up.size() - 3] != ':' || up[up.size() - 6] != ':'))
        __builtin_trap();
    const std::vector<zelko::wm::ifEntry> ifaces = {
        {"lo", IFF_UP | IFF_LOOPBACK, std::string("\x7f\0\0\x01", 4), true},
        {"eth0", IFF_UP, std::string("\x0a\0\x02\x0f", 4), true},
    };
    (void)zelko::wm::readOnline(ifaces, text, text);
    (void)zelko::wm::readDNS(text);
    return 0;
}
