#pragma once

// Host interface set-up: bring an interface up, wait for a cable where one is expected, get
// an address with our own DHCP client and apply it (address, netmask, default route and the
// name-server file). Every call runs on its caller's thread and blocks it.

#include <string>
#include <string_view>

#include "base/error.h"
#include "net/netsvc/host.h"

namespace zelko::netsvc {

// Configures `name` and gives "<name> <address>". An interface that already has an IPv4
// address is answered at once with it; otherwise a wired one ("eth*", "en*") must get a
// carrier within 4 s and the DHCP lease is applied (inside QEMU, a wired interface that no
// server answers gets the emulator's fixed lease; any other interface gets none). Errors:
// "interface \"x\": ...", "bringing x up: ...", "x: no carrier (cable unplugged?)",
// "DHCP on x: ..." (no lease, on a radio inside QEMU too), and a failed step of applying the
// lease ("x: setting address ...", "x: setting netmask ...", "x: default route via ...",
// "x: writing <resolv.conf>: ...").
base::Result<std::string> ConfigureNICByName(std::string_view name);
base::Result<std::string> ConfigureNICByName(std::string_view name, const HostConfig& host);

// Configures the interface the boot picks: a wired one before others, among several the
// first to get a carrier within 5 s. Errors: ConfigureNICByName's, or NotFound ("no network
// interface to configure").
base::Result<std::string> ConfigureNIC();
base::Result<std::string> ConfigureNIC(const HostConfig& host);

}  // namespace zelko::netsvc
