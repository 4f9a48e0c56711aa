// The forwarder, the time client and the mesh relay as separate processes, for
// net_peers.sh to set against real peers (socat, chronyd) on the loopback of a network
// namespace of the test's own.
//
//   net_peers forward LISTEN BACKEND   forwards until standard input ends; "ready" once listening
//   net_peers ntp SERVER               one query (the stratum and the offset), then a sync
//                                      that steps a recording clock
//   net_peers hub LISTEN               the hub, its log lines on standard output
//   net_peers spoke HUB NAME GO PEER...  registers, waits for the file GO, sends to each
//                                      peer and prints what the peers sent

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/fmt.h"
#include "base/net.h"
#include "net/mesh/mesh.h"
#include "net/ntp/ntp.h"
#include "net/proxy/proxy.h"

namespace {

using namespace zelko;
using namespace std::chrono_literals;

int fail(const std::string& what) {
    std::cerr << "net_peers: " << what << "\n";
    return 1;
}

int forward(const std::string& listen, const std::string& backend) {
    proxy::Proxy p;
    if (auto added = p.Add("peer", listen, backend, ""); !added.ok())
        return fail(added.error().Message());
    std::cout << "ready" << std::endl;
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    for (const proxy::RuleStats& s : p.List()) {
        std::cout << base::Sprintf("rx %d tx %d total %d active %d", s.RxBytes, s.TxBytes,
                                   s.TotalConns, s.ActiveConns)
                  << std::endl;
    }
    return 0;
}

class recordingClock final : public ntp::ClockSetter {
  public:
    base::Result<void> SetSystemTime(base::Time t) override {
        sets.push_back(t);
        return {};
    }
    std::vector<base::Time> sets;
};

int query(const std::string& server) {
    // The server may still be starting.
    for (int i = 0;; ++i) {
        auto a = ntp::Query(server, 1s);
        if (a.ok()) {
            std::cout << base::Sprintf("server %s stratum %d offset %v delay %v\n", a->Server,
                                       a->Stratum, a->Offset, a->Delay);
            break;
        }
        if (i == 20) return fail(a.error().Message());
        std::this_thread::sleep_for(250ms);
    }
    // A sync with no threshold steps at any offset, here through a clock that only records.
    recordingClock clock;
    auto s = ntp::Sync({server}, 1s, base::Duration::zero(), clock);
    if (!s.ok()) return fail(s.error().Message());
    std::cout << base::Sprintf("sync stepped %t, clock set %d times\n", s->Stepped,
                               clock.sets.size());
    return 0;
}

int hub(const std::string& listen) {
    auto l = base::ListenTCP("tcp", listen);
    if (!l.ok()) return fail(l.error().Message());
    std::cout << "ready" << std::endl;
    auto ended = mesh::ServeHub(*l, [](std::string_view line) { std::cout << line << std::endl; });
    return fail(ended.error().Message());
}

int spoke(const std::string& hubAddress, const std::string& name, const std::string& go,
          const std::set<std::string>& peers) {
    auto s = mesh::Spoke::Dial(hubAddress, name);
    if (!s.ok()) return fail(s.error().Message());
    while (::access(go.c_str(), F_OK) != 0) std::this_thread::sleep_for(10ms);
    for (const std::string& p : peers) {
        if (auto sent = (*s)->Send(p, "hello " + p + " from " + name); !sent.ok())
            return fail(sent.error().Message());
    }
    std::set<std::string> heard;
    while (heard.size() < peers.size()) {
        auto r = (*s)->In.RecvFor(10s);
        if (!r.ok()) return fail(name + ": heard from " + std::to_string(heard.size()) + " peers");
        std::cout << name << " got " << r.value->Data << std::endl;
        if (r.value->Dst != name || r.value->Data != "hello " + name + " from " + r.value->Src)
            return fail("frame not as sent");
        heard.insert(r.value->Src);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "forward" && argc == 4) return forward(argv[2], argv[3]);
    if (mode == "ntp" && argc == 3) return query(argv[2]);
    if (mode == "hub" && argc == 3) return hub(argv[2]);
    if (mode == "spoke" && argc >= 6)
        return spoke(argv[2], argv[3], argv[4], {argv + 5, argv + argc});
    return fail(
        "usage: forward LISTEN BACKEND | ntp SERVER | hub LISTEN | spoke HUB NAME GO PEER...");
}
