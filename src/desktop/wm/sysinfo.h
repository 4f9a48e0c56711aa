#pragma once

// The system-information sampler: CPU load, uptime, network state, address, name server and
// battery, kept fresh by a background task of the process so that the menu bar, the HUD and
// the network menu read them from memory while they paint. The task starts on the first
// read (its first sample is taken synchronously then) and runs until the process ends.

#include <string>
#include <utility>

namespace zelko::wm {

int sysCPU();                       // busy percent, 0 to 100
std::string sysUptime();            // "%02d:%02d:%02d", empty when unreadable
bool sysOnline();                   // an up, non-loopback interface and a default route
std::string sysIP();                // dotted IPv4, empty when none
std::string sysDNS();               // the first name server, empty when none
std::pair<int, bool> sysBattery();  // percent (−1 without a battery) and charging

}  // namespace zelko::wm
