#pragma once

// A network of a container's own: the host bridge "kivbr0" (172.30.0.1/16) and, per
// container, a veth pair whose host end is on the bridge and whose other end is the
// container's "eth0" with an address 172.30.0.N/16 and a default route via the bridge. All
// of it through rtnetlink messages built here byte by byte.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/thread_annotations.h"

namespace zelko::container {

namespace netlink {

// The finished messages, for one request each (sequence 1, port 0).
std::string AddBridge(std::string_view name);
std::string AddVethPair(std::string_view host, std::string_view peer);
std::string SetMaster(int32_t index, int32_t bridge);
std::string SetLinkUp(int32_t index);
std::string MoveLinkToNetns(int32_t index, uint32_t pid);
std::string RenameLink(int32_t index, std::string_view name);
// `address` is "a.b.c.d/len"; InvalidArgument otherwise.
base::Result<std::string> AddAddr(int32_t index, std::string_view address);
base::Result<std::string> AddDefaultRouteVia(std::string_view gateway, int32_t index);

// Sends one message on a socket of its own and gives the kernel's verdict.
base::Result<void> Do(const std::string& message);
// The index of the link `name` in the calling thread's network namespace.
base::Result<int32_t> Index(const std::string& name);

}  // namespace netlink

// The addresses 172.30.0.2 to 172.30.0.255 of the containers of this process: handed out
// from a rotating counter, never one that is in use, and given back when a container ends.
class AddressPool {
  public:
    // The next free address for `id` (the same one while `id` holds one), or Unavailable
    // ("no free container address") when all 254 are in use.
    base::Result<std::string> Take(const std::string& id) EXCLUDES(mu_);
    // Gives `id`'s address back; nothing when it holds none.
    void Release(const std::string& id) EXCLUDES(mu_);

  private:
    base::Mutex mu_;
    uint8_t next_ GUARDED_BY(mu_) = 2;
    std::map<std::string, uint8_t> held_ GUARDED_BY(mu_);
};

// The network of the container `id` whose first process is `pid` (in a network namespace of
// its own). Errors carry the step: "bridge: ", "veth: ", "enslave: ", "host up: ", "move to
// netns: ", "rename: ", "lo up: ", "addr: ", "eth0 up: ", "route: ".
class Network {
  public:
    base::Result<void> Setup(pid_t pid, const std::string& id) EXCLUDES(mu_);
    // The container's end has come: its address is free again.
    void Release(const std::string& id) { pool_.Release(id); }

  private:
    base::Result<void> ensureBridge() EXCLUDES(mu_);

    base::Mutex mu_;
    bool bridgeReady_ GUARDED_BY(mu_) = false;
    AddressPool pool_;
};

// The network of a container that may reach no other machine: in the network namespace of
// `pid`, which has no other link, the loopback is brought up. Errors carry "lo up: ".
base::Result<void> LoopbackOnly(pid_t pid);

// Runs `fn` in the network namespace of `pid` on a thread of its own, which ends with it: no
// thread of this process serves other work inside the container's namespace.
base::Result<void> InNetns(pid_t pid, const std::function<base::Result<void>()>& fn);

}  // namespace zelko::container
