#include "core/svc/table/table.h"

#include "base/file.h"
#include "core/svc/accounts/sessionmgr.h"
#include "core/svc/component_mgr/componentmgr.h"
#include "core/svc/crond/crond.h"
#include "core/svc/dbd/dbd.h"
#include "core/svc/devmgr/devmgr.h"
#include "core/svc/display/display.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/gitd/gitd.h"
#include "core/svc/httpd/httpd.h"
#include "core/svc/initd/initd.h"
#include "core/svc/morv/morv.h"
#include "core/svc/pkgmgr/pkgmgr.h"
#include "core/svc/procfs/procfs.h"
#include "core/svc/proxyd/proxysvc.h"
#include "core/svc/socketd/socketmgr.h"
#include "core/svc/sshd/sshd.h"
#include "core/svc/traced/tracer.h"
#include "core/svc/weatherd/weatherd.h"

namespace zelko::svc {

namespace {

std::string parentDir(std::string_view dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    const size_t slash = dir.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(dir.substr(0, slash));
}

// The arguments of the services that keep data under the state directory.
std::string morvDir(std::string_view stateDir) {
    return base::JoinPath(stateDir, "morv");
}
std::string gitDir(std::string_view stateDir) {
    return base::JoinPath(stateDir, "git");
}
std::string sqlDir(std::string_view stateDir) {
    return base::JoinPath(stateDir, "sql");
}

using envRef = const ServiceEnv&;
using argRef = std::string_view;
using enum Placement;

// A row whose object is the same in PID 1 and in a child.
#define SAME(expr)                                                           \
    [](envRef env, Caller* caller, argRef arg) -> std::unique_ptr<Service> { \
        (void)env, (void)caller, (void)arg;                                  \
        return expr;                                                         \
    }

// The registration order is the boot log's order.
constexpr ServiceRow kServices[] = {
    {"devmgr", SAME(NewDevMgr()), SAME(NewDevMgr()), nullptr, Child, true},
    {"fshost", SAME(NewFsHost()), SAME(NewFsHostIsolated(arg, caller)), nullptr, Pid1, false},
    {"netstack", SAME(NewNetStack(env.hostName, env.net)), SAME(NewNetStack(env.hostName, env.net)),
     nullptr, Child, true},
    {"display", SAME(NewDisplay()), nullptr, nullptr, Pid1, false},
    {"httpd", SAME(NewHTTPD(caller)), SAME(NewHTTPD(caller)), nullptr, Child, false},
    {"pkgmgr", SAME(NewPkgMgr(caller, arg)), SAME(NewPkgMgr(caller, arg)), parentDir, Child, false},
    {"procfs", SAME(NewProcFS(*env.kernel, env.rootProc)), nullptr, nullptr, Pid1, false},
    {"initd", SAME(NewInitD()), nullptr, nullptr, Pid1, false},
    {"crond", SAME(NewCronD()), SAME(NewCronD()), nullptr, Child, true},
    {"weatherd", SAME(NewWeatherD()), SAME(NewWeatherD()), nullptr, Child, true},
    {"containerd", SAME(NewContainerMgr(env.containers)), SAME(NewContainerMgr(env.containers)),
     nullptr, Child, true},
    {"socketd", SAME(NewSocketMgr()), SAME(NewSocketMgr()), nullptr, Child, true},
    {"traced", SAME(NewTracer()), SAME(NewTracer()), nullptr, Child, true},
    {"component_mgr", SAME(NewComponentMgr()), nullptr, nullptr, Pid1, false},
    {"proxyd", SAME(NewProxySvc()), SAME(NewProxySvc()), nullptr, Child, true},
    {"morv", SAME(NewMorv(arg)), SAME(NewMorv(arg)), morvDir, Child, false},
    {"gitd", SAME(NewGitd(arg)), SAME(NewGitd(arg)), gitDir, Child, false},
    {"dbd", SAME(NewDBD(arg)), SAME(NewDBD(arg)), sqlDir, Child, false},
    // Start-up applies the boot passwords itself, once it has restored the saved state.
    {"sessionmgr", SAME(NewSessionMgr(BootPasswords::Deferred)), nullptr, nullptr, Pid1Last, false},
    // Started after the others, with the state directory and the boot profile as its argument.
    {"sshd", nullptr, SAME(NewSSHDService(caller, arg)), nullptr, Own, false},
};

#undef SAME

}  // namespace

std::span<const ServiceRow> ServiceTable() {
    return kServices;
}

const ServiceRow* FindService(std::string_view name) {
    for (const ServiceRow& row : kServices)
        if (row.name == name) return &row;
    return nullptr;
}

bool Isolatable(const ServiceEnv& env, std::string_view name) {
    if (const ServiceRow* row = FindService(name)) return row->makeChild != nullptr;
    if (name == "compositor") return static_cast<bool>(env.compositor);
    return env.apps && env.apps(name, nullptr, "") != nullptr;
}

std::unique_ptr<Service> BuildChildService(const ServiceEnv& env, std::string_view name,
                                           Caller* caller, std::string_view arg) {
    if (const ServiceRow* row = FindService(name))
        return row->makeChild != nullptr ? row->makeChild(env, caller, arg) : nullptr;
    if (name == "compositor") return env.compositor ? env.compositor(caller, arg) : nullptr;
    return env.apps ? env.apps(name, caller, arg) : nullptr;
}

}  // namespace zelko::svc
