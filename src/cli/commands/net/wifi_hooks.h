#pragma once

// The radios behind the wifi, conn and bt commands: the machine's own, unless a test has
// put a kernel of its own in their place.

#include "net/wifiblue/ui/wifi.h"

namespace zelko::commands::net {

const wifi::Platform& WifiPlatform();
void SetWifiPlatform(wifi::Platform p);

}  // namespace zelko::commands::net
