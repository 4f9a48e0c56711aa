/*
 * Checks the tree through its direct calls, its VFS methods, JSON messages passed to Handle and
 * the service client. The fixture boots a kernel, then builds one tree over an empty temporary
 * host root and a hand-driven clock, so the built-in texts can be compared byte for byte. Tests
 * that need host data write files below that root after the tree exists and ask again, which works
 * because each request reads the host afresh. Sizes, file or directory flags and error texts in
 * the later tests all follow from what Resolve and ListDir give for the same path.
 */
#include "core/svc/procfs/procfs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "base/testing.h"
#include "core/buildinfo/buildinfo.h"
#include "core/kernel/kernel_testing.h"
#include "core/svc/procfs/client.h"
#include "core/svc/procfs/ops.h"
#include "core/svc/svc_testing.h"

namespace zelko::svc {
namespace {

using base::testing::HasErrorText;
using base::testing::IsOk;
using base::testing::IsOkAndHolds;
using ::testing::ElementsAre;
using ::testing::Optional;
using namespace std::string_literals;

// Every tree made here gets this wall time from its clock, however far the monotonic clock has
// moved. It is what the btime line of /proc/stat and the date in /sys/kernel/version are compared
// with.
constexpr int64_t kBootUnix = 1700000000;  // Tue, 14 Nov 2023 22:13:20 UTC

// A booted kernel, a host root that starts empty (so every text is built in) and a clock
// that moves only when the test says so.
class ProcFSTest : public kernel::BootedKernelTest {
  protected:
    // The base SetUp must run first: it boots the kernel, and both make and ProcKoid use k and
    // root. The clock still stands at zero when the tree is built, so later advances equal the
    // tree's uptime.
    void SetUp() override {
        BootedKernelTest::SetUp();
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/procfs-test-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        host_ = dir;
        fs = make(root);
        // Koids come from one program-wide counter, so the root process is koid 3 only in a
        // program's first kernel.
        pid = std::to_string(k->ProcKoid(root));
        // Koids are handed out by a counter, so one a million above the root process is far beyond
        // anything a test creates. With a root koid of 3 this is 1000003.
        gone = std::to_string(k->ProcKoid(root) + 1000000);
    }
    // Removes the directory with everything the test put below it, links and fifos included. The
    // odd cast discards the result of system, since a failed clean-up should not fail the test.
    void TearDown() override {
        std::string rm = "rm -rf '" + host_ + "'";
        (void)!std::system(rm.c_str());
    }

    // Builds a tree over the fixture's host root and clock that asks for the process list as
    // `proc`. Trees made in one test share the root and the clock and differ only in that handle.
    std::unique_ptr<ProcFS> make(kernel::Handle proc) {
        ProcFSHost h;
        h.root = host_;
        // A copy of the shared pointer goes into the lambda, so the counter lives as long as any
        // tree's clock does, without the lambda holding on to the fixture.
        auto elapsed = elapsedNs_;
        h.monoNow = [elapsed] {
            return base::MonoTime{} + std::chrono::nanoseconds(elapsed->load());
        };
        h.wallNow = [] { return base::Time::Unix(kBootUnix); };
        return NewProcFS(*k, proc, std::move(h));
    }
    // Adds to the time already passed and never sets it: calls with 500 ms and then 12200 ms leave
    // the clock at 12.7 s. Milliseconds convert to nanoseconds without loss.
    void advance(std::chrono::nanoseconds d) { *elapsedNs_ += d.count(); }

    // Writes a fake host file below the host root, making its parents.
    void put(const std::string& rel, const std::string& content, mode_t mode = 0644) {
        // `rel` is relative to the host root and has no leading slash, as in "proc/version". The
        // joined path always holds a slash, so the rfind below always finds the parent directory.
        std::string path = host_ + "/" + rel;
        ASSERT_THAT(base::MkdirAll(path.substr(0, path.rfind('/')), 0755), IsOk());
        ASSERT_THAT(base::WriteFile(path, content, mode), IsOk());
        // The mode given when a file is created is cut by the umask, and rewriting an existing
        // file leaves its old mode. Under umask 077 a 0644 file would come out as 0600 and the
        // tree would treat it as unreadable by others, so the mode is set again explicitly.
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    // Makes a directory and nothing in it, for cases where the host has a directory in the place
    // of a file, or one with no names to list.
    void mkdir(const std::string& rel) {
        ASSERT_THAT(base::MkdirAll(host_ + "/" + rel, 0755), IsOk());
    }

    // Sends `data` as the raw JSON payload, so callers write the quotes themselves and can also
    // send broken or non-string JSON. TxID is set to 9, a value found in none of the expected
    // replies, which shows that a reply does not carry the request's TxID back.
    Msg handle(const std::string& data, uint32_t op = ops::procfs::kRead) {
        Msg m;
        m.TxID = 9;
        m.Ordinal = op;
        m.Data = base::json::RawJSON(data);
        return fs->Handle(m);
    }

    std::string host_;
    // Nanoseconds since the fixture was made. It is shared with the clock lambdas, and only
    // advance changes it.
    std::shared_ptr<std::atomic<int64_t>> elapsedNs_ = std::make_shared<std::atomic<int64_t>>(0);
    std::unique_ptr<ProcFS> fs;
    std::string pid;   // the root process's koid
    std::string gone;  // a koid no process has
};

// A path and the whole text expected there. `want` is a std::string because some texts hold NUL
// bytes, which a C string comparison would stop at.
struct textCase {
    std::string path;
    std::string want;
};

// The host root is empty here, so every path falls through to its built-in text.
TEST_F(ProcFSTest, BuiltInTextsAreByteExact) {
    // The version is taken from buildinfo, so a version bump does not break the comparison; only
    // the words around it are fixed.
    const std::string head = "Zelko version " + buildinfo::Version() + " (vashmoor 4.2.1)";
    const std::string maps =
        "00400000-00420000 r-xp 00000000 fd:01 1234   /bin/shell\n"
        "00620000-00621000 r--p 00020000 fd:01 1234   /bin/shell\n"
        "00621000-00622000 rw-p 00021000 fd:01 1234   /bin/shell\n"
        "01e00000-01e40000 rw-p 00000000 00:00 0      [heap]\n"
        "7f0000000000-7f0000200000 rw-p 00000000 00:00 0\n"
        "7ffff7dd5000-7ffff7dfc000 r-xp 00000000 fd:01 5678   /lib/libc.so.6\n"
        "7ffffffde000-7ffffffff000 rw-p 00000000 00:00 0      [stack]\n";
    // The NUL-separated texts need the `s` suffix. Without it the /proc/self/cmdline text would
    // end after "shell", 5 bytes, and not run to its full 20. Some entries have to agree with each
    // other: /proc/partitions gives vda 20971520 blocks of 1 KiB, and /sys/block/vda/size gives
    // 41943040 sectors of 512 bytes, the same capacity. /sys/class/net/ with its trailing slash
    // gives the eth0 text.
    const textCase cases[] = {
        {"/proc/version", head + " \xE2\x80\x94 underlying kernel version unavailable\n"},
        {"/proc/cmdline", "(kernel cmdline unavailable: no host /proc)\n"},
        {"/proc/loadavg", "0.12 0.08 0.05 1/142 1834\n"},
        {"/proc/filesystems",
         "nodev\tsysfs\nnodev\tprocfs\nnodev\ttmpfs\nnodev\tdevfs\n\tpellarfs\n\text4\n\tvfat\n"},
        {"/proc/partitions",
         "major minor  #blocks  name\n 254        0   20971520 vda\n 254        1   20971503 "
         "vda1\n"},
        {"/proc/diskstats", " 254       0 vda 1842 120 32768 480 923 60 16384 240 0 720 720\n"},
        {"/proc/mounts",
         "rootfs / pellarfs rw 0 0\n"
         "devfs /dev devfs rw 0 0\n"
         "procfs /proc procfs ro 0 0\n"
         "sysfs /sys sysfs ro 0 0\n"
         "tmpfs /tmp tmpfs rw,size=256M 0 0\n"
         "shm /dev/shm tmpfs rw,size=64M 0 0\n"},
        {"/proc/modules",
         "virtio_blk            32768  0 fshost, Live 0xffffffffa0000000\n"
         "virtio_net            40960  0 netstack, Live 0xffffffffa0000000\n"
         "virtio_gpu            65536  0 display, Live 0xffffffffa0000000\n"
         "xhci_hcd              28672  0 usb-core, Live 0xffffffffa0000000\n"
         "hda_intel             45056  0 audio-mixer, Live 0xffffffffa0000000\n"
         "i2c_core              16384  0 sensors, Live 0xffffffffa0000000\n"
         "nvme                  53248  0 -, Unloaded 0xffffffffa0000000\n"
         "btusb                 20480  0 -, Unloaded 0xffffffffa0000000\n"
         "thunderbolt           36864  0 -, Unloaded 0xffffffffa0000000\n"},
        {"/proc/interrupts",
         "           CPU0\n"
         "  0:     142857   IO-APIC  0-edge      timer\n"
         "  1:       3421   IO-APIC  1-edge      i8042\n"
         "  8:          1   IO-APIC  8-edge      rtc0\n"
         "  9:          0   IO-APIC  9-fasteoi   acpi\n"
         " 10:      28934   IO-APIC  10-fasteoi  virtio0\n"
         " 11:      85621   IO-APIC  11-fasteoi  virtio1\n"
         " 12:       1523   IO-APIC  12-edge     i8042\n"
         " 14:          0   IO-APIC  14-edge     ata_piix\n"
         " 15:          0   IO-APIC  15-edge     ata_piix\n"
         "NMI:          0   Non-maskable interrupts\n"
         "LOC:     142857   Local timer interrupts\n"
         "ERR:          0\n"
         "MIS:          0\n"},
        {"/proc/config",
         "CONFIG_QORVAN=y\nCONFIG_MICROKERNEL=y\nCONFIG_SMP=y\nCONFIG_PREEMPT=y\nCONFIG_HZ=1000\n"
         "CONFIG_MODULES=y\nCONFIG_VIRTIO=y\nCONFIG_VIRTIO_PCI=y\nCONFIG_VIRTIO_BLK=y\n"
         "CONFIG_VIRTIO_NET=y\nCONFIG_VIRTIO_GPU=y\nCONFIG_EXT4_FS=y\nCONFIG_TMPFS=y\n"
         "CONFIG_PROCFS=y\nCONFIG_SYSFS=y\nCONFIG_DEVFS=y\nCONFIG_NET=y\nCONFIG_INET=y\n"
         "CONFIG_USB=y\nCONFIG_USB_XHCI_HCD=y\nCONFIG_SOUND=y\nCONFIG_SND_HDA_INTEL=y\n"
         "CONFIG_INPUT=y\nCONFIG_VT=y\nCONFIG_PRINTK=y\nCONFIG_KALLSYMS=y\nCONFIG_DEBUG_INFO=y\n"},
        {"/proc/ioports",
         "0000-0cf7 : PCI Bus 0000:00\n  0000-001f : dma1\n  0020-0021 : pic1\n"
         "  0040-0043 : timer0\n  0060-0060 : keyboard\n  0064-0064 : keyboard\n"
         "  0070-0071 : rtc0\n  0080-008f : dma page reg\n  00a0-00a1 : pic2\n"
         "  00c0-00df : dma2\n  00f0-00ff : fpu\n  0170-0177 : ata_piix\n"
         "  01f0-01f7 : ata_piix\n  0376-0376 : ata_piix\n  03f6-03f6 : ata_piix\n"
         "  0cf8-0cff : PCI conf1\n"},
        {"/proc/net/tcp",
         "  sl  local_address rem_address   st tx_queue rx_queue\n"
         "   0: 0100007F:2382 00000000:0000 0A 00000000:00000000\n"},
        {"/proc/net/udp",
         "  sl  local_address rem_address   st tx_queue rx_queue\n"
         "   0: 00000000:0035 00000000:0000 07 00000000:00000000\n"},
        {"/proc/net/arp",
         "IP address       HW type     Flags       HW address            Mask     Device\n"
         "10.0.2.2         0x1         0x2         52:54:00:12:34:56     *        eth0\n"},
        {"/proc/net/route",
         "Iface\tDestination\tGateway \tFlags\tMetric\tMask\n"
         "eth0\t00000000\t0200000A\t0003\t0\t00000000\n"
         "eth0\t0000000A\t00000000\t0001\t0\t00FFFFFF\n"},
        {"/proc/net/dev",
         "Inter-|   Receive                                                |  Transmit\n"
         " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets "
         "errs drop fifo colls carrier compressed\n"
         "    lo: 1284832   12848    0    0    0     0          0         0  1284832   12848 "
         "   0    0    0     0       0          0\n"
         "  eth0: 8425613   14823    0    0    0     0          0         0  1248395    8921 "
         "   0    0    0     0       0          0\n"},
        {"/proc/self/status",
         "Name:\tshell\nState:\tR (running)\nPid:\t1\nUid:\t0\troot\nVmSize:\t4096 kB\n"
         "VmRSS:\t2048 kB\nThreads:\t1\n"},
        {"/proc/self/cmdline", "shell\0--interactive\0"s},
        {"/proc/self/environ", "HOME=/root\0PATH=/usr/bin:/bin\0SHELL=/bin/shell\0"s},
        {"/proc/self/cwd", "/\n"},
        {"/proc/self/maps", maps},
        {"/sys/power/state", "freeze mem disk\n"},
        {"/sys/power/mem_sleep", "[s2idle] deep\n"},
        {"/sys/power/wakeup_count", "42\n"},
        {"/sys/kernel/ostype", "Zelko\n"},
        {"/sys/kernel/hostname", "zelko\n"},
        {"/sys/kernel/osrelease", "2.0.0-pellar\n"},
        {"/sys/kernel/boot_id", "a1b2c3d4-e5f6-7890-abcd-ef1234567890\n"},
        {"/sys/block/vda/size", "41943040\n"},
        {"/sys/block/vda/stat",
         "    1842      120    32768      480      923       60    16384      240        0      "
         "720      720\n"},
        {"/sys/devices/pci0000:00/0000:00:00.0/config",
         "vendor=0x8086\ndevice=0x1237\nclass=0x060000\nirq=0\n"},
        {"/sys/class/net/eth0",
         "speed: 1000\nduplex: full\noperstate: up\nmtu: 1500\naddress: 52:54:00:ab:cd:ef\n"},
        {"/sys/class/net/",
         "speed: 1000\nduplex: full\noperstate: up\nmtu: 1500\naddress: 52:54:00:ab:cd:ef\n"},
        {"/sys/module/nvme", "name: nvme\nsize: 53248\nused_by: -\nloaded: false\n"},
        {"/sys/module/virtio_blk",
         "name: virtio_blk\nsize: 32768\nused_by: fshost\nloaded: true\n"},
    };
    for (const auto& c : cases) EXPECT_THAT(fs->Resolve(c.path), Optional(c.want)) << c.path;
    // ReadDir reports a text's length as the file size, and 397 and 446 turn up again in its test.
    // Whoever edits one of these texts has to change the size in both places.
    EXPECT_EQ(fs->Resolve("/proc/ioports")->size(), 351u);
    EXPECT_EQ(fs->Resolve("/proc/self/maps")->size(), 397u);
    EXPECT_EQ(fs->Resolve("/proc/net/dev")->size(), 446u);
}

// The tree was built in SetUp, before the zone is switched. On a machine in another zone the text
// therefore comes out in UTC only if the zone is applied when the text is made.
TEST_F(ProcFSTest, SysKernelVersionShowsTheBootTimeInTheLocalZone) {
    // The local zone belongs to the whole program, so it is saved here and put back at the end.
    // The comparison between is an EXPECT and not an ASSERT: a mismatch must not return early and
    // leave later tests running in UTC.
    std::string before = base::LocalZone().Name();
    ASSERT_THAT(base::SetLocalZone("UTC"), IsOk());
    EXPECT_THAT(fs->Resolve("/sys/kernel/version"),
                Optional("#1 SMP Tue, 14 Nov 2023 22:13:20 UTC\n"s));
    ASSERT_THAT(base::SetLocalZone(before), IsOk());
}

// Follows one tree through three moments, 0.5 s, 12.7 s and 100 s after construction. The steps
// add up, so inserting an advance shifts every figure after it.
TEST_F(ProcFSTest, UptimeAndStatCountFromConstruction) {
    const std::string btime = "btime 1700000000\n";
    advance(std::chrono::milliseconds(500));
    // The second figure is 85% of the first: 0.5 s gives 0.425, which as a double lies just under
    // the half and prints as 0.42.
    EXPECT_THAT(fs->Resolve("/proc/uptime"), Optional("0.50 0.42\n"s));
    // /proc/stat counts whole seconds, so after half a second the time-driven counters are still
    // zero. The btime line is the construction time and stays the same in both readings.
    EXPECT_THAT(fs->Resolve("/proc/stat"),
                Optional("cpu  0 0 0 0 0 0 0 0 0 0\ncpu0 0 0 0 0 0 0 0 0 0 0\n"
                         "intr 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\nctxt 0\n" +
                         btime +
                         "processes 6\nprocs_running 1\nprocs_blocked 0\n"
                         "softirq 0 0 0 0 0 0 0 0 0 0\n"));

    advance(std::chrono::milliseconds(12200));  // 12.7 s
    // 12.7 s counts as 12: user time is 12 * 100 = 1200, idle time 12 * 800 = 9600 and ctxt 12 *
    // 200 = 2400. Rounding up to 13, or scaling 12.7 directly, would give other numbers. The
    // totals match their parts too: intr 600 is 120 + 180 + 300, and softirq 360 is 120 + 96 +
    // 144.
    EXPECT_THAT(fs->Resolve("/proc/stat"),
                Optional("cpu  1200 60 240 9600 0 36 0 0 0 0\n"
                         "cpu0 1200 60 240 9600 0 36 0 0 0 0\n"
                         "intr 600 0 0 0 0 0 0 0 0 120 180 0 0 0 0 0 300\n"
                         "ctxt 2400\n" +
                         btime +
                         "processes 7\nprocs_running 1\nprocs_blocked 0\n"
                         "softirq 360 0 120 0 0 0 0 96 0 144\n"));

    advance(std::chrono::milliseconds(87300));  // 100 s
    EXPECT_THAT(fs->Resolve("/proc/uptime"), Optional("100.00 85.00\n"s));
}

// The number of processors depends on the machine running the test, so it is read from the first
// block and the rest of the text is checked against it.
TEST_F(ProcFSTest, CpuinfoHasOneBlockPerProcessor) {
    std::string text = fs->Resolve("/proc/cpuinfo").value();
    const std::string first =
        "processor\t: 0\nmodel name\t: unknown (amd64, no host /proc/cpuinfo)\ncpu cores\t: ";
    ASSERT_EQ(text.substr(0, first.size()), first);
    // stoi stops at the newline after the digits, so the rest of the text does no harm.
    int n = std::stoi(text.substr(first.size()));
    ASSERT_GT(n, 0);
    // Blocks are numbered from 0, so the last one is n - 1, while "cpu cores" shows the full n in
    // each block. On a machine with 4 processors the last block has processor 3 and cpu cores 4.
    std::string last = "processor\t: " + std::to_string(n - 1) +
                       "\nmodel name\t: unknown (amd64, no host /proc/cpuinfo)\ncpu cores\t: " +
                       std::to_string(n) +
                       "\nvendor_id\t: unknown\ncpu MHz\t\t: unknown\nflags\t\t: unknown\n\n";
    // The sizes are unsigned. Were the text shorter than one block, the subtraction below would
    // wrap and substr would throw, so this stops the test first.
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    // Blocks differ in length only by the digits of their processor number. The expected size is
    // therefore n times a block without that number, plus the digits of 0 to n - 1. For n = 12 the
    // digits come to 10 * 1 + 2 * 2 = 14. Together with the first and last block this shows that
    // no block is missing or doubled.
    EXPECT_EQ(
        text.size(), n * (last.size() - std::to_string(n - 1).size()) + [&] {
            size_t digits = 0;
            for (int i = 0; i < n; i++) digits += std::to_string(i).size();
            return digits;
        }());
}

TEST_F(ProcFSTest, MeminfoShowsFixedZerosAndTheHeapInUse) {
    std::string text = fs->Resolve("/proc/meminfo").value();
    // The pattern has to match the whole text, so an extra or missing line fails. Four figures
    // vary from run to run and are matched only as eight characters of spaces and digits, which
    // keeps the column width checked. The fixed ones must fit together: Slab 49152 is SReclaimable
    // 32768 plus SUnreclaim 16384.
    EXPECT_THAT(text, ::testing::MatchesRegex("MemTotal:              0 kB\n"
                                              "MemFree:               0 kB\n"
                                              "MemAvailable:          0 kB\n"
                                              "Buffers:               0 kB\n"
                                              "Cached:                0 kB\n"
                                              "SwapCached:            0 kB\n"
                                              "Active:         [ 0-9]{8} kB\n"
                                              "Inactive:       [ 0-9]{8} kB\n"
                                              "SwapTotal:             0 kB\n"
                                              "SwapFree:              0 kB\n"
                                              "Dirty:                 0 kB\n"
                                              "Writeback:             0 kB\n"
                                              "AnonPages:      [ 0-9]{8} kB\n"
                                              "Mapped:         [ 0-9]{8} kB\n"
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
                                              "Hugepagesize:       2048 kB\n"));
}

TEST_F(ProcFSTest, PerProcessFilesComeFromTheProcessList) {
    // The same text is expected for the bare /proc/<koid> path and for its status file. That is
    // why a koid counts as a file in the ReadDir and Stat tests.
    const std::string status = "Name:\troot\nState:\tS (sleeping)\nPid:\t" + pid +
                               "\nPPid:\t1\nUid:\t0\troot\nGid:\t0\troot\n"
                               "VmSize:\t4096 kB\nVmRSS:\t2048 kB\nThreads:\t1\n";
    // Given for fd and also for fd/0: a path below fd returns the whole list and not one
    // descriptor.
    const std::string fd = "0 -> /dev/stdin\n1 -> /dev/stdout\n2 -> /dev/stderr\n";
    // maps is compared with the text of /proc/self/maps, so the two may change together but not
    // apart. cmdline is the process name followed by one NUL byte.
    const textCase found[] = {
        {"/proc/" + pid, status},
        {"/proc/" + pid + "/status", status},
        {"/proc/" + pid + "/stat", pid + " (root) S 1 " + pid + " " + pid +
                                       " 0 -1 4194304 100 0 0 0 10 5 0 0 20 0 1 0 100 4096000 512 "
                                       "18446744073709551615\n"},
        {"/proc/" + pid + "/cmdline", "root\0"s},
        {"/proc/" + pid + "/environ", "HOME=/root\0PATH=/usr/bin\0"s},
        {"/proc/" + pid + "/fd", fd},
        {"/proc/" + pid + "/fd/0", fd},
        {"/proc/" + pid + "/maps", fs->Resolve("/proc/self/maps").value()},
        {"/proc/" + pid + "/io",
         "rchar: 1024\nwchar: 512\nsyscr: 100\nsyscw: 50\nread_bytes: 0\nwrite_bytes: 0\n"},
    };
    for (const auto& c : found) EXPECT_THAT(fs->Resolve(c.path), Optional(c.want)) << c.path;

    // A koid must be written exactly as the kernel's number prints: leading zeros, a trailing
    // letter or bytes outside ASCII name no process. The `s` on the last entry makes it a
    // std::string like the others, which the braced list needs to have a single element type.
    for (const std::string& path :
         {"/proc/" + pid + "/bogus", "/proc/" + gone, "/proc/" + gone + "/status", "/proc/00" + pid,
          "/proc/" + pid + "x", "/proc/\xD9\xA3"s})
        EXPECT_EQ(fs->Resolve(path), std::nullopt) << path;
    // Resolve only reports that there is no text; ReadFile turns that into an error holding the
    // full path as it was asked for.
    EXPECT_THAT(fs->ReadFile("/proc/" + gone + "/status"),
                HasErrorText("not found: /proc/" + gone + "/status"));

    // A process made later shows up at once: nothing is cached.
    kernel::SyscallResult made =
        call(kernel::kSysProcessCreate, kernel::SyscallArgs{.Str = "worker"});
    // made.Value is used as the new process's koid below, which makes sense only when the call
    // succeeded.
    ASSERT_EQ(made.Status, kernel::Status::OK);
    EXPECT_THAT(fs->Resolve("/proc/" + std::to_string(made.Value) + "/cmdline"),
                Optional("worker\0"s));
}

TEST_F(ProcFSTest, ProcListsFixedNamesThenEveryKoid) {
    const std::vector<std::string> fixed = {
        "cpuinfo", "meminfo",     "version",   "uptime",     "loadavg", "stat",
        "mounts",  "filesystems", "modules",   "interrupts", "ioports", "cmdline",
        "config",  "partitions",  "diskstats", "net",        "self"};
    // The expected koids are appended in the order the kernel lists them, so the tree must keep
    // that order and not sort them. The fixed names come first.
    std::vector<std::string> want = fixed;
    for (const auto& p : call(kernel::kSysProcessList).Procs)
        want.push_back(std::to_string(p.Koid));
    // Makes sure at least one process was listed; otherwise the comparison would pass without
    // checking a single koid.
    ASSERT_GT(want.size(), fixed.size());
    EXPECT_THAT(fs->ListDir("/proc"), Optional(want));

    // A caller handle that names no process: kSysProcessList fails, so no koids and no files.
    auto orphan = make(0);
    EXPECT_THAT(orphan->ListDir("/proc"), Optional(fixed));
    // The same path has a text in the fixture's tree. The process files thus depend on the handle
    // the tree was built with, not only on the process existing.
    EXPECT_EQ(orphan->Resolve("/proc/" + pid), std::nullopt);
}

// An entry is a file when Resolve has a text for its path, with the text's length as its size, and
// otherwise a directory of size 0. IsDir therefore means only that there is no text: unix is
// marked as a directory here, yet ReadDir on /proc/net/unix fails.
TEST_F(ProcFSTest, ReadDirTellsFilesFromDirectoriesByResolve) {
    using E = DirEntry;
    ASSERT_OK_AND_ASSIGN(auto net, fs->ReadDir("/proc/net"));
    EXPECT_THAT(net, ElementsAre(E{"tcp", false, 110}, E{"udp", false, 110}, E{"unix", true, 0},
                                 E{"arp", false, 156}, E{"route", false, 123}, E{"dev", false, 446},
                                 E{"if_inet6", true, 0}));
    ASSERT_OK_AND_ASSIGN(auto self, fs->ReadDir("/proc/self"));
    // Sizes count bytes, NULs included: environ is 11 + 19 + 17 = 47.
    EXPECT_THAT(self,
                ElementsAre(E{"status", false, 92}, E{"cmdline", false, 20}, E{"cwd", false, 2},
                            E{"environ", false, 47}, E{"fd", true, 0}, E{"maps", false, 397}));
    ASSERT_OK_AND_ASSIGN(auto devices, fs->ReadDir("/sys/devices"));
    // pci0000:00 is a file although deeper paths exist below it: Resolve gives a text for it, of
    // the same 49 bytes as the config text of the device.
    EXPECT_THAT(devices, ElementsAre(E{"pci0000:00", false, 49}, E{"platform", true, 0},
                                     E{"virtual", true, 0}, E{"cpu", true, 0}));
    ASSERT_OK_AND_ASSIGN(auto power, fs->ReadDir("/sys/power"));
    EXPECT_THAT(power, ElementsAre(E{"state", false, 16}, E{"wakeup_count", false, 3},
                                   E{"pm_async", true, 0}, E{"mem_sleep", false, 14}));
    ASSERT_OK_AND_ASSIGN(auto modules, fs->ReadDir("/sys/module"));
    ASSERT_EQ(modules.size(), 9u);
    EXPECT_EQ(modules[0], (E{"virtio_blk", false, 58}));
    EXPECT_EQ(modules[8].Name, "thunderbolt");
    for (const auto& e : modules) EXPECT_FALSE(e.IsDir) << e.Name;

    // The names listed for any koid, in this order. The list does not depend on the process
    // existing; only the flags and sizes do.
    const std::vector<std::string> seven = {"status", "cmdline", "fd",     "maps",
                                            "stat",   "io",      "environ"};
    ASSERT_OK_AND_ASSIGN(auto live, fs->ReadDir("/proc/" + pid));
    // From here on `gone` is this listing and hides the fixture's string of the same name.
    ASSERT_OK_AND_ASSIGN(auto gone, fs->ReadDir("/proc/" + gone));
    // Both sizes are asserted before the loop, which indexes the two listings up to 6.
    ASSERT_EQ(live.size(), 7u);
    ASSERT_EQ(gone.size(), 7u);
    for (size_t i = 0; i < 7; i++) {
        EXPECT_EQ(live[i].Name, seven[i]);
        EXPECT_FALSE(live[i].IsDir) << live[i].Name;
        // With no such process none of the seven paths has a text, so all of them turn into empty
        // directories.
        EXPECT_EQ(gone[i], (E{seven[i], true, 0}));
    }

    ASSERT_OK_AND_ASSIGN(auto top, fs->ReadDir("/proc"));
    auto it = std::find_if(top.begin(), top.end(), [&](const E& e) { return e.Name == pid; });
    ASSERT_NE(it, top.end());
    // /proc/<koid> has the status text and so is listed as a file, even though ReadDir also
    // accepts that path.
    EXPECT_FALSE(it->IsDir);

    // A trailing slash is not stripped, so /proc/ fails where /proc works. Paths with a text but
    // no listing, names without either, and the root above both trees all give the same error.
    for (const char* path : {"/proc/cpuinfo", "/proc/self/fd", "/proc/net/unix", "/sys/firmware",
                             "/proc/1/status/", "/proc/", "/proc/1/fd", "/"})
        EXPECT_THAT(fs->ReadDir(path), HasErrorText("not a directory: "s + path)) << path;
}

// Stat asks for a text first and for a listing only when there is none, so a path that has both is
// reported as a file.
TEST_F(ProcFSTest, StatGivesTheFileFormFirstThenTheDirectoryForm) {
    auto file = [](std::string name, int64_t size) {
        return StatInfo{std::move(name), false, size, "r--r--r--", "root", "now"};
    };
    // Directories have the fixed size 4096 whatever they hold, unlike the 0 that ReadDir gives for
    // its directory entries.
    auto dir = [](std::string name) {
        return StatInfo{std::move(name), true, 4096, "r-xr-xr-x", "root", "now"};
    };
    EXPECT_THAT(fs->Stat("/proc/loadavg"), IsOkAndHolds(file("loadavg", 26)));
    EXPECT_THAT(fs->Stat("/proc/" + pid),
                IsOkAndHolds(file(pid, int64_t(fs->Resolve("/proc/" + pid + "/status")->size()))));
    // A koid without a process has no status text but can still be listed, so it falls to the
    // directory form and is not an error.
    EXPECT_THAT(fs->Stat("/proc/" + gone), IsOkAndHolds(dir(gone)));
    EXPECT_THAT(fs->Stat("/proc"), IsOkAndHolds(dir("proc")));
    EXPECT_THAT(fs->Stat("/sys"), IsOkAndHolds(dir("sys")));
    EXPECT_THAT(fs->Stat("/sys/module"), IsOkAndHolds(dir("module")));
    // Several of these names appear in their parent's listing, but having neither a text nor a
    // listing of their own they do not exist for Stat. /procx and /system show that the first path
    // element must match whole, not just begin with /proc or /sys.
    for (const char* path :
         {"/proc/self/fd", "/proc/net/unix", "/proc/net/if_inet6", "/sys/firmware", "/sys/fs",
          "/sys/bus/pci", "/sys/class/tty", "/sys/block/vdb", "/proc/1/bogus", "/procx", "/system"})
        EXPECT_THAT(fs->Stat(path), HasErrorText("not found: "s + path)) << path;
}

TEST_F(ProcFSTest, ServiceReadsAndListsWithItsOwnFailureTexts) {
    EXPECT_EQ(fs->Name(), "procfs");

    Msg ok = handle("\"/proc/loadavg\"");
    EXPECT_EQ(ok, (Msg{0, ops::procfs::kRead, "", 0,
                       base::json::RawJSON("\"0.12 0.08 0.05 1/142 1834\\n\"")}));
    Msg cmdline = handle("\"/proc/" + pid + "/cmdline\"");
    // JSON writes the NUL that ends the command line as an escape, so it reaches the client and
    // does not cut the text short.
    EXPECT_EQ(cmdline.Data.str(), "\"root\\u0000\"");
    Msg list = handle("\"/sys/power\"", ops::procfs::kList);
    EXPECT_EQ(
        list,
        (Msg{0, ops::procfs::kList, "", 0,
             base::json::RawJSON("[\"state\",\"wakeup_count\",\"pm_async\",\"mem_sleep\"]")}));

    struct failCase {
        uint32_t op;
        std::string data;
        std::string err;
    };
    // A payload that is not a valid JSON string, be it empty, null, a number, an object or cut
    // off, is handled as an empty path, hence the error texts with nothing after the colon. An
    // unknown operation is refused whatever its payload, as 802 with a valid path shows.
    const failCase fails[] = {
        {ops::procfs::kRead, "", "not found: "},
        {ops::procfs::kRead, "null", "not found: "},
        {ops::procfs::kRead, "42", "not found: "},
        {ops::procfs::kRead, "{\"path\":\"/proc/loadavg\"}", "not found: "},
        {ops::procfs::kRead, "\"/proc/loa", "not found: "},
        {ops::procfs::kRead, "\"/proc/cpuinfo/\"", "not found: /proc/cpuinfo/"},
        {ops::procfs::kRead, "\"/proc\"", "not found: /proc"},
        {ops::procfs::kRead, "\"/sys\"", "not found: /sys"},
        {ops::procfs::kRead, "\"/system\"", "not found: /system"},
        {ops::procfs::kRead, "\"/sys/class/net/eth1\"", "not found: /sys/class/net/eth1"},
        {ops::procfs::kList, "\"/proc/cpuinfo\"", "not a procfs directory: /proc/cpuinfo"},
        {ops::procfs::kList, "\"/proc/\"", "not a procfs directory: /proc/"},
        {ops::procfs::kList, "", "not a procfs directory: "},
        {802, "\"/proc\"", "unknown procfs operation"},
        {0, "", "unknown procfs operation"},
    };
    for (const auto& c : fails)
        EXPECT_EQ(handle(c.data, c.op), (Msg{0, 0, c.err, 0, {}})) << c.op << " " << c.data;
}

// The error does not depend on the path or on whether a method would change anything: DiskUsage,
// Find and Readlink are refused like the rest.
TEST_F(ProcFSTest, ChangingMethodsShareOneReadOnlyError) {
    std::vector<base::Error> errs;
    // Takes `auto` because the methods return Results of different types. The ASSERT leaves only
    // the lambda, so a method that wrongly succeeds adds no error, and the count of 12 below also
    // catches it.
    auto collect = [&](auto result) {
        ASSERT_FALSE(result.ok());
        errs.push_back(result.error());
    };
    collect(fs->Chmod("/proc/cpuinfo", "rwxrwxrwx"));
    collect(fs->Copy("/proc/cpuinfo", "/tmp/x"));
    collect(fs->DiskUsage("/proc"));
    collect(fs->Find("/proc", "cpu"));
    collect(fs->Link("/proc/cpuinfo", "/proc/x"));
    collect(fs->Mkdir("/proc/new"));
    collect(fs->Move("/proc/cpuinfo", "/proc/x"));
    collect(fs->Readlink("/proc/self/cwd"));
    collect(fs->Remove("/sys"));
    collect(fs->Symlink("/proc/cpuinfo", "/proc/x"));
    collect(fs->Touch("/proc/cpuinfo"));
    collect(fs->WriteFile("/proc/cpuinfo", "x", false));
    ASSERT_EQ(errs.size(), 12u);
    for (const auto& e : errs) {
        EXPECT_EQ(e.Message(), "read-only file system");
        // Equal texts would not be enough: base::Is shows that callers can test for one and the
        // same error, whichever method returned it.
        EXPECT_TRUE(base::Is(e, errs[0]));
    }
    EXPECT_THAT(fs->ReadFile("/proc/cpuinfo"), IsOk());
}

TEST_F(ProcFSTest, HostProcFilesWinWhereTheyAreReadFirst) {
    const std::vector<std::string> hostFirst = {
        "cpuinfo",     "meminfo",    "uptime",  "loadavg",    "stat",
        "filesystems", "interrupts", "ioports", "partitions", "diskstats"};
    // Taken while the host root is still empty, so the built-in text is at hand when the host file
    // is emptied further down.
    std::string builtinLoadavg = fs->Resolve("/proc/loadavg").value();
    // The byte 0xff is not valid UTF-8. Resolve must pass host bytes through unchanged; only the
    // JSON reply replaces them.
    for (const auto& name : hostFirst) put("proc/" + name, "host " + name + "\n\xff\n");
    for (const auto& name : hostFirst)
        EXPECT_THAT(fs->Resolve("/proc/" + name), Optional("host " + name + "\n\xff\n")) << name;
    // Invalid UTF-8 reaches a service client as U+FFFD.
    EXPECT_EQ(handle("\"/proc/loadavg\"").Data.str(), "\"host loadavg\\n\xEF\xBF\xBD\\n\"");

    // An empty host file counts as absent.
    put("proc/loadavg", "");
    EXPECT_THAT(fs->Resolve("/proc/loadavg"), Optional(builtinLoadavg));

    // These are always built in, whatever the host has.
    const std::vector<std::string> builtIn = {
        "mounts",       "modules",  "config",    "net/tcp",     "net/udp",
        "net/arp",      "net/dev",  "net/route", "self/status", "self/cmdline",
        "self/environ", "self/cwd", "self/maps"};
    std::vector<std::string> before;
    // All the texts are collected before the first host file is written; merging the two loops
    // would let a host file influence a text recorded after it.
    for (const auto& name : builtIn) before.push_back(fs->Resolve("/proc/" + name).value());
    for (const auto& name : builtIn) put("proc/" + name, "host\n");
    for (size_t i = 0; i < builtIn.size(); i++)
        EXPECT_THAT(fs->Resolve("/proc/" + builtIn[i]), Optional(before[i])) << builtIn[i];
}

TEST_F(ProcFSTest, VersionAndCmdlineTakeTheHostTextTidied) {
    const std::string head = "Zelko version " + buildinfo::Version() + " (vashmoor 4.2.1)";
    // The host line is trimmed at both ends and follows the tree's own version line, with exactly
    // one newline after it.
    put("proc/version", "  Linux version 6.1.0 (gcc 12)\n\n");
    EXPECT_THAT(fs->Resolve("/proc/version"), Optional(head + "\nLinux version 6.1.0 (gcc 12)\n"));
    // Only white space is left with nothing after trimming, so it counts the same as a missing
    // file.
    put("proc/version", " \n\t");
    EXPECT_THAT(fs->Resolve("/proc/version"),
                Optional(head + " \xE2\x80\x94 underlying kernel version unavailable\n"));

    // However many newlines the host text ends with, two here and none in the next step, the
    // result ends with exactly one.
    put("proc/cmdline", "console=ttyS0 quiet\n\n");
    EXPECT_THAT(fs->Resolve("/proc/cmdline"), Optional("console=ttyS0 quiet\n"s));
    put("proc/cmdline", "console=ttyS0");
    EXPECT_THAT(fs->Resolve("/proc/cmdline"), Optional("console=ttyS0\n"s));
    put("proc/cmdline", "");
    EXPECT_THAT(fs->Resolve("/proc/cmdline"),
                Optional("(kernel cmdline unavailable: no host /proc)\n"s));
}

TEST_F(ProcFSTest, HostSysFilesAndListingsComeFirst) {
    put("sys/kernel/hostname", "buildbox\n");
    put("sys/power/state", "freeze\n");
    put("sys/class/net/eth1", "host eth1\n");
    put("sys/devices/virtual/dmi/id/product_name", "Standard PC\n");
    put("sys/block/vda/stat", "");  // empty: the built-in text applies
    mkdir("sys/power/pm_async");    // a directory where a file is asked: built in, or none
    mkdir("sys/module/nvme");
    const textCase cases[] = {
        {"/sys/kernel/hostname", "buildbox\n"},
        {"/sys/power/state", "freeze\n"},
        {"/sys/class/net/eth1", "host eth1\n"},
        {"/sys/devices/virtual/dmi/id/product_name", "Standard PC\n"},
        {"/sys/block/vda/stat",
         "    1842      120    32768      480      923       60    16384      240        0      "
         "720      720\n"},
        {"/sys/module/nvme", "name: nvme\nsize: 53248\nused_by: -\nloaded: false\n"},
    };
    for (const auto& c : cases) EXPECT_THAT(fs->Resolve(c.path), Optional(c.want)) << c.path;
    // The host has a directory there and there is no built-in text, so the path stays without one,
    // although /sys/power lists the name.
    EXPECT_EQ(fs->Resolve("/sys/power/pm_async"), std::nullopt);
    EXPECT_EQ(fs->Resolve("/sys/class/net/eth2"), std::nullopt);

    // Host-first listings give the host's names sorted; the others stay built in.
    EXPECT_THAT(fs->ListDir("/sys"),
                Optional(std::vector<std::string>{"block", "class", "devices", "kernel", "module",
                                                  "power"}));
    // The host listing replaces the built-in one and is not merged with it: of the nine built-in
    // modules only nvme is left.
    EXPECT_THAT(fs->ListDir("/sys/module"), Optional(std::vector<std::string>{"nvme"}));
    EXPECT_THAT(fs->ListDir("/sys/power"), Optional(std::vector<std::string>{
                                               "state", "wakeup_count", "pm_async", "mem_sleep"}));
    // An empty host directory counts as absent.
    mkdir("sys/bus");
    EXPECT_THAT(fs->ListDir("/sys/bus"),
                Optional(std::vector<std::string>{"pci", "usb", "i2c", "platform"}));
    // A host directory lists as a directory; a host file as a file.
    ASSERT_OK_AND_ASSIGN(auto sys, fs->ReadDir("/sys"));
    // The new bus directory sorts between block and class, which puts class at index 2.
    EXPECT_EQ(sys[2], (DirEntry{"class", true, 0}));
}

TEST_F(ProcFSTest, HostSysNeverLeavesSysNorServesRootOnlyFiles) {
    // This file is readable by everyone, so when a path leading to it gives nothing, the reason is
    // its place outside sys/ and not its mode.
    put("etc/hostname", "outside\n");
    // What counts is the read bit for others, not whether this program could open the file. 0600
    // and 0640 lack it and are passed over, even when the tests run as root; 0444 has it and is
    // served.
    put("sys/kernel/secret", "root only\n", 0600);
    put("sys/kernel/hostname", "root only\n", 0640);
    put("sys/kernel/osrelease", "6.1.0\n", 0444);
    put("sys/class/net/eth0", "host eth0\n");
    ASSERT_EQ(::symlink((host_ + "/etc/hostname").c_str(), (host_ + "/sys/kernel/abs").c_str()), 0);
    // Relative targets start from the link's own directory, sys/kernel, so two steps up reach the
    // host root and then etc/hostname. The next link goes up only one step and stays below sys/,
    // so it is followed.
    ASSERT_EQ(::symlink("../../etc/hostname", (host_ + "/sys/kernel/up").c_str()), 0);
    ASSERT_EQ(::symlink("../class/net/eth0", (host_ + "/sys/kernel/inside").c_str()), 0);
    // The mode that matters is that of the file the link leads to; a link's own mode says nothing
    // about it.
    ASSERT_EQ(::symlink("../kernel/secret", (host_ + "/sys/kernel/toSecret").c_str()), 0);
    // Opening a fifo for reading normally waits for a writer, and none ever comes here. The tree
    // has to turn it down without blocking, or this test would hang.
    ASSERT_EQ(::mkfifo((host_ + "/sys/kernel/fifo").c_str(), 0644), 0);

    const textCase cases[] = {
        {"/sys/kernel/osrelease", "6.1.0\n"},
        {"/sys/kernel/hostname", "zelko\n"},  // unreadable by others: the built-in text
        {"/sys/kernel/inside", "host eth0\n"},
    };
    for (const auto& c : cases) EXPECT_THAT(fs->Resolve(c.path), Optional(c.want)) << c.path;
    // Besides the links and the fifo, this covers ".." elements and a doubled slash. In
    // /sys//etc/hostname the part after "/sys/" is itself an absolute path, which must not be read
    // as one.
    for (const char* path :
         {"/sys/kernel/secret", "/sys/kernel/toSecret", "/sys/kernel/abs", "/sys/kernel/up",
          "/sys/../etc/hostname", "/sys/kernel/../../etc/hostname", "/sys//etc/hostname",
          "/sys/kernel/fifo"})
        EXPECT_EQ(fs->Resolve(path), std::nullopt) << path;
}

TEST_F(ProcFSTest, Client) {
    using testing::Outcome;
    // Here `testing` is the project's own zelko::svc::testing, which is why gmock's names are
    // written with a leading `::` in this file. A successful call is compared as JSON text, so the
    // newline shows as a backslash and an n; a refusal is "refused: " followed by the service's
    // error text.
    testing::RunClientCases<ProcfsClient>(
        *fs,
        {
            {[](ProcfsClient& c) { return Outcome(c.Read("/proc/loadavg")); },
             R"("0.12 0.08 0.05 1/142 1834\n")"},
            {[](ProcfsClient& c) { return Outcome(c.Read("/proc")); }, "refused: not found: /proc"},
            {[](ProcfsClient& c) { return Outcome(c.List("/sys/power")); },
             R"(["state","wakeup_count","pm_async","mem_sleep"])"},
            {[](ProcfsClient& c) { return Outcome(c.List("/proc/cpuinfo")); },
             "refused: not a procfs directory: /proc/cpuinfo"},
        });
}

}  // namespace
}  // namespace zelko::svc
