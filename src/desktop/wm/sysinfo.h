#pragma once

// The system-information sampler: CPU load, uptime, network state, address, name server and
// battery, kept fresh by a background task of the process so that the menu bar, the HUD and
// the network menu read them from memory while they paint. The task starts on the first
// read (its first sample is taken synchronously then), so a process that never paints starts
// no thread; it runs until the process ends.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "desktop/deskenv/netif.h"

namespace zelko::wm {

int sysCPU();                       // busy percent, 0 to 100
std::string sysUptime();            // "%02d:%02d:%02d", empty when unreadable
bool sysOnline();                   // an up, non-loopback interface and a default route
std::string sysIP();                // dotted IPv4, empty when none
std::string sysDNS();               // the first name server, empty when none
std::pair<int, bool> sysBattery();  // percent (−1 without a battery) and charging

// One set of figures, as the sampler last stored them.
struct sysSample {
    int cpu = 0;
    std::string uptime;
    bool online = false;
    std::string ip;
    std::string dns;
    int battery = -1;
    bool charging = false;
    bool operator==(const sysSample&) const = default;
};

// All the figures of the process's sampler under one read lock.
sysSample sysSnapshot();

// Where the sampler reads; tests point these at fixture files.
struct sysSources {
    std::string stat = "/proc/stat";
    std::string uptime = "/proc/uptime";
    std::string route = "/proc/net/route";
    std::string ipv6Route = "/proc/net/ipv6_route";
    std::string resolvConf = "/etc/resolv.conf";
    std::string powerSupply = "/sys/class/power_supply";
};

// One entry of the system's interface address list.
using ifEntry = deskenv::ifAddr;

// The previous idle and total CPU counters.
struct cpuCounters {
    uint64_t idle = 0, total = 0;
};

// The source readers: pure functions of the texts (or the folder) they are given.
// The busy percent since `prev` from a /proc/stat text; `prev` becomes the new counters. A
// first line that is not a "cpu" line of at least five fields gives 0 and leaves `prev`.
int readCPU(std::string_view statText, cpuCounters& prev);
// "%02d:%02d:%02d" of a /proc/uptime text's first field; empty when it does not read.
std::string readUptime(std::string_view uptimeText);
// Online: an interface that is up and not loopback carries a default route (IPv4 in the
// /proc/net/route text, IPv6 ::/0 in the /proc/net/ipv6_route text).
bool readOnline(const std::vector<ifEntry>& ifaces, std::string_view route,
                std::string_view ipv6Route);
// The first IPv4 (or IPv4-mapped) address with a mask that is not a loopback address.
std::string readIP(const std::vector<ifEntry>& ifaces);
// The address of the first complete "nameserver" line of a resolv.conf text.
std::string readDNS(std::string_view resolvConf);
// The first "BAT*" supply under `powerSupplyDir` (name order) with a readable capacity:
// {capacity, status is "Charging"}; {−1, false} without one.
std::pair<int, bool> readBattery(const std::string& powerSupplyDir);

// The sampler. One writer (the sampling task) and any number of readers; the writer holds
// the lock only to store what it read, readers only to copy. Its lock comes after the window
// manager's and never takes it.
class sysInfo {
  public:
    explicit sysInfo(sysSources src = {});

    // sampleFast, then sampleNet.
    void sample();
    // CPU and uptime.
    void sampleFast();
    // Online flag, address, name server and battery.
    void sampleNet();
    // One tick of the background task: sampleFast, and sampleNet too when the low three bits
    // of `tick` are 0 (the 1st, 9th, 17th ... tick); then `tick` counts on.
    void onTick(uint8_t& tick);

    // Readers: each copies its fields under the read lock.
    sysSample snapshot() const;
    int cpu() const;
    std::string uptime() const;
    bool online() const;
    std::string ip() const;
    std::string dns() const;
    std::pair<int, bool> battery() const;

  private:
    const sysSources src_;
    cpuCounters prev_;  // only the sampling steps, which run on one task at a time
    mutable base::SharedMutex mu_;
    sysSample cur_ GUARDED_BY(mu_);
};

}  // namespace zelko::wm
