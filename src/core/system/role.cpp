#include <sys/reboot.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>

#include "base/proc.h"
#include "core/svc/service_mode.h"
#include "core/svc/table/table.h"
#include "core/system/internal.h"
#include "core/system/system.h"
#include "desktop/appiso/app.h"
#include "platform/container/runtime.h"

namespace zelko::system {

namespace {

// A child service process: the one service named, built from the table with this process's
// environment (no host or kernel of PID 1's).
int runService() {
    const svc::ServiceEnv env = internal::serviceEnv(nullptr, nullptr, 0);
    return svc::RunServiceMode(
        internal::env("ZELKO_SVC"), internal::env("ZELKO_SVC_SOCK"),
        [&env](std::string_view name, svc::Caller* caller, std::string_view arg) {
            return svc::BuildChildService(env, name, caller, arg);
        });
}

int runRole(Role role, int argc, char** argv) {
    switch (role) {
        case Role::ContainerInit:
            return container::RunContainerInit();
        case Role::ContainerEnter:
            return container::RunContainerEnter();
        case Role::Service:
            return runService();
        case Role::SSH:
            return RunSSH();
        case Role::Supervisor:
            return RunSupervisor(argc > 0 && argv[0] != nullptr ? argv[0] : "");
        case Role::Worker:
        case Role::Boot:
            return Run();
    }
    return 1;
}

}  // namespace

RoleEnv RoleEnv::Current() {
    return {internal::env("ZELKO_CONTAINER_INIT"),
            internal::env("ZELKO_CONTAINER_ENTER"),
            internal::env("ZELKO_SVC"),
            internal::env("ZELKO_SSH"),
            internal::env("ZELKO_ROLE"),
            internal::env("ZELKO_SUPERVISOR")};
}

Role SelectRole(const RoleEnv& e, pid_t pid) {
    if (e.containerInit == "1") return Role::ContainerInit;
    if (e.containerEnter == "1") return Role::ContainerEnter;
    if (!e.svc.empty()) return Role::Service;
    if (e.ssh == "1") return Role::SSH;
    if (e.role == "worker") return Role::Worker;
    if (pid == 1 && e.supervisor == "1") return Role::Supervisor;
    return Role::Boot;
}

bool IsOSInitFor(const RoleEnv& e, pid_t pid) {
    if (!e.svc.empty() || e.ssh == "1") return false;
    if (!e.role.empty()) return e.role == "worker";
    return pid == 1;
}

bool isOSInit() {
    return IsOSInitFor(RoleEnv::Current(), ::getpid());
}

int RunSupervisor(std::string_view self) {
    if (self.empty()) return Run();
    base::SpawnOptions opts;
    opts.path = std::string(self);
    opts.env = {"ZELKO_ROLE=worker"};
    opts.inherit_env = base::InheritEnv::Yes;
    opts.fds = {{0, 0}, {1, 1}, {2, 2}};
    // Orphans re-parented to process 1 are reaped here; the worker's own status is not
    // taken from its Child handle.
    auto reaper = base::StartReaper();
    auto child = base::Spawn(opts);
    if (!child.ok()) return Run();
    (void)child.value().Wait();  // how the worker ended does not matter
    return 0;
}

int Main(int argc, char** argv) {
    // A closed pipe or socket is an error to report where it is written, not a way to die.
    std::signal(SIGPIPE, SIG_IGN);
    // Every process of the program can run an isolated application or launch one.
    appiso::InstallHooks();
    const Role role = SelectRole(RoleEnv::Current(), ::getpid());
    int status = 1;
    try {
        status = runRole(role, argc, argv);
    } catch (const std::bad_alloc&) {
        (void)base::Stderr().Write("tarmun: out of memory\n");
    } catch (const std::exception& e) {
        (void)base::Stderr().Write(std::string("tarmun: ") + e.what() + "\n");
    } catch (...) {
        (void)base::Stderr().Write("tarmun: internal error\n");
    }
    // The kernel panics when process 1 ends: whatever brought us here, power off instead.
    if (::getpid() == 1) internal::parkInit();
    return status;
}

namespace internal {

void parkInit() {
    ::sync();
    ::reboot(RB_POWER_OFF);
    (void)base::Stderr().Write("tarmun: power-off refused; idling\n");
    for (;;) ::pause();
}

}  // namespace internal

}  // namespace zelko::system
