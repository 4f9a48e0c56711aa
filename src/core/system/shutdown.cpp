// Shutdown and reboot: save, stop the services, release the disks, then power off or
// restart. Only the init process touches the machine; process 1 never ends.
#include <signal.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/file.h"
#include "base/fmt.h"
#include "core/svc/fshost/state.h"
#include "core/svc/svchost/client.h"
#include "core/system/internal.h"
#include "core/system/system.h"
#include "net/wifiblue/ui/wifi.h"

namespace zelko::system {

namespace {

// How long child services get to end on their own before they are killed.
constexpr std::chrono::seconds kStopGrace{3};

// Undoes the octal escapes the kernel writes in its mount table for space, tab, newline and
// backslash, so "/mnt/my\040disk" becomes "/mnt/my disk". The text is read once, so "\134040"
// gives a literal "\040" and not a space. Other escapes are copied unchanged.
std::string decodeMountEscapes(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Three characters must follow the backslash; a shorter tail is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string_view code = s.substr(i + 1, 3);
            const char* decoded = code == "040"   ? " "
                                  : code == "011" ? "\t"
                                  : code == "012" ? "\n"
                                  : code == "134" ? "\\"
                                                  : nullptr;
            if (decoded != nullptr) {
                out += decoded;
                // Skips the three digits; the loop's own step then passes the backslash.
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// If the mount table cannot be read, nothing is unmounted, and the sync machineDown made earlier
// has to do.
void releaseDisks() {
    auto table = base::ReadFile("/proc/self/mounts", 4 << 20);
    if (!table.ok()) return;
    for (const std::string& target : diskMountTargets(table.value())) {
        // A mount that is still in use refuses to go, so it is made read-only instead, which keeps
        // further writes off the disk.
        if (::umount(target.c_str()) != 0) {
            (void)::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
        }
    }
    ::sync();
}

// Outside init this only syncs and ends the calling process. In init a successful reboot call does
// not return; after a failed one, process 1 returns to its caller and any other process exits.
void machineDown(int cmd, std::string_view what) {
    ::sync();
    if (isOSInit()) {
        wifi::DisconnectAll(wifi::RealPlatform());
        releaseDisks();
        ::reboot(cmd);
        // Saved at once, because later calls may change errno before the message is built.
        const int err = errno;
        if (::getpid() == 1) {
            // Ending process 1 would panic the kernel: report and let the caller go on.
            (void)base::Stdout().Write(
                base::Sprintf("  %s failed: %s\n", what, std::strerror(err)));
            return;
        }
    }
    // Ends the process without running destructors or exit handlers.
    std::_Exit(0);
}

}  // namespace

// Picks the mount points backed by /dev/ devices, leaves out the root, and returns them in reverse
// order of the table. If /zelko-data is listed before /zelko-data/usb, the inner one comes first,
// as it must be unmounted before the outer one can be.
std::vector<std::string> diskMountTargets(std::string_view mountTable) {
    std::vector<std::string> targets;
    size_t pos = 0;
    while (pos < mountTable.size()) {
        size_t end = mountTable.find('\n', pos);
        if (end == std::string_view::npos) end = mountTable.size();
        std::string_view line = mountTable.substr(pos, end - pos);
        // On a last line without a newline this goes one past the end, which stops the loop.
        pos = end + 1;
        std::vector<std::string_view> fields;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            const size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
            if (i > start) fields.push_back(line.substr(start, i - start));
        }
        // The first field is the device and the second the mount point. A line such as "proc /proc
        // proc" fails the device test.
        if (fields.size() < 2 || !fields[0].starts_with("/dev/") || fields[1] == "/") continue;
        targets.push_back(decodeMountEscapes(fields[1]));
    }
    return {targets.rbegin(), targets.rend()};
}

void HaltSystem() {
    machineDown(RB_POWER_OFF, "power-off");
}

void RebootSystem() {
    machineDown(RB_AUTOBOOT, "reboot");
}

void SystemShutdown(std::string_view stateDir, svc::FsHost* fsHost, svc::SessionMgr* sessMgr,
                    svc::SvcHost* host) {
    internal::shutdownSequence(stateDir, fsHost, sessMgr, host, internal::Power::Off,
                               base::Stdout(), internal::powerDown);
}

void SystemReboot(std::string_view stateDir, svc::FsHost* fsHost, svc::SessionMgr* sessMgr,
                  svc::SvcHost* host) {
    internal::shutdownSequence(stateDir, fsHost, sessMgr, host, internal::Power::Restart,
                               base::Stdout(), internal::powerDown);
}

namespace internal {

void powerDown(Power p) {
    if (p == Power::Off) {
        HaltSystem();
    } else {
        RebootSystem();
    }
}

// Asks all child services to end before waiting for any, so they shut down side by side.
// In-process services get no signal here.
void stopServices(svc::SvcHost& host, std::chrono::milliseconds grace) {
    std::vector<std::string> remote;
    for (const std::string& name : host.ListServices()) {
        if (!host.IsRemote(name)) continue;
        // Marked first, so that its supervisor does not start it again when it ends.
        (void)svc::SvcHostClient(host).MarkStopping(name);
        // Only a real child may be signalled: kill with 0 or -1 would reach a whole group or
        // nearly every process, and 1 is init.
        if (const pid_t pid = host.RemotePID(name); pid > 1) ::kill(pid, SIGTERM);
        remote.push_back(name);
    }
    // One deadline covers all children together. With a grace of 3 seconds, if the first takes 2,
    // the second has 1 left.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (const std::string& name : remote) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        (void)host.WaitRemote(name, left);
    }
    host.Shutdown();  // kills whatever is still running
}

// The state is saved while the services still run, and only then are they stopped and the power
// function called. A failed save prints a warning but does not hold up the shutdown. This function
// can return, since the power step comes back when process 1 is refused.
void shutdownSequence(std::string_view stateDir, svc::FsHost* fsHost, svc::SessionMgr* sessMgr,
                      svc::SvcHost* host, Power p, base::Writer& out, const PowerFn& power) {
    if (fsHost != nullptr && sessMgr != nullptr) {
        if (auto saved = svc::SaveState(stateDir, *fsHost, *sessMgr); !saved.ok()) {
            (void)out.Write("  Warning: save state: " + saved.error().Message() + "\n");
        }
    } else {
        (void)out.Write("  Warning: save state: no file host\n");
    }
    if (host != nullptr) stopServices(*host, kStopGrace);
    (void)out.Write(p == Power::Off ? "  State saved. System halted.\n"
                                    : "  State saved. Rebooting…\n");
    power(p);
}

}  // namespace internal

}  // namespace zelko::system
