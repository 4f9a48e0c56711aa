/*
 * Checks the system figures in two ways. The text readers take file contents or interface lists as
 * arguments, so their tests are tables of input and expected answer, while the battery reader and
 * the sampler work on a temporary folder that stands in for the real sources. The sampler test
 * depends on its order, since each tick moves a counter and replaces figures that the next check
 * reads. The last test goes through the process-wide functions and counts the threads they leave
 * running.
 */
#include "desktop/wm/sysinfo.h"

#include <net/if.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

namespace zelko::wm {
namespace {

namespace fs = std::filesystem;

// Owns one folder under /tmp for the length of a test; the destructor removes it with everything
// put in it.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/sysinfo_test.XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        path_ = made != nullptr ? made : "";
    }
    ~TempDir() {
        // With an error code remove_all reports file system errors instead of throwing, which in a
        // destructor would end the process.
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    // Joins as plain text, so `dir / ""` is the folder itself with a trailing slash, the form
    // passed to readBattery below.
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
    // Writes `text` at `rel`, making its folders.
    void Put(const std::string& rel, const std::string& text) const {
        fs::create_directories(fs::path(*this / rel).parent_path());
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before Put returns. Opening truncates, so a second Put replaces the old text; the
        // sampler test relies on that at every tick.
        std::ofstream(*this / rel) << text;
    }

  private:
    std::string path_;
};

// Counters are {idle, total}, idle being the idle and iowait fields together. Row three: idle is
// 90 + 5 = 95 and the total 200; since {20, 100} that is 75 idle out of 100, so 25 % busy. No
// progress in the total gives 0, and idle falling from 50 to 0 gives 100, not more. A line that is
// refused leaves the counters as they were.
TEST(SysInfoCPU, BusyShareBetweenSamples) {
    const struct {
        const char* name;
        cpuCounters prev;
        const char* stat;
        int want;
        cpuCounters after;
    } cases[] = {
        // user nice system idle iowait irq softirq steal guest guest_nice
        {"since boot", {0, 0}, "cpu  60 0 20 15 5 0 0 0 0 0\ncpu0 1 2 3 4 5\n", 80, {20, 100}},
        {"same counters twice", {20, 100}, "cpu  60 0 20 15 5 0 0 0 0 0\n", 0, {20, 100}},
        {"a quarter busy", {20, 100}, "cpu  85 0 20 90 5 0 0 0 0 0\n", 25, {95, 200}},
        {"fields past ten ignored", {0, 0}, "cpu 10 0 0 10 0 0 0 0 0 0 999\n", 50, {10, 20}},
        {"short line: five fields", {0, 0}, "cpu 1 1 1 1\n", 75, {1, 4}},
        {"a bad field counts 0", {0, 0}, "cpu 10 x 0 10 0\n", 50, {10, 20}},
        {"idle running backwards", {50, 100}, "cpu 150 0 0 0 0\n", 100, {0, 150}},
        {"too few fields", {7, 9}, "cpu 1 2 3\n", 0, {7, 9}},
        {"not the cpu line", {7, 9}, "cpu0 1 2 3 4 5 6\n", 0, {7, 9}},
        {"empty", {7, 9}, "", 0, {7, 9}},
    };
    for (const auto& c : cases) {
        // readCPU writes the new counters over the ones it is given, so each row works on a copy
        // that is compared afterwards.
        cpuCounters prev = c.prev;
        EXPECT_EQ(readCPU(c.stat, prev), c.want) << c.name;
        EXPECT_EQ(prev.idle, c.after.idle) << c.name;
        EXPECT_EQ(prev.total, c.after.total) << c.name;
    }
}

// Fractions are cut, not rounded, so 3599.99 stays below the hour. Hours run on past a day: 86461
// is 24 × 3600 + 61, hence 24:01:01. Text that is no number, and infinite, negative or huge
// values, give an empty string.
TEST(SysInfoUptime, FormatsWholeSeconds) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"360000.00 1.00\n", "100:00:00"},
        {"3599.99 10.0\n", "00:59:59"},
        {"0.50 0.42\n", "00:00:00"},
        {"86461 0\n", "24:01:01"},
        {"", ""},
        {"abc 1\n", ""},
        {"inf 0\n", ""},
        {"-5 0\n", ""},
        {"1e300 0\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(readUptime(c.text), c.want) << c.text;
}

// /proc/net/route and /proc/net/ipv6_route rows as the kernel writes them.
constexpr const char* kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
constexpr const char* kRouteDefaultEth0 =
    "eth0\t00000000\t0202000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
constexpr const char* kRouteSubnetEth0 =
    "eth0\t0002000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
// The second row has an all-zero destination with prefix length 00, like a default route, but it
// belongs to lo and its lowest flag bit is clear. A reader looking at the destination alone would
// report a machine with only loopback as online.
constexpr const char* kV6LoopbackRoutes =
    "00000000000000000000000000000001 80 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000000 00000002 00000000 80200001       lo\n"
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
constexpr const char* kV6DefaultEth0 =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fe800000000000000000000000000001 00000400 00000001 00000000 00450003     eth0\n";

// `addr` holds raw address bytes, 4 for IPv4 or 16 for IPv6. The defaults suit the route tests,
// which need only name and flags.
ifEntry iface(const char* name, unsigned flags, std::string addr = {}, bool mask = false) {
    return ifEntry{name, flags, std::move(addr), mask};
}

// Online needs three things to meet on one interface: it is up, it is not loopback, and a default
// route that is itself up names it. The false rows each lack one of them; IFF_RUNNING without
// IFF_UP does not count as up. Either the IPv4 or the IPv6 table is enough.
TEST(SysInfoOnline, NeedsAnUpLinkWithADefaultRoute) {
    const unsigned up = IFF_UP | IFF_RUNNING, lo = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    const std::string hdr = kRouteHeader;
    const struct {
        const char* name;
        std::vector<ifEntry> ifaces;
        std::string route, v6;
        bool want;
    } cases[] = {
        {"loopback only, IPv6 on", {iface("lo", lo)}, hdr, kV6LoopbackRoutes, false},
        {"eth0 up, default route",
         {iface("lo", lo), iface("eth0", up)},
         hdr + kRouteSubnetEth0 + kRouteDefaultEth0,
         kV6LoopbackRoutes,
         true},
        {"eth0 up, no default route",
         {iface("lo", lo), iface("eth0", up)},
         hdr + kRouteSubnetEth0,
         kV6LoopbackRoutes,
         false},
        {"eth0 down, default route",
         {iface("lo", lo), iface("eth0", IFF_RUNNING)},
         hdr + kRouteDefaultEth0,
         "",
         false},
        {"default route on another link",
         {iface("eth0", up)},
         hdr + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         "",
         false},
        {"default route not up",
         {iface("eth0", up)},
         hdr + "eth0\t00000000\t0202000A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n",
         "",
         false},
        {"IPv6 default route on eth0",
         {iface("lo", lo), iface("eth0", up)},
         hdr,
         std::string(kV6LoopbackRoutes) + kV6DefaultEth0,
         true},
        {"unreadable tables", {iface("eth0", up)}, "", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readOnline(c.ifaces, c.route, c.v6), c.want) << c.name;
    }
}

TEST(SysInfoIP, FirstNonLoopbackIPv4WithAMask) {
    // The explicit length keeps the zero bytes; without it the string would end at the first of
    // them.
    const std::string v4lo("\x7f\0\0\x01", 4), v4("\x0a\0\x02\x0f", 4);
    // An IPv4-mapped IPv6 address: ten zero bytes, two of 0xff, then the IPv4 address, here c0 a8
    // 01 07 for 192.168.1.7. The loopback variant must be skipped like plain 127.0.0.1.
    const std::string mapped = std::string(10, '\0') + "\xff\xff" + "\xc0\xa8\x01\x07";
    const std::string mappedLo = std::string(10, '\0') + "\xff\xff" + v4lo;
    const std::string v6 = "\xfe\x80" + std::string(13, '\0') + "\x01";
    const unsigned up = IFF_UP;
    const struct {
        const char* name;
        std::vector<ifEntry> ifaces;
        const char* want;
    } cases[] = {
        {"after loopback and IPv6",
         {iface("lo", up, v4lo, true), iface("eth0", up, v6, true), iface("eth0", up, v4, true)},
         "10.0.2.15"},
        {"IPv4-mapped",
         {iface("lo", up, mappedLo, true), iface("eth1", up, mapped, true)},
         "192.168.1.7"},
        {"without a mask", {iface("eth0", up, v4, false)}, ""},
        {"no address", {iface("eth0", up)}, ""},
        {"none", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(readIP(c.ifaces), c.want) << c.name;
}

// A line counts only if its first word is exactly `nameserver` and a second word follows. Leading
// blanks, tabs and trailing words do no harm, and the first such line wins over later ones.
TEST(SysInfoDNS, FirstCompleteNameserverLine) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"nameserver\nnameserver 10.0.2.3\n", "10.0.2.3"},
        {"# local\nsearch lan\n#nameserver 1.1.1.1\n  nameserver\t9.9.9.9 x\nnameserver 8.8.8.8",
         "9.9.9.9"},
        {"nameservers 1.2.3.4\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(readDNS(c.text), c.want) << c.text;
}

// The result is {percent, charging}, with {-1, false} when no battery can be read.
TEST(SysInfoBattery, FirstReadableBATSupplyInNameOrder) {
    TempDir none;
    none.Put("AC/online", "1\n");
    none.Put("BATTERY_HELPER", "");  // not a folder: no capacity to read
    EXPECT_EQ(readBattery(none / ""), std::make_pair(-1, false));
    EXPECT_EQ(readBattery(none / "missing"), std::make_pair(-1, false));

    TempDir two;
    two.Put("BAT2/capacity", "90\n");
    two.Put("BAT2/status", "Charging\n");
    two.Put("BAT0/capacity", "n/a\n");  // skipped
    two.Put("BAT1/capacity", " 58\n");
    two.Put("BAT1/status", "Discharging\n");
    // BAT2 was written first and is readable too, but BAT1 comes earlier by name; BAT0 is passed
    // over because its capacity is no number.
    EXPECT_EQ(readBattery(two / ""), std::make_pair(58, false));

    TempDir charging;
    charging.Put("BAT0/capacity", "7");
    charging.Put("BAT0/status", " Charging \n");
    EXPECT_EQ(readBattery(charging / ""), std::make_pair(7, true));

    // A missing status file does not disqualify the battery: it just reads as not charging.
    TempDir noStatus;
    noStatus.Put("BAT0/capacity", "100\n");
    EXPECT_EQ(readBattery(noStatus / ""), std::make_pair(100, false));
}

TEST(SysInfoSampler, TicksReadTheNetworkEveryEighth) {
    TempDir dir;
    sysSources src;
    src.stat = dir / "stat";
    src.uptime = dir / "uptime";
    src.route = dir / "route";
    src.ipv6Route = dir / "ipv6_route";
    src.resolvConf = dir / "resolv.conf";
    src.powerSupply = dir / "power_supply";
    dir.Put("stat", "cpu 30 0 0 70 0\n");
    dir.Put("uptime", "59.9 1\n");
    dir.Put("resolv.conf", "nameserver 10.0.2.3\n");
    dir.Put("power_supply/BAT0/capacity", "42\n");

    // The route files and those of the interface list are not set up here, so `online` is left
    // unchecked for this sampler.
    sysInfo info(src);
    EXPECT_EQ(info.snapshot(), sysSample{});  // nothing read before the first sample
    info.sample();
    const sysSample first = info.snapshot();
    // Without earlier counters the share is taken since boot: 30 busy out of 100.
    EXPECT_EQ(first.cpu, 30);
    EXPECT_EQ(first.uptime, "00:00:59");
    EXPECT_EQ(first.dns, "10.0.2.3");
    EXPECT_EQ(info.battery(), std::make_pair(42, false));

    // Tick n (from 1) reads the network sources only when n is 1, 9, 17, ...
    uint8_t tick = 0;
    // The nameserver changes before each tick, so the address matches n only if that very tick
    // read the file. The uptime changes too and must follow at every tick.
    std::vector<int> netTicks;
    for (int n = 1; n <= 17; ++n) {
        dir.Put("resolv.conf", "nameserver 10.0.0." + std::to_string(n) + "\n");
        dir.Put("uptime", std::to_string(n) + " 1\n");
        info.onTick(tick);
        if (info.dns() == "10.0.0." + std::to_string(n)) netTicks.push_back(n);
        EXPECT_EQ(info.uptime(), "00:00:" + std::string(n < 10 ? "0" : "") + std::to_string(n));
    }
    EXPECT_EQ(netTicks, (std::vector<int>{1, 9, 17}));
    EXPECT_EQ(tick, 17);

    // The counter is 8 bits: after 255 comes 0, a network tick again.
    tick = 255;
    dir.Put("resolv.conf", "nameserver 10.9.9.9\n");
    // onTick looks at the counter before raising it: 255 is no multiple of 8, so the old address
    // stays and the counter wraps to 0. The next call then reads the network.
    info.onTick(tick);
    EXPECT_EQ(info.dns(), "10.0.0.17");
    EXPECT_EQ(tick, 0);
    info.onTick(tick);
    EXPECT_EQ(info.dns(), "10.9.9.9");

    // Unreadable sources: 0 %, no uptime, no battery.
    sysInfo empty(sysSources{dir / "x", dir / "x", dir / "x", dir / "x", dir / "x", dir / "x"});
    empty.sample();
    const sysSample s = empty.snapshot();
    EXPECT_EQ(s.cpu, 0);
    EXPECT_EQ(s.uptime, "");
    EXPECT_EQ(s.dns, "");
    EXPECT_EQ(s.battery, -1);
    EXPECT_FALSE(s.online);
}

// The threads of this process named `name`.
int tasksNamed(const std::string& name) {
    int n = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
         it.increment(ec)) {
        // A thread may end between the listing and this open; the read then fails and it is not
        // counted. getline drops the newline that ends the name.
        std::ifstream comm(it->path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++n;
    }
    return n;
}

TEST(SysInfoProcess, FirstReadSamplesAndStartsOneTask) {
    // The first read already has figures: the first sample is taken before it answers.
    const std::string up = sysUptime();
    EXPECT_TRUE(std::regex_match(up, std::regex("[0-9]{2,}:[0-5][0-9]:[0-5][0-9]"))) << up;
    const int cpu = sysCPU();
    EXPECT_GE(cpu, 0);
    EXPECT_LE(cpu, 100);
    (void)sysOnline();
    (void)sysBattery();
    // Four different readers have been called by now, and they must share one sampling thread.
    EXPECT_EQ(tasksNamed("sysinfo"), 1);
}

}  // namespace
}  // namespace zelko::wm
