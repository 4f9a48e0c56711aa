#include <gtest/gtest.h>

#include <sys/socket.h>

#include <thread>

#include "base/fmt.h"
#include "base/io.h"
#include "base/linereader.h"
#include "base/net.h"
#include "base/strconv.h"
#include "base/testing.h"

#include "cli/commands/net/net.h"
#include "cli/shell/shell_testing.h"
#include "core/svc/netstack/netstack.h"
#include "core/svc/proxyd/proxysvc.h"

namespace zelko::commands::net {
namespace {

using shell::ShellFixture;

TEST(FmtBytes, PowersOf1024) {
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "0B"},         {1023, "1023B"},      {1024, "1.0K"}, {1048575, "1024.0K"},
        {1048576, "1.0M"}, {1073741824, "1.0G"}, {-5, "-5B"},
    };
    for (const auto& [n, want] : cases) EXPECT_EQ(fmtBytes(n), want) << n;
}

TEST(NetCommands, WithoutTheServices) {
    ShellFixture f;
    expectLines(f, {
                       {"hostname", "zelko\n", 0},
                       {"hostname box", "service not found: netstack\n", 0},
                       {"nslookup", "usage: nslookup <host>\n", 0},
                       {"route", "service not found: netstack\n", 0},
                       {"proxy list", "error: service not found: proxyd\n", 0},
                       {"dhcp", "usage: dhcp <iface>\n", 1},
                       {"nc", "usage: nc [-u] [-z] [-N] [-w secs] <host> <port>\n", 1},
                       {"nc example.org", "usage: nc [-u] [-z] [-N] [-w secs] <host> <port>\n", 1},
                       {"nc -l", "usage: nc -l <port>\n", 1},
                   });
}

// ping and dhcp reach the host's network through the tools start-up gives the shell; without
// them they are not available.
TEST(NetCommands, PingAndDhcpUseTheGivenNetworkTools) {
    ShellFixture bare;
    expectLines(bare, {
                          {"ping 192.0.2.1", "ping: not available\n", 1},
                          {"dhcp eth0", "dhcp: not available\n", 1},
                      });

    ShellFixture f;
    std::vector<std::string> asked;
    svc::NetTools tools;
    tools.ping = [&asked](std::string_view host, int n) -> base::Result<std::string> {
        asked.push_back(base::Sprintf("ping %s %d", host, n));
        if (host == "nowhere") return base::Error::New("raw ICMP socket (need root)");
        return std::string("4/4 replies");
    };
    tools.tcpPing = [&asked](std::string_view target, int n) {
        asked.push_back(base::Sprintf("tcp %s %d", target, n));
        return std::string("0/4 connects");
    };
    tools.configureNIC = [&asked](std::string_view iface) -> base::Result<std::string> {
        asked.push_back("dhcp " + std::string(iface));
        if (iface != "eth0") return base::Error::New("no such interface: " + std::string(iface));
        return std::string("eth0 10.0.2.15");
    };
    f.shell().SetNetTools(tools);
    expectLines(f, {
                       {"ping 192.0.2.1", "4/4 replies\n", 0},
                       {"ping nowhere",
                        "ping: ICMP unavailable (raw ICMP socket (need root)) \u2014 using TCP\n"
                        "0/4 connects\n",
                        0},
                       {"dhcp eth0", "dhcp: eth0 10.0.2.15\n", 0},
                       {"dhcp wlan9", "dhcp: no such interface: wlan9\n", 1},
                   });
    EXPECT_EQ(asked, (std::vector<std::string>{"ping 192.0.2.1 4", "ping nowhere 4",
                                               "tcp nowhere 4", "dhcp eth0", "dhcp wlan9"}));
}

TEST(NetCommands, OverTheServices) {
    ShellFixture f;
    f.host().Register(std::shared_ptr<svc::Service>(svc::NewNetStack({})));
    f.host().Register(std::shared_ptr<svc::Service>(svc::NewProxySvc()));
    expectLines(
        f, {
               {"hostname box",
                "hostname set to: box (netstack's record only; the machine's host name is "
                "unchanged)\n",
                0},
               {"hostname", "zelko\n", 0},
               {"proxy",
                "usage: proxy <subcommand> [args]\n"
                "  proxy add <id> <listen> <backend> [proto]  start forwarding\n"
                "  proxy remove <id>                          stop forwarding\n"
                "  proxy list                                 show active rules\n",
                0},
               {"proxy add web :8080",
                "usage: proxy add <id> <listen> <backend> [proto]\n  e.g. proxy add web :8080 "
                "10.0.0.1:80\n",
                0},
               {"proxy list", "no active proxy rules\n", 0},
               {"proxy add web 127.0.0.1:0 10.0.0.1:80",
                "proxy \"web\": 127.0.0.1:0 \u2192 10.0.0.1:80 (tcp)\n", 0},
               {"proxy add web 127.0.0.1:0 10.0.0.1:80", "error: rule \"web\" already exists\n", 0},
               {"proxy ls",
                "ID            LISTEN                BACKEND                 PROTO  ACTIVE        "
                "TX        RX\n" +
                    base::strconv::Repeat("\u2500", 85) +
                    "\nweb           127.0.0.1:0           10.0.0.1:80             tcp         0   "
                    "     0B        0B\n",
                0},
               {"proxy rm nope", "error: rule \"nope\" not found\n", 0},
               {"proxy del web", "proxy \"web\" removed\n", 0},
           });
}

// The shell passes its login with every call: the services refuse an account that is
// neither root nor the machine's owner what changes the machine, and serve the owner.
TEST(NetCommands, TheServicesRefuseAnAccountThatMayNotChangeTheMachine) {
    ShellFixture f;
    std::vector<std::string> names;
    f.host().Register(std::shared_ptr<svc::Service>(svc::NewNetStack([&](std::string_view n) {
        names.emplace_back(n);
        return base::Result<void>{};
    })));
    f.host().Register(std::shared_ptr<svc::Service>(svc::NewProxySvc()));
    f.sessions().SetMachineBinding("machine-1", "maria");
    const std::string denied = std::string(svc::kNotRootOrOwner) + "\n";
    f.shell().LoginAs("eve");
    expectLines(f, {
                       {"hostname evil", denied, 0},
                       {"proxy add fwd :8081 127.0.0.1:22", "error: " + denied, 0},
                       {"proxy list", "no active proxy rules\n", 0},
                   });
    EXPECT_TRUE(names.empty());
    f.shell().LoginAs("maria");
    expectLines(f, {{"hostname box", "hostname set to: box\n", 0}});
    f.shell().LoginAs("root");
    expectLines(f, {{"proxy add fwd 127.0.0.1:0 127.0.0.1:22",
                     "proxy \"fwd\": 127.0.0.1:0 \u2192 127.0.0.1:22 (tcp)\n", 0}});
    EXPECT_EQ(names, (std::vector<std::string>{"box"}));
}

// A loopback listener on a free port, and its address.
struct loopbackListener {
    base::Fd fd;
    std::string address, port;
    loopbackListener() {
        auto ln = base::ListenTCP("tcp4", "127.0.0.1:0");
        if (!ln.ok()) return;
        fd = std::move(ln).release_value();
        address = base::SockAddr::FromFd(fd.get(), false).value().String();
        port = address.substr(address.rfind(':') + 1);
    }
};

TEST(NetCommands, ProbeOpenAndClosedPorts) {
    ShellFixture f;
    loopbackListener open;
    ASSERT_TRUE(open.fd.valid());
    EXPECT_EQ(f.run("nc -z 127.0.0.1 " + open.port), "nc: 127.0.0.1:" + open.port + " open\n");
    EXPECT_EQ(f.shell().LastExit(), 0);

    loopbackListener gone;
    const std::string port = gone.port;
    gone.fd.reset();
    const std::string out = f.run("nc -z -w 2 127.0.0.1 " + port);
    EXPECT_TRUE(out.starts_with("nc: 127.0.0.1:" + port + " closed (")) << out;
    EXPECT_NE(out.find("connection refused"), std::string::npos) << out;
    EXPECT_EQ(f.shell().LastExit(), 1);

    // An IPv6 literal is bracketed before the port.
    const std::string v6 = f.run("nc -z -w 1 ::1 " + port);
    EXPECT_TRUE(v6.starts_with("nc: [::1]:" + port + " ")) << v6;
}

TEST(NetCommands, TransferHalfClosesAfterTheInput) {
    for (bool halfClose : {true, false}) {
        SCOPED_TRACE(halfClose);
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        base::Fd ours(sv[0]), peer(sv[1]);
        std::string peerSaw;
        std::thread far([&] {
            char buf[256];
            timeval tv{halfClose ? 5 : 0, halfClose ? 0 : 300000};
            ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ssize_t n;
            while ((n = ::recv(peer.get(), buf, sizeof buf, 0)) > 0) peerSaw.append(buf, n);
            // End of the data (n == 0) only when the sender closed its half.
            peerSaw += n == 0 ? "<eof>" : "<open>";
            (void)base::SendAll(peer, "reply\n");
            peer.reset();
        });
        auto input = base::LineReader::FromString("one\ntwo\n");
        base::StringWriter out;
        ncTransfer(ours, *input, out, halfClose, true);
        far.join();
        EXPECT_EQ(peerSaw, halfClose ? "one\ntwo\n<eof>" : "one\ntwo\n<open>");
        EXPECT_EQ(out.Take(), "reply\n");
    }
}

TEST(NetCommands, ListenServesOneConnection) {
    ShellFixture f;
    loopbackListener pick;
    const std::string port = pick.port;
    pick.fd.reset();
    f.shell().SetScanner(base::LineReader::FromString(""));
    std::string out;
    std::thread sh([&] { out = f.run("nc -l " + port); });
    base::Result<base::Fd> first = base::Error::New("not yet");
    for (int i = 0; i < 100 && !first.ok(); ++i) {
        first = base::DialTCP("tcp4", "127.0.0.1:" + port, std::chrono::seconds(1));
        if (!first.ok()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(first.ok()) << first.error().Message();
    // The listener closed at the first connection: a second one is refused.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(base::DialTCP("tcp4", "127.0.0.1:" + port, std::chrono::seconds(1)).ok());
    ASSERT_TRUE(base::SendAll(first.value(), "hello\n").ok());
    first.value().reset();
    sh.join();
    EXPECT_EQ(out, "hello\n");
    EXPECT_EQ(f.shell().LastExit(), 0);
}

}  // namespace
}  // namespace zelko::commands::net
