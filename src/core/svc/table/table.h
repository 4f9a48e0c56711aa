#pragma once

// The service table: every service of the system by name, how it is built in PID 1 and in a
// child process of its own, the argument start-up gives it, where it runs and whether lazy
// isolation moves it later. Start-up builds its services from it, a child process builds the
// one it serves from it, and the host asks it which names may move into a child. A new
// service is one row here beside its package.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/kernel/kernel.h"
#include "core/svc/containerd/containerd.h"
#include "core/svc/netstack/netstack.h"
#include "core/svc/proto.h"

namespace zelko::svc {

class SvcHost;

// Where a service of the table runs.
enum class Placement {
    // A child process of its own, unless fast boot is on or it cannot be built in a child; in
    // PID 1 when its child fails to start.
    Child,
    Pid1,      // always in PID 1, registered in table order
    Pid1Last,  // always in PID 1, registered once every child has started or failed
    // A child that start-up starts on a path of its own, after the others (the SSH server);
    // never among the services built at start.
    Own,
};

// What the services of one process are built with: made once by start-up, or by a child
// process's entry, and passed down to every row's builder. Empty members are not used.
struct ServiceEnv {
    using CompositorBuilder = std::function<std::unique_ptr<Service>(Caller*, std::string_view)>;
    // Gives null for a name that is not an application's.
    using AppBuilder =
        std::function<std::unique_ptr<Service>(std::string_view name, Caller*, std::string_view)>;

    // PID 1's host, kernel and own process; null and 0 in a child process.
    SvcHost* host = nullptr;
    kernel::Kernel* kernel = nullptr;
    kernel::Handle rootProc = 0;
    // netstack's reach beyond the host's tables, and how it names the machine (empty: only its
    // own record changes, as in every process but the init).
    NetTools net;
    HostNameSetter hostName;
    // containerd's runtime; empty hooks answer from the manager's own tables.
    ContainerHooks containers;
    CompositorBuilder compositor;
    AppBuilder apps;
};

// One row of the table.
struct ServiceRow {
    using Builder = std::unique_ptr<Service> (*)(const ServiceEnv& env, Caller* caller,
                                                 std::string_view arg);
    std::string_view name;
    // The object start-up registers in PID 1, `caller` being the host; null for a row that
    // start-up does not build with the others.
    Builder make;
    // The object a child process serves, `caller` reaching PID 1's router (null in tests);
    // null for a service that cannot run in a child.
    Builder makeChild;
    // The argument start-up gives it in PID 1 and in a child, from the state directory; null:
    // none.
    std::string (*arg)(std::string_view stateDir);
    Placement where;
    bool lazy;
};

// Every row, in registration order (the boot log's order).
std::span<const ServiceRow> ServiceTable();
// The row of `name` (matched exactly); null when there is none.
const ServiceRow* FindService(std::string_view name);

// Whether `name` may move into a child process of its own: a row with a child builder, the
// compositor once `env` has its builder, or an application `env`'s builder knows.
bool Isolatable(const ServiceEnv& env, std::string_view name);

// A fresh object of `name` for a child process; null when the name cannot be built there.
// Names outside the table go to `env`'s application builder; "compositor" only to its own.
std::unique_ptr<Service> BuildChildService(const ServiceEnv& env, std::string_view name,
                                           Caller* caller, std::string_view arg);

}  // namespace zelko::svc
