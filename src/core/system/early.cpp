// The early phase: the kernel's virtual file systems, input drivers, the command line in the
// environment, the console on descriptors 0-2 with a serial copy, time zone, host name,
// profile and state directory, device keys, the boot splash and the banner.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/file.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "base/termline.h"
#include "base/utf8.h"
#include "cli/commands/hooks.h"
#include "core/boot/boot.h"
#include "core/fwcfg/fwcfg.h"
#include "core/hwidentity/hwidentity.h"
#include "core/system/datapart.h"
#include "core/system/internal.h"
#include "core/system/system.h"
#include "desktop/desktopgui/session.h"
#include "graphics/framebuffer/framebuffer.h"
#include "graphics/splash/splash.h"
#include "graphics/style/style.h"
#include "platform/localtime/localtime.h"

namespace zelko::system::internal {

namespace {

std::vector<std::string> earlyMount() {
    std::vector<std::string> mounted;
    for (const earlyMountRow& r : earlyMountRows()) {
        (void)base::MkdirAll(r.target, 0755);  // the mount below reports what matters
        if (::mount(r.source, r.target, r.type, 0, nullptr) == 0 || errno == EBUSY) {
            mounted.emplace_back(r.target);
        }
    }
    return mounted;
}

base::Result<void> finitModule(const std::string& path) {
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return base::Error::FromErrno("finit_module " + path, errno);
    if (::syscall(SYS_finit_module, fd.get(), "", 0) != 0 && errno != EBUSY && errno != EEXIST) {
        return base::Error::FromErrno("finit_module " + path, errno);
    }
    return {};
}

void loadInputModules(base::Writer& out) {
    const std::string release = linuxRelease();
    if (release.empty()) return;
    const std::string dir = "/lib/modules/" + release + "/kernel/drivers/";
    static constexpr const char* kModules[] = {"hid/hid.ko", "usb/host/xhci-pci.ko",
                                               "hid/usbhid/usbhid.ko", "hid/hid-generic.ko",
                                               "input/mouse/psmouse.ko"};
    int loaded = 0;
    for (const char* m : kModules) {
        if (finitModule(dir + m).ok()) ++loaded;
    }
    if (loaded > 0)
        (void)out.Write(
            base::Sprintf("  input modules: loaded %d ko(s) for %s\n", loaded, release));
}

// The virtio disk and the data partition's file systems for the install disk, the virtio
// network card and the tap device of the user-space stack, dependencies first. Best effort:
// a module that is missing or built into the kernel is skipped silently, and the input count
// above stays as it is.
void loadDeviceModules() {
    const std::string release = linuxRelease();
    if (release.empty()) return;
    const std::string dir = "/lib/modules/" + release + "/kernel/";
    static constexpr const char* kModules[] = {
        "drivers/virtio/virtio_ring.ko", "drivers/virtio/virtio.ko",
        "drivers/virtio/virtio_pci_legacy_dev.ko", "drivers/virtio/virtio_pci_modern_dev.ko",
        "drivers/virtio/virtio_pci.ko", "drivers/block/virtio_blk.ko", "net/core/failover.ko",
        "drivers/net/net_failover.ko", "drivers/net/virtio_net.ko", "drivers/net/tun.ko",
        "lib/crc16.ko", "crypto/crc32c_generic.ko", "fs/mbcache.ko", "fs/jbd2/jbd2.ko",
        "fs/ext4/ext4.ko", "fs/fat/fat.ko", "fs/fat/vfat.ko",
        // the code pages a vfat mount asks for
        "fs/nls/nls_cp437.ko", "fs/nls/nls_ascii.ko", "fs/nls/nls_utf8.ko",
        // the firmware items a virtual machine is given settings through (splash, time zone,
        // product), read later in this phase
        "drivers/firmware/qemu_fw_cfg.ko"};
    for (const char* m : kModules) (void)finitModule(dir + m);
    // Further modules an image carries, named one per line (relative to kernel/, in load
    // order) in modules.load beside them; "#" starts a comment.
    if (auto list = base::ReadFile("/lib/modules/" + release + "/modules.load", 64 << 10);
        list.ok()) {
        std::string_view rest = *list;
        while (!rest.empty()) {
            const size_t end = std::min(rest.find('\n'), rest.size());
            const std::string_view line = base::strconv::TrimSpace(rest.substr(0, end));
            rest.remove_prefix(std::min(end + 1, rest.size()));
            if (line.empty() || line.front() == '#') continue;
            (void)finitModule(dir + std::string(line));
        }
    }
}

void applyKernelConfig() {
    auto cmdline = base::ReadFile("/proc/cmdline", 64 << 10);
    if (!cmdline.ok()) return;
    for (const auto& [name, value] : boot::ParseKernelCmdline(cmdline.value())) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

void bindInitConsole() {
    std::string dev = env("ZELKO_CONSOLE_DEV");
    if (dev.empty()) dev = "/dev/console";
    const int outFd = ::open(dev.c_str(), O_RDWR | O_NOCTTY);
    if (outFd < 0) return;
    int inFd = outFd;
    if (const std::string in = env("ZELKO_CONSOLE_IN"); !in.empty()) {
        const int fd = ::open(in.c_str(), O_RDWR | O_NOCTTY);
        if (fd >= 0) inFd = fd;
    }
    ::dup2(inFd, 0);
    ::dup2(outFd, 1);
    ::dup2(outFd, 2);
    if (inFd > 2) ::close(inFd);
    if (outFd > 2 && outFd != inFd) ::close(outFd);
}

void teeBootLogToSerial(bootState& st) {
    const int serial = ::open("/dev/ttyS0", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (serial < 0) return;
    // A console that already is the serial port (console=ttyS0) would print every line twice.
    struct stat con = {};
    struct stat ser = {};
    auto active = base::ReadFile("/sys/class/tty/console/active", 4096);
    const bool serialConsole = active.ok() &&
                               base::strconv::TrimSpace(active.value()).ends_with("ttyS0") &&
                               env("ZELKO_CONSOLE_DEV").empty();
    if (serialConsole || (::fstat(1, &con) == 0 && ::fstat(serial, &ser) == 0 &&
                          S_ISCHR(con.st_mode) && con.st_rdev == ser.st_rdev)) {
        ::close(serial);
        return;
    }
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        ::close(serial);
        return;
    }
    const int console = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (console < 0) {
        ::close(serial);
        ::close(p[0]);
        ::close(p[1]);
        return;
    }
    ::dup2(p[1], 1);
    ::dup2(p[1], 2);
    ::close(p[1]);
    const int rd = p[0];
    st.startTask("serial-copy", [rd, console, serial](base::CancelToken&) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(rd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            (void)!::write(console, buf, static_cast<size_t>(n));
            (void)!::write(serial, buf, static_cast<size_t>(n));
        }
        ::close(rd);
        ::close(console);
        ::close(serial);
    });
}

void applyHostTimezone(base::Writer& out) {
    if (env("TZ").empty()) {
        std::string tz = fwcfg::Read("opt/zelko.tz");
        if (tz.empty()) tz = std::string(localtime::kDefaultZone);
        ::setenv("TZ", tz.c_str(), 1);
    }
    localtime::Init();
    (void)out.Write(base::Sprintf("  timezone: %s\n", localtime::ZoneName()));
    if (env("ZELKO_PRODUCT").empty()) {
        if (std::string p = fwcfg::Read("opt/zelko.product"); !p.empty()) {
            ::setenv("ZELKO_PRODUCT", p.c_str(), 1);
        }
    }
}

// The boot splash when its switch is on: ZELKO_SPLASH, else the firmware item.
std::unique_ptr<splash::Splash> openSplash() {
    if (env("ZELKO_SPLASH").empty()) {
        if (std::string v = fwcfg::Read("opt/zelko.splash"); !v.empty()) {
            ::setenv("ZELKO_SPLASH", v.c_str(), 1);
        }
    }
    if (env("ZELKO_SPLASH") != "1") return nullptr;
    // Without a framebuffer the boot goes on in text only.
    auto sp = splash::Splash::Open();
    return sp.ok() ? std::move(sp.value()) : nullptr;
}

void setHostname() {
    const std::string name = InstallHostName();
    (void)::sethostname(name.data(), name.size());
}

}  // namespace

std::span<const earlyMountRow> earlyMountRows() {
    // The cgroup v2 hierarchy is where the container runtime puts its limits; without it
    // there they would never apply.
    static constexpr earlyMountRow kRows[] = {{"proc", "/proc", "proc"},
                                              {"sysfs", "/sys", "sysfs"},
                                              {"cgroup2", "/sys/fs/cgroup", "cgroup2"},
                                              {"devtmpfs", "/dev", "devtmpfs"},
                                              {"tmpfs", "/tmp", "tmpfs"}};
    return kRows;
}

std::string linuxRelease() {
    struct utsname u {};
    if (::uname(&u) != 0) return "";
    return std::string(u.release, ::strnlen(u.release, sizeof u.release));
}

void bootPhase(base::Writer& out, std::string_view text) {
    if (!isOSInit()) return;
    (void)out.Write("[zelko] " + std::string(text) + "\n");
}

std::string banner(const std::vector<std::string>& lines) {
    size_t w = 0;
    for (const auto& l : lines) w = std::max(w, style::VisibleLen(l));
    std::string rule;
    for (size_t i = 0; i < w + 4; ++i) rule += "─";
    std::string out = style::Muted("┌" + rule + "┐") + "\n";
    for (const auto& l : lines) {
        out += style::Muted("│") + "  " + l + std::string(w - style::VisibleLen(l), ' ') + "  " +
               style::Muted("│") + "\n";
    }
    out += style::Muted("└" + rule + "┘") + "\n";
    return out;
}

base::Result<void> consoleEcho::Write(std::string_view bytes) {
    // The kernel's form: "  [" stamp "] " subsystem padded to 12 code points " " message.
    constexpr std::string_view kLead = "  [";
    constexpr int kSubsysWidth = 12;
    if (!bytes.starts_with(kLead)) return out_.Write(bytes);
    const size_t close = bytes.find("] ", kLead.size());
    if (close == std::string_view::npos) return out_.Write(bytes);
    const std::string_view rest = bytes.substr(close + 2);
    // The padded subsystem ends at the first space from its twelfth code point on.
    size_t end = 0;
    for (int width = 0; end < rest.size() && (width < kSubsysWidth || rest[end] != ' '); ++width)
        end += static_cast<size_t>(std::max(1, base::utf8::DecodeRune(rest.substr(end)).size));
    if (end >= rest.size()) return out_.Write(bytes);
    const std::string_view padded = rest.substr(0, end);
    std::string_view subsys = padded;
    while (subsys.ends_with(' ')) subsys.remove_suffix(1);
    std::string line = "  " + style::Muted(bytes.substr(2, close - 1)) + " ";
    line += subsys == "init" ? style::Ok(padded) : style::Accent(padded);
    line += rest.substr(end);
    return out_.Write(line);
}

void QuietKernelConsole() {
    if (::access("/dev/fb0", F_OK) != 0) return;
    (void)base::WriteFile("/proc/sys/kernel/printk", "1 4 1 7\n", 0644);
}

std::unique_ptr<bootState> phaseEarly() {
    auto st = std::make_unique<bootState>();
    st->start = std::chrono::steady_clock::now();
    const bool init = isOSInit();
    if (init) st->mounted = earlyMount();
    if (init) loadInputModules(*st->out);
    // Before the host name task and Resolve, which both read the install disk.
    if (init) loadDeviceModules();
    applyKernelConfig();
    if (init) {
        bindInitConsole();
        teeBootLogToSerial(*st);
        st->print("[zelko] userspace starting… (firmware + Linux kernel done)\n");
    }
    applyHostTimezone(*st->out);
    // NOTE: naming the host is an init duty: a developer's machine keeps its own name.
    if (init) st->startTask("hostname", [](base::CancelToken&) { setHostname(); });
    // So is setting the clock (date -s).
    if (init) st->commandHooks.clock.ownsMachineClock = [] { return true; };

    // Only the init process touches the disks; anyone else resolves without a data partition.
    const boot::DataPartition data =
        init ? NewDataPartition(DataDisks{}, base::Stderr()) : boot::DataPartition{};
    boot::Resolved where = boot::Resolve(data, base::Stderr());
    st->profile = where.profile;
    st->stateDir = where.stateDir;
    st->commandHooks.identity = {static_cast<int>(where.profile), [] {
                                     const hwidentity::Identity id =
                                         hwidentity::Fingerprint(IdentitySources());
                                     return commands::MachineIdentity{id.MachineID, id.Label};
                                 }};
    if (!st->stateDir.empty()) {
        const std::string dir = st->stateDir;
        st->startTask("device-key", [dir](base::CancelToken&) {
            (void)hwidentity::EnsureDeviceKeypair(dir);  // made again at the next boot
        });
    }
    bootPhase(*st->out, "opening display…");
    st->sp = openSplash();

    std::vector<std::string> lines = {
        style::Bold("Zelko") + " " + style::Accent("▪") + " the OS for builders",
        "ZelkoKernel " + style::Muted("(" + std::string(kernel::kCodename) + ")") + "  " +
            style::Muted("·") + "  " + style::Muted("Talvenor"),
        style::Muted("one language top to bottom, no line of any other"),
    };
    if (st->profile == boot::ProfileInstalledDisk) {
        lines.push_back(style::Muted("RadEre · hardware appliance"));
    }
    st->print(banner(lines) + "\n");
    return st;
}

void phaseKernel(bootState& st) {
    bootPhase(*st.out, "ZelkoKernel boot…");
    kernel::BootResult b = kernel::Boot();
    st.k = std::move(b.kernel);
    st.rootProc = b.root;
    // Log lines that come while the console waits at a prompt go above the prompt and what is
    // being typed, which are shown again after them.
    st.echo = std::make_unique<consoleEcho>(
        st.out == &base::Stdout() ? base::termline::StdoutAbovePrompt() : *st.out);
    st.k->SetEchoWriter(st.echo.get());
    for (const char* line : {"Kernel object model ready", "Handle table initialized",
                             "IPC subsystem (Channel, Port) ready", "VMO subsystem ready",
                             "Syscall dispatch table loaded"}) {
        st.log("kernel", line);
    }
    if (std::string rel = linuxRelease(); !rel.empty()) {
        st.log("kernel", "KivLinux substrate: Linux " + rel);
    }
    if (!st.mounted.empty()) {
        std::string joined;
        for (const auto& m : st.mounted) joined += (joined.empty() ? "" : " ") + m;
        st.log("init", "Mounted virtual filesystems: " + joined);
        st.log("init", "RadEre: graphic layer ready (display + input)");
    }
}

void bootState::startTask(std::string name, base::Task::Body body) {
    auto task = base::Task::Start(name, std::move(body));
    if (!task.ok()) {
        if (k) log("init", name + ": " + task.error().Message());
        return;
    }
    base::MutexLock lock(tasksMu);
    tasks.push_back(std::move(task.value()));
}

void bootState::log(std::string_view subsys, std::string_view text) {
    if (k) k->Klog(subsys, text);
}

void bootState::mark(std::string_view phase, std::string_view detail) {
    if (sp) sp->Mark(phase, detail);
}

bool wireBootFB(bootState& st) {
    if (st.sp) {
        st.sp->Stop();
        if (std::unique_ptr<framebuffer::FB> fb = st.sp->Handoff()) {
            st.bootFB = std::move(fb);
            desktopgui::SetBootFB(st.bootFB);
            return true;
        }
    }
    return probeMachineDisplay().ok();
}

base::Error notAvailable(std::string_view what) {
    return base::Error::New(std::string(what) + ": not available", base::ErrorCode::Unavailable);
}

}  // namespace zelko::system::internal
