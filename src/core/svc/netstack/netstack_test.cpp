#include "core/svc/netstack/netstack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "base/fmt.h"
#include "base/testing.h"
#include "core/svc/netstack/client.h"
#include "core/svc/netstack/ops.h"
#include "core/svc/svc_testing.h"

namespace zelko::svc {
namespace {

namespace op = ops::netstack;

Msg req(uint32_t o, std::string data = "") {
    Msg m;
    m.Ordinal = o;
    m.Data = base::json::RawJSON(std::move(data));
    return m;
}

// A directory of host tables written by the test.
class TablesDir {
  public:
    TablesDir()
        : dir_(std::filesystem::temp_directory_path() /
               ("netstack-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir_);
    }
    ~TablesDir() { std::filesystem::remove_all(dir_); }
    void put(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name) << text;
    }
    std::string path() const { return dir_.string(); }

  private:
    std::filesystem::path dir_;
};

const char kRouteHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(NetStackTables, Routes) {
    const std::string text = std::string(kRouteHeader) +
                             "eth0\t00000000\t0102000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                             "eth0\t0002000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                             // Ten fields: skipped.
                             "eth1\t0002000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\n"
                             // A mask that is no run of ones, a bad gateway, a bad metric.
                             "tun0\t0000A8C0\tXYZ\t0001\t0\t0\tx\t00FF00FF\t0\t0\t0\n";
    EXPECT_EQ(internal::parseRoutes(text),
              (std::vector<NetRoute>{{"0.0.0.0/0", "10.0.2.1", "eth0", 100},
                                     {"10.0.2.0/24", "0.0.0.0", "eth0", 0},
                                     {"192.168.0.0/0", "0.0.0.0", "tun0", 0}}));
    EXPECT_TRUE(internal::parseRoutes(kRouteHeader).empty());
}

TEST(NetStackTables, SocketAddresses) {
    struct Case {
        std::string field, want;
    };
    const std::vector<Case> cases = {
        {"0100007F:0016", "127.0.0.1:22"},
        {"00000000:0035", "0.0.0.0:53"},
        // An IPv4-mapped address in a tcp6 table reads as IPv4, without brackets.
        {"0000000000000000FFFF00000100007F:0016", "127.0.0.1:22"},
        {"00000000000000000000000000000000:0016", "[::]:22"},
        {"00000000000000000000000001000000:1F90", "[::1]:8080"},
        {"0100007F:zz", "127.0.0.1:0"},
        // What does not decode comes back unchanged.
        {"nocolon", "nocolon"},
        {"GG00007F:0016", "GG00007F:0016"},
        {"0100:0016", "0100:0016"},
    };
    for (const Case& c : cases) EXPECT_EQ(internal::socketAddress(c.field), c.want) << c.field;
}

TEST(NetStackTables, TCPStates) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"01", "ESTABLISHED"},
        {"02", "SYN_SENT"},
        {"03", "SYN_RECV"},
        {"04", "FIN_WAIT1"},
        {"05", "FIN_WAIT2"},
        {"06", "TIME_WAIT"},
        {"07", "CLOSE"},
        {"08", "CLOSE_WAIT"},
        {"09", "LAST_ACK"},
        {"0A", "LISTEN"},
        {"0B", "CLOSING"},
        {"0C", ""},
        {"0a", ""},
        {"", ""},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(internal::tcpStateName(code), name) << code;
}

TEST(NetStackTables, SocketsOfEachProtocol) {
    const std::string header = "  sl  local_address rem_address   st tx_queue ...\n";
    const std::string tcp = header +
                            "   0: 0100007F:0016 00000000:0000 0A 00000000:00000000 00:00000000\n"
                            "   1: 0100007F:0016 0100007F:C350 01 00000000:00000000 00:00000000\n"
                            "   2: short row\n";
    EXPECT_EQ(
        internal::parseSockets(tcp, "tcp"),
        (std::vector<NetConn>{{"tcp", "127.0.0.1:22", "0.0.0.0:0", "LISTEN", 0, ""},
                              {"tcp", "127.0.0.1:22", "127.0.0.1:50000", "ESTABLISHED", 0, ""}}));
    const std::string udp = header +
                            "   0: 00000000:0035 00000000:0000 07 00000000:00000000\n"
                            "   1: 00000000:0044 00000000:0000 0A 00000000:00000000\n";
    EXPECT_EQ(internal::parseSockets(udp, "udp6"),
              (std::vector<NetConn>{{"udp6", "0.0.0.0:53", "0.0.0.0:0", "", 0, ""},
                                    {"udp6", "0.0.0.0:68", "0.0.0.0:0", "LISTEN", 0, ""}}));
}

TEST(NetStackTables, AddressKinds) {
    struct Case {
        std::string bytes;
        int prefix;
        std::string want;
        bool v4;
    };
    const std::vector<Case> cases = {
        {std::string("\x0a\x00\x00\x02", 4), 24, "10.0.0.2/24", true},
        {std::string("\0\0\0\0\0\0\0\0\0\0\xff\xff\x7f\0\0\x01", 16), 104, "127.0.0.1/104", true},
        {std::string("\xfe\x80\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16), 64, "fe80::1/64", false},
    };
    for (const Case& c : cases) {
        bool v4 = false;
        EXPECT_EQ(internal::addressText(c.bytes, c.prefix, v4), c.want);
        EXPECT_EQ(v4, c.v4) << c.want;
    }
}

// Tools that record what the service asked of them.
struct fakeTools {
    NetTools tools;
    std::vector<std::string> asked;
    fakeTools(std::string stackIP, bool stackResolves, bool hostPing) {
        tools.stackIPv4 = [stackIP] { return stackIP; };
        tools.stackResolve = [this,
                              stackResolves](std::string_view name) -> base::Result<std::string> {
            asked.push_back("resolve " + std::string(name));
            if (!stackResolves) return base::Error::New("no answer");
            return std::string("10.10.0.9");
        };
        tools.stackPing = [this](std::string_view ip, int n) {
            asked.push_back(base::Sprintf("stack ping %s %d", ip, n));
            return std::string("PING ") + std::string(ip) + "\n0/4 replies";
        };
        tools.ping = [this, hostPing](std::string_view host, int n) -> base::Result<std::string> {
            asked.push_back(base::Sprintf("ping %s %d", host, n));
            if (!hostPing) return base::Error::New("raw ICMP socket (need root)");
            return std::string("host report");
        };
        tools.tcpPing = [this](std::string_view t, int n) {
            asked.push_back(base::Sprintf("tcp %s %d", t, n));
            return std::string("TCP PING ") + std::string(t) + "\n0/4 connects";
        };
    }
};

TEST(NetStack, PingPicksTheStackThenTheHostThenTCP) {
    struct Case {
        std::string name, stackIP;
        bool stackResolves, hostPing;
        std::string target, report;
        std::vector<std::string> asked;
    };
    const std::vector<Case> cases = {
        {"stack, dotted target",
         "10.10.0.2",
         true,
         true,
         "10.10.0.1",
         "PING 10.10.0.1\n0/4 replies",
         {"stack ping 10.10.0.1 4"}},
        {"stack resolves the name",
         "10.10.0.2",
         true,
         true,
         "printer",
         "PING 10.10.0.9\n0/4 replies",
         {"resolve printer", "stack ping 10.10.0.9 4"}},
        {"no stack", "", true, true, "printer", "host report", {"ping printer 4"}},
        {"no stack, no raw socket",
         "",
         true,
         false,
         "printer",
         "TCP PING printer\n0/4 connects",
         {"ping printer 4", "tcp printer 4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakeTools f(c.stackIP, c.stackResolves, c.hostPing);
        NetStack ns({}, {}, f.tools);
        Msg got = ns.Handle(req(op::kPing, "\"" + c.target + "\""));
        EXPECT_EQ(got.Err, "");
        EXPECT_EQ(got.Ordinal, op::kPing);
        EXPECT_EQ(got.Data.str(), base::json::Marshal(c.report).value());
        EXPECT_EQ(f.asked, c.asked);
    }
}

TEST(NetStack, ResolveThroughTheStack) {
    fakeTools f("10.10.0.2", true, true);
    NetStack ns({}, {}, f.tools);
    Msg got = ns.Handle(req(op::kResolve, R"("printer")"));
    EXPECT_EQ(got.Data.str(), R"({"host":"printer","ip":"10.10.0.9","via":"tcpip"})");
}

TEST(NetStack, Failures) {
    NetTools none;
    NetStack ns({}, {}, none);
    struct Case {
        Msg request;
        std::string err;
    };
    const std::vector<Case> cases = {
        {req(306), "unknown netstack operation"},
        {req(0), "unknown netstack operation"},
        {req(op::kResolve), "malformed argument: "},
        {req(op::kResolve, "printer"), "malformed argument: "},
        {req(op::kPing, "42"), "malformed argument: "},
        {req(op::kSetHostName), "malformed argument: "},
        {req(op::kResolve, R"("no-such-host.invalid")"),
         "nslookup: cannot resolve no-such-host.invalid"},
    };
    for (const Case& c : cases) {
        Msg got = ns.Handle(c.request);
        EXPECT_EQ(got.Ordinal, 0u) << c.request.Ordinal;
        EXPECT_EQ(got.Err.substr(0, c.err.size()), c.err) << c.request.Ordinal;
        EXPECT_TRUE(got.Data.str().empty());
    }
}

TEST(NetStack, HostNameChangesTheMachineOnlyThroughTheSetter) {
    // Without a setter only the record changes, and the reply says so.
    NetStack recordOnly({}, {}, {});
    for (const std::string name : {"box", ""}) {
        Msg got = recordOnly.Handle(req(op::kSetHostName, base::json::Marshal(name).value()));
        EXPECT_EQ(got.Err, "");
        EXPECT_EQ(got.Ordinal, op::kSetHostName);
        EXPECT_EQ(got.Data.str(), R"({"name":")" + name + R"(","system":false})");
        EXPECT_EQ(recordOnly.HostName(), name);
    }

    std::vector<std::string> set;
    NetStack real([&](std::string_view n) -> base::Result<void> {
        if (n.size() > 64) return base::Error::New("hostname: invalid argument");
        set.emplace_back(n);
        return {};
    });
    EXPECT_EQ(real.HostName(), "zelko");
    EXPECT_EQ(real.Handle(req(op::kSetHostName, R"("box")")).Data.str(),
              R"({"name":"box","system":true})");
    // A name the machine refuses is an error, and the record keeps the old name.
    Msg refused = real.Handle(req(op::kSetHostName, "\"" + std::string(65, 'x') + "\""));
    EXPECT_EQ(refused.Err, "hostname: invalid argument");
    EXPECT_EQ(real.HostName(), "box");
    EXPECT_EQ(set, std::vector<std::string>{"box"});
}

TEST(NetStack, ListingsFromTheHostsTables) {
    TablesDir dir;
    dir.put("route", std::string(kRouteHeader) +
                         "eth0\t00000000\t0102000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
    dir.put("tcp6",
            "header\n   0: 0000000000000000FFFF00000100007F:0016 "
            "00000000000000000000000000000000:0000 0A 0\n");
    dir.put("udp", "header\n   0: 00000000:0035 00000000:0000 07 0\n");
    NetTools none;
    NetStack ns({}, {dir.path(), dir.path()}, none);
    EXPECT_EQ(ns.Handle(req(op::kRoutes, "ignored")).Data.str(),
              R"([{"dest":"0.0.0.0/0","gateway":"10.0.2.1","iface":"eth0","metric":100}])");
    EXPECT_EQ(ns.Handle(req(op::kConnections)).Data.str(),
              R"([{"proto":"tcp6","local":"127.0.0.1:22","remote":"[::]:0","state":"LISTEN",)"
              R"("pid":0,"program":""},{"proto":"udp","local":"0.0.0.0:53",)"
              R"("remote":"0.0.0.0:0","state":"","pid":0,"program":""}])");

    // No tables at all: both lists are null.
    NetStack bare({}, {dir.path() + "/none", dir.path() + "/none"}, none);
    EXPECT_EQ(bare.Handle(req(op::kRoutes)).Data.str(), "null");
    EXPECT_EQ(bare.Handle(req(op::kConnections)).Data.str(), "null");
}

TEST(NetStack, TheRunningStackIsListedFirst) {
    TablesDir dir;
    std::filesystem::create_directories(dir.path() + "/lo/statistics");
    dir.put("lo/statistics/rx_bytes", " 1234\n");
    fakeTools f("10.10.0.2", true, true);
    NetStack ns({}, {dir.path(), dir.path()}, f.tools);
    std::vector<NetIface> rows;
    ASSERT_OK(base::json::Unmarshal(ns.Handle(req(op::kInterfaces)).Data.str(), rows));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0],
              (NetIface{"kivtap0", "UP", "52:54:00:4b:69:76", "10.10.0.2/24", "", 1500, 0, 0}));
    auto lo =
        std::find_if(rows.begin(), rows.end(), [](const NetIface& i) { return i.Name == "lo"; });
    ASSERT_NE(lo, rows.end());
    // The loopback has no hardware address; its counter comes from the statistics file.
    EXPECT_EQ(lo->MAC, "");
    EXPECT_EQ(lo->RxBytes, 1234);
    EXPECT_EQ(lo->TxBytes, 0);

    NetTools none;
    NetStack hostOnly({}, {dir.path(), dir.path()}, none);
    ASSERT_OK(base::json::Unmarshal(hostOnly.Handle(req(op::kInterfaces)).Data.str(), rows));
    for (const NetIface& i : rows) EXPECT_NE(i.MAC, "52:54:00:4b:69:76");
}

TEST(NetStackClient, AgainstTheService) {
    TablesDir dir;
    dir.put("route", std::string(kRouteHeader) +
                         "eth0\t00000000\t0102000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
    dir.put("udp", "header\n   0: 00000000:0035 00000000:0000 07 0\n");
    fakeTools f("10.10.0.2", true, true);
    NetStack ns(
        [](std::string_view n) -> base::Result<void> {
            if (n.empty()) return base::Error::New("hostname: invalid argument");
            return {};
        },
        {dir.path(), dir.path()}, f.tools);
    using testing::Outcome;
    testing::RunClientCases<NetStackClient>(
        ns, {
                {[](NetStackClient& c) { return Outcome(c.Routes()); },
                 R"([{"dest":"0.0.0.0/0","gateway":"10.0.2.1","iface":"eth0","metric":100}])"},
                {[](NetStackClient& c) { return Outcome(c.Connections()); },
                 R"([{"proto":"udp","local":"0.0.0.0:53","remote":"0.0.0.0:0","state":"","pid":0,)"
                 R"("program":""}])"},
                // The running stack comes first.
                {[](NetStackClient& c) {
                     auto rows = c.Interfaces();
                     return rows.ok() && !rows->empty() ? (*rows)[0].Name : Outcome(rows);
                 },
                 "kivtap0"},
                {[](NetStackClient& c) { return Outcome(c.Resolve("printer")); },
                 R"({"host":"printer","ip":"10.10.0.9","via":"tcpip"})"},
                {[](NetStackClient& c) { return Outcome(c.Ping("10.10.0.1")); },
                 R"("PING 10.10.0.1\n0/4 replies")"},
                {[](NetStackClient& c) { return Outcome(c.SetHostName("box")); },
                 R"({"name":"box","system":true})"},
                {[](NetStackClient& c) { return Outcome(c.SetHostName("")); },
                 "refused: hostname: invalid argument"},
            });
}

}  // namespace
}  // namespace zelko::svc
