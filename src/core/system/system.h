#pragma once
// Start-up of the one executable: the role a process plays, the boot sequence that PID 1
// (or its worker) runs through its phases into the boot menu, the SSH login process, and the
// ways the system ends (shutdown and reboot).
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"

namespace zelko::svc {
class FsHost;
class SessionMgr;
class SvcHost;
}  // namespace zelko::svc

namespace zelko::system {

// What a process is started as; chosen once at entry, never changed.
enum class Role {
    ContainerInit,
    ContainerEnter,
    Service,     // one service child on ZELKO_SVC_SOCK
    SSH,         // one SSH login session
    Worker,      // the boot sequence under a supervising process 1
    Supervisor,  // process 1 that re-runs the program as its worker
    Boot,        // the boot sequence in this process
};

// The variables role selection reads; each "" when unset.
struct RoleEnv {
    std::string containerInit;   // ZELKO_CONTAINER_INIT
    std::string containerEnter;  // ZELKO_CONTAINER_ENTER
    std::string svc;             // ZELKO_SVC
    std::string ssh;             // ZELKO_SSH
    std::string role;            // ZELKO_ROLE
    std::string supervisor;      // ZELKO_SUPERVISOR
    static RoleEnv Current();
};

// The role for these variables in process `pid`; switches count only for the exact "1".
Role SelectRole(const RoleEnv& env, pid_t pid);

// Whether a process with these variables carries the init duties (mounts, modules, console
// binding, serial copy, phase lines, power-off).
bool IsOSInitFor(const RoleEnv& env, pid_t pid);
// The same for this process.
bool isOSInit();

// The program's entry: selects the role, runs it and gives the exit status. In process 1 it
// never returns: when the role's function ends there, the machine is powered off.
int Main(int argc, char** argv);

// The boot sequence; returns 0 when the boot menu loop ends.
int Run();
// Supervisor mode of process 1: runs `self` as "ZELKO_ROLE=worker" and waits for it; boots
// in this process when `self` is empty or cannot be started. Returns 0.
int RunSupervisor(std::string_view self);
// One SSH login session: 0 after an interactive session, the command's status after a
// one-command session.
int RunSSH();

// Saves the file tree and the users, stops the child services, prints the halt line and
// powers off. Returns only in process 1 when the kernel refused to power off, after printing
// why, so that the caller can go on serving instead of ending process 1.
void SystemShutdown(std::string_view stateDir, svc::FsHost* fsHost, svc::SessionMgr* sessMgr,
                    svc::SvcHost* host);
// As SystemShutdown, restarting the machine.
void SystemReboot(std::string_view stateDir, svc::FsHost* fsHost, svc::SessionMgr* sessMgr,
                  svc::SvcHost* host);
// Syncs; in the init process releases the disks and powers off. Any other process exits
// with status 0. Returns only in process 1 when the power-off call failed.
void HaltSystem();
void RebootSystem();

// The disk mount targets of a mount table ("/proc/self/mounts" text) to release at
// shutdown, newest first: sources under "/dev/", the root left out, octal escapes decoded.
std::vector<std::string> diskMountTargets(std::string_view mountTable);

}  // namespace zelko::system
