/*
 * Produces the texts and listings of a synthetic /proc and /sys from three sources: files of the
 * host, fixed tables, and the kernel's process list. Messages enter through Handle, direct callers
 * through ReadFile, ReadDir and Stat, and both ways end in Resolve for a text or ListDir for
 * names. An empty optional means "not here" throughout, and only the outermost methods turn it
 * into an error. Host data, where it is consulted, replaces the built-in answer and is never
 * merged with it. Boot times taken at construction drive the computed counters, and the remaining
 * filesystem methods all return one shared read-only error.
 */
#include "core/svc/procfs/procfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <new>
#include <thread>
#include <utility>

#include "base/file.h"
#include "base/fmt.h"
#include "base/proc.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "core/buildinfo/buildinfo.h"
#include "core/kernel/call_numbers.h"
#include "core/kernel/kernel.h"
#include "core/svc/fshost/paths.h"
#include "core/svc/procfs/ops.h"

namespace zelko::svc {

namespace {

using base::Error;
using base::ErrorCode;
using base::Result;
using base::Sprintf;
using namespace std::string_view_literals;

// The kernel model's codename, in lower case as the version line shows it.
std::string versionCodename() {
    return base::strings::ToLowerASCII(kernel::kCodename);
}
// Bound on one host file: the host's texts are small, and a runaway file must not fill PID 1.
constexpr size_t kHostReadLimit = size_t{4} << 20;

struct mountEntry {
    std::string_view Device, Mount, FSType, Opts;
};
// Feeds the text of /proc/mounts alone; mountsStr prints the four columns in this order and adds
// "0 0" to each.
constexpr mountEntry kMounts[] = {
    {"rootfs", "/", "pellarfs", "rw"},          {"devfs", "/dev", "devfs", "rw"},
    {"procfs", "/proc", "procfs", "ro"},        {"sysfs", "/sys", "sysfs", "ro"},
    {"tmpfs", "/tmp", "tmpfs", "rw,size=256M"}, {"shm", "/dev/shm", "tmpfs", "rw,size=64M"},
};

// UsedBy is printed as it stands, so a module without a user carries "-". Loaded selects "Live" or
// "Unloaded" in /proc/modules and is printed as a truth value under /sys/module.
struct moduleEntry {
    std::string_view Name;
    int64_t Size;
    std::string_view UsedBy;
    bool Loaded;
};
// One row shows up in three places: a line of /proc/modules, the text of /sys/module/<name>, and a
// name in the built-in listing of /sys/module.
constexpr moduleEntry kModules[] = {
    {"virtio_blk", 32768, "fshost", true},
    {"virtio_net", 40960, "netstack", true},
    {"virtio_gpu", 65536, "display", true},
    {"xhci_hcd", 28672, "usb-core", true},
    {"hda_intel", 45056, "audio-mixer", true},
    {"i2c_core", 16384, "sensors", true},
    {"nvme", 53248, "-", false},
    {"btusb", 20480, "-", false},
    {"thunderbolt", 36864, "-", false},
};

struct irqEntry {
    int Number;
    int64_t Count;
    std::string_view Desc;
};
// The counts are constants, so successive reads of the built-in /proc/interrupts are identical.
constexpr irqEntry kInterrupts[] = {
    {0, 142857, "IO-APIC  0-edge      timer"},   {1, 3421, "IO-APIC  1-edge      i8042"},
    {8, 1, "IO-APIC  8-edge      rtc0"},         {9, 0, "IO-APIC  9-fasteoi   acpi"},
    {10, 28934, "IO-APIC  10-fasteoi  virtio0"}, {11, 85621, "IO-APIC  11-fasteoi  virtio1"},
    {12, 1523, "IO-APIC  12-edge     i8042"},    {14, 0, "IO-APIC  14-edge     ata_piix"},
    {15, 0, "IO-APIC  15-edge     ata_piix"},
};

// A type without "nodev" keeps the leading tab, which holds the column where Linux marks types
// that need no block device.
constexpr std::string_view kFilesystems =
    "nodev\tsysfs\nnodev\tprocfs\nnodev\ttmpfs\nnodev\tdevfs\n\tpellarfs\n\text4\n\tvfat\n";
constexpr std::string_view kPartitions =
    "major minor  #blocks  name\n 254        0   20971520 vda\n 254        1   20971503 vda1\n";
constexpr std::string_view kDiskstats =
    " 254       0 vda 1842 120 32768 480 923 60 16384 240 0 720 720\n";
constexpr std::string_view kNetTCP =
    "  sl  local_address rem_address   st tx_queue rx_queue\n"
    "   0: 0100007F:2382 00000000:0000 0A 00000000:00000000\n";
constexpr std::string_view kNetUDP =
    "  sl  local_address rem_address   st tx_queue rx_queue\n"
    "   0: 00000000:0035 00000000:0000 07 00000000:00000000\n";
constexpr std::string_view kNetARP =
    "IP address       HW type     Flags       HW address            Mask     Device\n"
    "10.0.2.2         0x1         0x2         52:54:00:12:34:56     *        eth0\n";
constexpr std::string_view kNetRoute =
    "Iface\tDestination\tGateway \tFlags\tMetric\tMask\n"
    "eth0\t00000000\t0200000A\t0003\t0\t00000000\n"
    "eth0\t0000000A\t00000000\t0001\t0\t00FFFFFF\n";
constexpr std::string_view kSelfStatus =
    "Name:\tshell\nState:\tR (running)\nPid:\t1\nUid:\t0\troot\nVmSize:\t4096 kB\nVmRSS:\t2048 "
    "kB\nThreads:\t1\n";
// The sv suffix keeps the embedded NUL bytes, which separate the arguments as in Linux. This view
// has 20 bytes; built from a plain character pointer it would end after "shell", at 5.
constexpr std::string_view kSelfCmdline = "shell\0--interactive\0"sv;
constexpr std::string_view kSelfEnviron = "HOME=/root\0PATH=/usr/bin:/bin\0SHELL=/bin/shell\0"sv;
constexpr std::string_view kPidEnviron = "HOME=/root\0PATH=/usr/bin\0"sv;
constexpr std::string_view kPidFd = "0 -> /dev/stdin\n1 -> /dev/stdout\n2 -> /dev/stderr\n";

constexpr std::string_view kConfig =
    "CONFIG_QORVAN=y\nCONFIG_MICROKERNEL=y\nCONFIG_SMP=y\nCONFIG_PREEMPT=y\nCONFIG_HZ=1000\n"
    "CONFIG_MODULES=y\nCONFIG_VIRTIO=y\nCONFIG_VIRTIO_PCI=y\nCONFIG_VIRTIO_BLK=y\n"
    "CONFIG_VIRTIO_NET=y\nCONFIG_VIRTIO_GPU=y\nCONFIG_EXT4_FS=y\nCONFIG_TMPFS=y\n"
    "CONFIG_PROCFS=y\nCONFIG_SYSFS=y\nCONFIG_DEVFS=y\nCONFIG_NET=y\nCONFIG_INET=y\n"
    "CONFIG_USB=y\nCONFIG_USB_XHCI_HCD=y\nCONFIG_SOUND=y\nCONFIG_SND_HDA_INTEL=y\n"
    "CONFIG_INPUT=y\nCONFIG_VT=y\nCONFIG_PRINTK=y\nCONFIG_KALLSYMS=y\nCONFIG_DEBUG_INFO=y\n";

constexpr std::string_view kIoports =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0000-001f : dma1\n"
    "  0020-0021 : pic1\n"
    "  0040-0043 : timer0\n"
    "  0060-0060 : keyboard\n"
    "  0064-0064 : keyboard\n"
    "  0070-0071 : rtc0\n"
    "  0080-008f : dma page reg\n"
    "  00a0-00a1 : pic2\n"
    "  00c0-00df : dma2\n"
    "  00f0-00ff : fpu\n"
    "  0170-0177 : ata_piix\n"
    "  01f0-01f7 : ata_piix\n"
    "  0376-0376 : ata_piix\n"
    "  03f6-03f6 : ata_piix\n"
    "  0cf8-0cff : PCI conf1\n";

// Serves both /proc/self/maps and the maps of every listed process.
constexpr std::string_view kMaps =
    "00400000-00420000 r-xp 00000000 fd:01 1234   /bin/shell\n"
    "00620000-00621000 r--p 00020000 fd:01 1234   /bin/shell\n"
    "00621000-00622000 rw-p 00021000 fd:01 1234   /bin/shell\n"
    "01e00000-01e40000 rw-p 00000000 00:00 0      [heap]\n"
    "7f0000000000-7f0000200000 rw-p 00000000 00:00 0\n"
    "7ffff7dd5000-7ffff7dfc000 r-xp 00000000 fd:01 5678   /lib/libc.so.6\n"
    "7ffffffde000-7ffffffff000 rw-p 00000000 00:00 0      [stack]\n";

constexpr std::string_view kNetDev =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n"
    "    lo: 1284832   12848    0    0    0     0          0         0  1284832   12848    0 "
    "   0    0     0       0          0\n"
    "  eth0: 8425613   14823    0    0    0     0          0         0  1248395    8921    0 "
    "   0    0     0       0          0\n";

// The one answer for every path that starts with /sys/devices/pci, whichever device it names.
constexpr std::string_view kPCI = "vendor=0x8086\ndevice=0x1237\nclass=0x060000\nirq=0\n";
constexpr std::string_view kNetIface =
    "speed: 1000\nduplex: full\noperstate: up\nmtu: 1500\naddress: 52:54:00:ab:cd:ef\n";

// The /sys files with a fixed text; /sys/kernel/version is computed.
struct fixedFile {
    std::string_view path, text;
};
// Fallbacks, compared by whole path after the host's own /sys file has been tried.
constexpr fixedFile kSysFiles[] = {
    {"/sys/power/state", "freeze mem disk\n"},
    {"/sys/power/mem_sleep", "[s2idle] deep\n"},
    {"/sys/power/wakeup_count", "42\n"},
    {"/sys/kernel/ostype", "Zelko\n"},
    {"/sys/kernel/hostname", "zelko\n"},
    {"/sys/kernel/osrelease", "2.0.0-pellar\n"},
    {"/sys/kernel/boot_id", "a1b2c3d4-e5f6-7890-abcd-ef1234567890\n"},
    {"/sys/block/vda/size", "41943040\n"},
    {"/sys/block/vda/stat",
     "    1842      120    32768      480      923       60    16384      240        0      720 "
     "     720\n"},
};

// The fixed directories; /proc adds the process koids and /sys/module the module names.
struct fixedDir {
    // With hostFirst set, a non-empty host directory supplies the whole listing, and `names`
    // serves only when there is none.
    std::string_view path;
    bool hostFirst;
    std::vector<std::string_view> names;
};
const std::vector<fixedDir>& fixedDirs() {
    // Built on first use, since the rows own vectors, and then shared; the language makes this
    // initialisation run once even with concurrent callers.
    static const std::vector<fixedDir> dirs = {
        {"/proc",
         false,
         {"cpuinfo", "meminfo", "version", "uptime", "loadavg", "stat", "mounts", "filesystems",
          "modules", "interrupts", "ioports", "cmdline", "config", "partitions", "diskstats", "net",
          "self"}},
        {"/proc/net", false, {"tcp", "udp", "unix", "arp", "route", "dev", "if_inet6"}},
        {"/proc/self", false, {"status", "cmdline", "cwd", "environ", "fd", "maps"}},
        {"/sys",
         true,
         {"block", "bus", "class", "devices", "firmware", "fs", "kernel", "module", "power"}},
        {"/sys/bus", true, {"pci", "usb", "i2c", "platform"}},
        {"/sys/class", true, {"block", "input", "net", "tty", "sound", "graphics", "usb"}},
        {"/sys/block", true, {"vda", "vdb"}},
        {"/sys/devices", true, {"pci0000:00", "platform", "virtual", "cpu"}},
        {"/sys/module", true, {}},
        {"/sys/kernel", false, {"hostname", "osrelease", "ostype", "version", "boot_id"}},
        {"/sys/power", false, {"state", "wakeup_count", "pm_async", "mem_sleep"}},
    };
    return dirs;
}

// Must agree with the cases in procPid: a name listed here that has no text there would be shown
// as a directory by ReadDir.
constexpr std::string_view kPidFiles[] = {"status", "cmdline", "fd",     "maps",
                                          "stat",   "io",      "environ"};

// A single error object behind every refusal, so callers get the same text and the same
// PermissionDenied code from each method.
const Error& readOnly() {
    static const Error err = Error::New("read-only file system", ErrorCode::PermissionDenied);
    return err;
}

// The format must hold exactly one %s, which takes the path. The code is NotFound whatever the
// wording.
Error pathError(std::string_view format, std::string_view path) {
    return Error::New(Sprintf(format, path), ErrorCode::NotFound);
}

// substr shortens itself to what `s` has, so a string shorter than the prefix simply compares
// unequal. This is a text match, not a path match: "/process" has the prefix "/proc".
bool hasPrefix(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The test for emptiness is needed because all_of is true for an empty range. Signs and blanks are
// refused as well.
bool isNumeric(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps empty pieces and returns at least one element: "" gives {""}, and "12//fd" gives {"12",
// "", "fd"}. resolveProc relies on this when it reads the first element unchecked.
std::vector<std::string> splitPath(std::string_view s) {
    std::vector<std::string> out;
    for (;;) {
        size_t slash = s.find('/');
        out.emplace_back(s.substr(0, slash));
        if (slash == std::string_view::npos) return out;
        s.remove_prefix(slash + 1);
    }
}

// The whole file, or nothing when it cannot be read or is empty.
std::optional<std::string> readNonEmpty(const std::string& path) {
    auto r = base::ReadFile(path, kHostReadLimit);
    // An empty file counts as unavailable, so the caller goes on to its built-in text and does not
    // serve a blank.
    if (!r.ok() || r.value().empty()) return std::nullopt;
    return std::move(r).release_value();
}

// Decided when the program is built, not probed on the running machine.
std::string_view archName() {
#if defined(__x86_64__)
    return "amd64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

// The fallback when the host's cpuinfo cannot be read: one block per usable CPU, each closed by
// the blank line that separates processors, with "unknown" for what was not measured.
std::string cpuinfo() {
    int n = base::UsableCPUs();
    std::string out;
    for (int i = 0; i < n; i++) {
        out += Sprintf("processor\t: %d\n", i);
        out += Sprintf("model name\t: unknown (%s, no host /proc/cpuinfo)\n", archName());
        out += Sprintf("cpu cores\t: %d\n", n);
        out += "vendor_id\t: unknown\ncpu MHz\t\t: unknown\nflags\t\t: unknown\n\n";
    }
    return out;
}

std::string meminfo() {
    // The heap bytes in use; mallinfo2 is part of static glibc, unlike anything that needs
    // a loaded allocator library.
    uint64_t a = ::mallinfo2().uordblks;
    std::string out;
    // The machine's totals are not known in this fallback, so they are printed as 0 in the usual
    // column width.
    out += "MemTotal:       " + Sprintf("%8d", 0) + " kB\n";
    out += "MemFree:        " + Sprintf("%8d", 0) + " kB\n";
    out += "MemAvailable:   " + Sprintf("%8d", 0) + " kB\n";
    out += "Buffers:        " + Sprintf("%8d", 0) + " kB\n";
    out += "Cached:         " + Sprintf("%8d", 0) + " kB\n";
    out += "SwapCached:            0 kB\n";
    // Turns the heap's bytes into kB figures: the whole heap is AnonPages, half of it each Active
    // and Inactive, a quarter Mapped. With 8 MiB in use (8388608 bytes) that gives 8192, 4096,
    // 4096 and 2048.
    out += "Active:         " + Sprintf("%8d", a / 2048) + " kB\n";
    out += "Inactive:       " + Sprintf("%8d", a / 2048) + " kB\n";
    out +=
        "SwapTotal:             0 kB\n"
        "SwapFree:              0 kB\n"
        "Dirty:                 0 kB\n"
        "Writeback:             0 kB\n";
    out += "AnonPages:      " + Sprintf("%8d", a / 1024) + " kB\n";
    out += "Mapped:         " + Sprintf("%8d", a / 4096) + " kB\n";
    out +=
        "Shmem:             65536 kB\n"
        "KReclaimable:      32768 kB\n"
        "Slab:              49152 kB\n"
        "SReclaimable:      32768 kB\n"
        "SUnreclaim:        16384 kB\n"
        "KernelStack:        4096 kB\n"
        "PageTables:         2048 kB\n"
        "HardwareCorrupted:     0 kB\n"
        "HugePages_Total:       0\n"
        "HugePages_Free:        0\n"
        "Hugepagesize:       2048 kB\n";
    return out;
}

std::string mountsStr() {
    std::string out;
    for (const auto& m : kMounts)
        out += Sprintf("%s %s %s %s 0 0\n", m.Device, m.Mount, m.FSType, m.Opts);
    return out;
}

std::string modulesStr() {
    std::string out;
    // Name, size, user and state come from the table; the use count 0 and the address are the same
    // on every line.
    for (const auto& m : kModules)
        out += Sprintf("%-20s %6d  0 %s, %s 0xffffffffa0000000\n", m.Name, m.Size, m.UsedBy,
                       m.Loaded ? "Live" : "Unloaded");
    return out;
}

std::string interrupts() {
    std::string out = "           CPU0\n";
    for (const auto& irq : kInterrupts)
        out += Sprintf("%3d: %10d   %s\n", irq.Number, irq.Count, irq.Desc);
    out +=
        "NMI:          0   Non-maskable interrupts\n"
        "LOC:     142857   Local timer interrupts\n"
        "ERR:          0\n"
        "MIS:          0\n";
    return out;
}

// The whole remainder of the path must equal a module's name, so an empty name or one with a
// further "/part" gives nothing.
std::optional<std::string> moduleText(std::string_view name) {
    for (const auto& m : kModules)
        if (m.Name == name)
            return Sprintf("name: %s\nsize: %d\nused_by: %s\nloaded: %v\n", m.Name, m.Size,
                           m.UsedBy, m.Loaded);
    return std::nullopt;
}

}  // namespace

// The two boot times are read through host_, so host_ has to be initialised before them, and
// members are initialised in the order of their declaration. The wall clock dates the boot, while
// the monotonic one measures time since then, so setting the system clock does not shift the
// uptime.
ProcFS::ProcFS(kernel::Kernel& k, kernel::Handle proc, ProcFSHost host)
    : k_(k),
      proc_(proc),
      host_(std::move(host)),
      bootWall_(host_.wallNow()),
      bootMono_(host_.monoNow()) {}

std::unique_ptr<ProcFS> NewProcFS(kernel::Kernel& k, kernel::Handle proc) {
    return NewProcFS(k, proc, ProcFSHost{});
}

std::unique_ptr<ProcFS> NewProcFS(kernel::Kernel& k, kernel::Handle proc, ProcFSHost host) {
    return std::unique_ptr<ProcFS>(new ProcFS(k, proc, std::move(host)));
}

double ProcFS::elapsedSeconds() const {
    double s = std::chrono::duration<double>(host_.monoNow() - bootMono_).count();
    // A clock that reads earlier than at boot yields 0, which keeps the counters derived from it
    // from going negative.
    return s < 0 ? 0 : s;
}

// Asks the kernel afresh on each call. A refusal gives no list, which is distinct from an empty
// one: procPid then finds nothing, and ListDir still returns the fixed names of /proc.
std::optional<std::vector<kernel::ProcessInfo>> ProcFS::processList() const {
    kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysProcessList, {});
    if (r.Status != kernel::Status::OK) return std::nullopt;
    return std::move(r.Procs);
}

// `name` is the part after "/proc/". The configured root goes in front, so another root redirects
// all host reads to another tree.
std::optional<std::string> ProcFS::hostProc(std::string_view name) const {
    return readNonEmpty(host_.root + "/proc/" + std::string(name));
}

// Hands out a host file only if it is a regular, world-readable, non-empty file below /sys and
// within the size limit. Every other outcome is an empty optional, so resolveSys carries on with
// its own tables.
std::optional<std::string> ProcFS::hostSys(std::string_view path) const {
    if (!hasPrefix(path, "/sys/")) return std::nullopt;
    // Only a whole element ".." is refused; a name that merely contains two dots passes.
    for (const std::string& e : splitPath(path))
        if (e == "..") return std::nullopt;
    // Resolution stays below /sys (its links are relative and point inside it), and a
    // non-blocking open keeps a fifo from stalling the caller before fstat rejects it.
    auto fd = base::OpenBeneath(host_.root + "/sys", path.substr(5), O_RDONLY | O_NONBLOCK);
    if (!fd.ok()) return std::nullopt;
    base::Fd file(fd.value());
    struct stat st {};
    // Checks the opened descriptor and not the path, so the type and mode belong to the very file
    // that is read below, even if the path is replaced meanwhile. Directories stop here as well.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // PID 1 reads as root: a file that others may not read is not handed to every client.
    if ((st.st_mode & S_IROTH) == 0) return std::nullopt;
    std::string out;
    char buf[16384];
    // Reads up to end of file and does not rely on st_size, because sysfs reports a nominal size
    // there and not the length of the text.
    for (;;) {
        ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0) {
            // A signal arriving during the read is no failure, so the read is repeated.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        // Checked before appending, so the buffer never exceeds 4 MiB (4194304 bytes). A longer
        // file is dropped as a whole, since a cut text could pass for a complete one.
        if (out.size() + static_cast<size_t>(n) > kHostReadLimit) return std::nullopt;
        out.append(buf, static_cast<size_t>(n));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// ListDir calls this with a path equal to one of its fixed rows, so the directory opened is one of
// those few below the host root.
std::optional<std::vector<std::string>> ProcFS::hostSysList(std::string_view path) const {
    if (!hasPrefix(path, "/sys")) return std::nullopt;
    std::string dir = host_.root + std::string(path);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    // An empty host directory counts as none, and the built-in names are used.
    if (names.empty()) return std::nullopt;
    // readdir promises no order; sorting makes repeated listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// The first line is this system's own; the host kernel's line follows when it can be read. A host
// text of nothing but white space is treated like a missing one.
std::string ProcFS::versionLine() const {
    std::string head =
        "Zelko version " + buildinfo::Version() + " (" + versionCodename() + " 4.2.1)";
    auto r = base::ReadFile(host_.root + "/proc/version", kHostReadLimit);
    if (r.ok()) {
        std::string host(base::strconv::TrimSpace(r.value()));
        if (!host.empty()) return head + "\n" + host + "\n";
    }
    return head + " \u2014 underlying kernel version unavailable\n";
}

std::string ProcFS::kernelCmdline() const {
    auto text = readNonEmpty(host_.root + "/proc/cmdline");
    // This row of resolveProc is not host-first: the host is read here instead, so that the ending
    // can be normalised and its absence explained in words.
    if (!text) return "(kernel cmdline unavailable: no host /proc)\n";
    while (!text->empty() && text->back() == '\n') text->pop_back();
    // All trailing newlines were stripped above, so the text ends in exactly one: "quiet\n\n"
    // becomes "quiet\n".
    return *text + "\n";
}

// Every counter is a multiple of the whole seconds since boot, so the figures grow steadily and
// never run backwards while the clock does not. After 60 seconds the cpu line starts 6000 300 1200
// 48000, and processes is 60 / 10 + 6 = 12.
std::string ProcFS::stat() const {
    auto s = static_cast<int64_t>(elapsedSeconds());
    std::string out;
    std::string cpu =
        Sprintf(" %d %d %d %d 0 %d 0 0 0 0\n", 100 * s, 5 * s, 20 * s, 800 * s, 3 * s);
    out += "cpu " + cpu;
    // The total and cpu0 share one string: the built-in text describes a single CPU, for which the
    // two must agree.
    out += "cpu0" + cpu;
    // The leading total equals the sum of its parts, 10 + 15 + 25 = 50 per second. The softirq
    // line keeps the same rule with 10 + 8 + 12 = 30, so a changed part needs its total changed
    // too.
    out += Sprintf("intr %d 0 0 0 0 0 0 0 0 %d %d 0 0 0 0 0 %d\n", 50 * s, 10 * s, 15 * s, 25 * s);
    out += Sprintf("ctxt %d\n", 200 * s);
    // The wall time saved at construction, so it stays the same on every read.
    out += Sprintf("btime %d\n", bootWall_.Unix());
    out += Sprintf("processes %d\n", s / 10 + 6);
    out += "procs_running 1\nprocs_blocked 0\n";
    out += Sprintf("softirq %d 0 %d 0 0 0 0 %d 0 %d\n", 30 * s, 10 * s, 8 * s, 12 * s);
    return out;
}

// Uses the boot time and not the current one, because a kernel's version text must not change
// between reads.
std::string ProcFS::sysKernelVersion() const {
    return "#1 SMP " + base::FormatRFC1123(bootWall_, base::LocalZone()) + "\n";
}

// The prefixes only choose a branch. A path such as "/process" reaches resolveProc and is turned
// away there.
std::optional<std::string> ProcFS::Resolve(std::string_view path) const {
    if (hasPrefix(path, "/proc")) return resolveProc(path);
    if (hasPrefix(path, "/sys")) return resolveSys(path);
    return std::nullopt;
}

// Tries the fixed paths by exact match first, then takes a numeric first element as a process.
// Texts are held as functions, so only the matching row's text is computed; the others cost no
// clock read or file access.
std::optional<std::string> ProcFS::resolveProc(std::string_view path) const {
    // Each row: the path, whether the host's file wins, and the built-in text.
    struct row {
        std::string_view path;
        bool hostFirst;
        std::function<std::string()> text;
    };
    // The lambda keeps a view, not a copy. That holds because the texts passed in are constants
    // that live as long as the program.
    auto fixed = [](std::string_view t) { return [t] { return std::string(t); }; };
    const row rows[] = {
        {"/proc/cpuinfo", true, cpuinfo},
        {"/proc/meminfo", true, meminfo},
        {"/proc/version", false, [this] { return versionLine(); }},
        {"/proc/uptime", true,
         [this] {
             // The second figure, idle time, is set to 85 % of the uptime: 100 seconds give
             // "100.00 85.00".
             double e = elapsedSeconds();
             return Sprintf("%.2f %.2f\n", e, 0.85 * e);
         }},
        {"/proc/loadavg", true, fixed("0.12 0.08 0.05 1/142 1834\n")},
        {"/proc/stat", true, [this] { return stat(); }},
        {"/proc/mounts", false, mountsStr},
        {"/proc/filesystems", true, fixed(kFilesystems)},
        {"/proc/modules", false, modulesStr},
        {"/proc/interrupts", true, interrupts},
        {"/proc/ioports", true, fixed(kIoports)},
        {"/proc/cmdline", false, [this] { return kernelCmdline(); }},
        {"/proc/config", false, fixed(kConfig)},
        {"/proc/partitions", true, fixed(kPartitions)},
        {"/proc/diskstats", true, fixed(kDiskstats)},
        {"/proc/net/tcp", false, fixed(kNetTCP)},
        {"/proc/net/udp", false, fixed(kNetUDP)},
        {"/proc/net/arp", false, fixed(kNetARP)},
        {"/proc/net/dev", false, fixed(kNetDev)},
        {"/proc/net/route", false, fixed(kNetRoute)},
        {"/proc/self/status", false, fixed(kSelfStatus)},
        {"/proc/self/cmdline", false, fixed(kSelfCmdline)},
        {"/proc/self/environ", false, fixed(kSelfEnviron)},
        {"/proc/self/cwd", false, fixed("/\n")},
        {"/proc/self/maps", false, fixed(kMaps)},
    };
    for (const row& r : rows) {
        if (r.path != path) continue;
        if (r.hostFirst) {
            // substr(6) removes "/proc/", so "/proc/uptime" asks the host for "uptime". When the
            // host has nothing, control falls through to the row's own text.
            if (auto host = hostProc(path.substr(6))) return host;
        }
        return r.text();
    }
    // Stops "/proc" itself and look-alikes such as "/process" before the first 6 characters are
    // cut off.
    if (!hasPrefix(path, "/proc/")) return std::nullopt;
    std::vector<std::string> elems = splitPath(path.substr(6));
    if (!isNumeric(elems[0])) return std::nullopt;
    return procPid(elems);
}

// Requires that the kernel lists the process now. Of its data only the name and the koid enter the
// texts; the other figures are constants shared by all processes.
std::optional<std::string> ProcFS::procPid(const std::vector<std::string>& elems) const {
    auto procs = processList();
    if (!procs) return std::nullopt;
    const std::string& pid = elems[0];
    std::string name;
    for (const kernel::ProcessInfo& p : *procs) {
        // Compares decimal text, so the path's number is never converted and cannot overflow.
        // "007" does not match koid 7.
        if (std::to_string(p.Koid) == pid) {
            name = p.Name;
            break;
        }
    }
    // An empty name doubles as the mark for "no such koid".
    if (name.empty()) return std::nullopt;
    // Without a second element the status text is chosen, so a bare "/proc/<koid>" can be read
    // too.
    std::string_view file = elems.size() > 1 ? std::string_view(elems[1]) : "";
    if (file.empty() || file == "status")
        return Sprintf(
            "Name:\t%s\nState:\tS (sleeping)\nPid:\t%s\nPPid:\t1\nUid:\t0\troot\nGid:\t0\troot\n"
            "VmSize:\t%d kB\nVmRSS:\t%d kB\nThreads:\t1\n",
            name, pid, 4096, 2048);
    if (file == "stat")
        return Sprintf(
            "%s (%s) S 1 %s %s 0 -1 4194304 100 0 0 0 10 5 0 0 20 0 1 0 100 4096000 512 "
            "18446744073709551615\n",
            pid, name, pid, pid);
    // The terminating NUL is added as a one-character string, because appending the literal "\0"
    // would add nothing.
    if (file == "cmdline") return name + std::string(1, '\0');
    if (file == "environ") return std::string(kPidEnviron);
    if (file == "fd") return std::string(kPidFd);
    if (file == "maps") return std::string(kMaps);
    if (file == "io")
        return Sprintf(
            "rchar: %d\nwchar: %d\nsyscr: %d\nsyscw: %d\nread_bytes: 0\nwrite_bytes: 0\n", 1024,
            512, 100, 50);
    return std::nullopt;
}

// Here the host is asked first for every path, unlike /proc, where each row decides. The order
// below then matters: exact texts come before the prefix rules.
std::optional<std::string> ProcFS::resolveSys(std::string_view path) const {
    if (auto host = hostSys(path)) return host;
    for (const fixedFile& f : kSysFiles)
        if (f.path == path) return std::string(f.text);
    if (path == "/sys/kernel/version") return sysKernelVersion();
    if (hasPrefix(path, "/sys/devices/pci")) return std::string(kPCI);
    constexpr std::string_view net = "/sys/class/net/";
    if (hasPrefix(path, net)) {
        std::string_view rest = path.substr(net.size());
        // The directory path with its trailing slash and "eth0" share one text, and any other
        // interface is not found.
        if (rest.empty() || rest == "eth0") return std::string(kNetIface);
        return std::nullopt;
    }
    constexpr std::string_view module = "/sys/module/";
    if (hasPrefix(path, module)) return moduleText(path.substr(module.size()));
    return std::nullopt;
}

// Matches whole paths, so "/proc/" with a trailing slash is not the row "/proc". Process
// directories are handled after the table, because their names are not fixed.
std::optional<std::vector<std::string>> ProcFS::ListDir(std::string_view path) const {
    for (const fixedDir& d : fixedDirs()) {
        if (d.path != path) continue;
        if (d.hostFirst) {
            if (auto host = hostSysList(path)) return host;
        }
        std::vector<std::string> names(d.names.begin(), d.names.end());
        // Reached only when the host had no listing, so host module names and the built-in ones do
        // not mix.
        if (path == "/sys/module")
            for (const auto& m : kModules) names.emplace_back(m.Name);
        if (path == "/proc") {
            // If the kernel refuses the list, the koids are left out and the listing still
            // succeeds.
            if (auto procs = processList())
                for (const kernel::ProcessInfo& p : *procs) names.push_back(std::to_string(p.Koid));
        }
        return names;
    }
    constexpr std::string_view proc = "/proc/";
    if (hasPrefix(path, proc)) {
        std::string_view rest = path.substr(proc.size());
        // Takes a number directly below /proc and nothing deeper. All process directories have the
        // same names, so no kernel call is needed.
        if (rest.find('/') == std::string_view::npos && isNumeric(rest))
            return std::vector<std::string>(std::begin(kPidFiles), std::end(kPidFiles));
    }
    return std::nullopt;
}

// Checks the operation before it looks at the argument, so an unknown number gets the same answer
// whatever data comes with it.
Msg ProcFS::Handle(Msg request) {
    try {
        if (request.Ordinal != ops::procfs::kRead && request.Ordinal != ops::procfs::kList)
            return errorReply("unknown procfs operation");
        // A path that does not decode stays empty, and the empty path is never found.
        std::string path;
        // Cleared explicitly, so that a failed decode cannot leave part of a path behind.
        if (!base::json::Unmarshal(request.Data.str(), path).ok()) path.clear();
        if (request.Ordinal == ops::procfs::kRead) {
            auto text = Resolve(path);
            if (!text) return errorReply("not found: " + path);
            return reply(ops::procfs::kRead, *text);
        }
        auto names = ListDir(path);
        if (!names) return errorReply("not a procfs directory: " + path);
        return reply(ops::procfs::kList, *names);
    } catch (const std::bad_alloc&) {
        return errorReply("procfs: out of memory");
    }
}

// The direct counterpart of a kRead message: the same lookup and the same wording, but with a
// NotFound code attached.
Result<std::string> ProcFS::ReadFile(std::string_view path) {
    auto text = Resolve(path);
    if (!text) return pathError("not found: %s", path);
    return std::move(*text);
}

// Finds out each entry's kind by resolving it: a name with a text is a file of that length, and
// one without, such as "net" in /proc, is a directory. Listing therefore produces every text once,
// and each koid in /proc costs another process list from the kernel.
Result<std::vector<DirEntry>> ProcFS::ReadDir(std::string_view path) {
    auto names = ListDir(path);
    if (!names) return pathError("not a directory: %s", path);
    std::vector<DirEntry> out;
    out.reserve(names->size());
    for (std::string& name : *names) {
        auto text = Resolve(std::string(path) + "/" + name);
        DirEntry e;
        e.IsDir = !text.has_value();
        e.Size = text ? static_cast<int64_t>(text->size()) : 0;
        // The name is moved only now, since Resolve needed it above.
        e.Name = std::move(name);
        out.push_back(std::move(e));
    }
    return out;
}

// A text takes precedence over a listing, so ListDir is asked only about paths that do not
// resolve. Size is the length of the text produced for this call, and a computed file such as
// /proc/uptime may have another length when read later.
Result<StatInfo> ProcFS::Stat(std::string_view path) {
    StatInfo st;
    st.Name = pathBase(path);
    st.Owner = "root";
    st.ModTime = "now";
    if (auto text = Resolve(path)) {
        st.Size = static_cast<int64_t>(text->size());
        st.Perm = "r--r--r--";
        return st;
    }
    if (ListDir(path)) {
        st.IsDir = true;
        // A nominal size, the same for every directory and unrelated to the number of entries.
        st.Size = 4096;
        st.Perm = "r-xr-xr-x";
        return st;
    }
    return pathError("not found: %s", path);
}

// From here on every method refuses without looking at its arguments, so even a path that does not
// exist gets the read-only error and not NotFound.
Result<void> ProcFS::Chmod(std::string_view, std::string_view) {
    return readOnly();
}
Result<void> ProcFS::Copy(std::string_view, std::string_view) {
    return readOnly();
}
// DiskUsage, Find and Readlink change nothing but are refused in the same way; ReadFile, ReadDir
// and Stat are the filesystem methods that give answers.
Result<DiskUsageInfo> ProcFS::DiskUsage(std::string_view) {
    return readOnly();
}
Result<std::vector<std::string>> ProcFS::Find(std::string_view, std::string_view) {
    return readOnly();
}
Result<void> ProcFS::Link(std::string_view, std::string_view) {
    return readOnly();
}
Result<void> ProcFS::Mkdir(std::string_view) {
    return readOnly();
}
Result<void> ProcFS::Move(std::string_view, std::string_view) {
    return readOnly();
}
Result<std::string> ProcFS::Readlink(std::string_view) {
    return readOnly();
}
Result<void> ProcFS::Remove(std::string_view) {
    return readOnly();
}
Result<void> ProcFS::Symlink(std::string_view, std::string_view) {
    return readOnly();
}
Result<void> ProcFS::Touch(std::string_view) {
    return readOnly();
}
// The unnamed flag has no influence: whatever kind of write it selects, the answer is the same
// refusal.
Result<void> ProcFS::WriteFile(std::string_view, std::string_view, bool) {
    return readOnly();
}

}  // namespace zelko::svc
