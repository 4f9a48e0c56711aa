#include <gtest/gtest.h>

#include "base/strconv.h"

#include "cli/shell/shell.h"
#include "cli/shell/shell_testing.h"
#include "core/svc/netstack.h"
#include "core/svc/proxysvc.h"

namespace zelko::shell {
namespace {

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

}  // namespace
}  // namespace zelko::shell
