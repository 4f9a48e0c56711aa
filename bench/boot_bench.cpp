// Boot time under QEMU (TCG) on one kernel, to a shell prompt on both sides: the static
// tarmun as /init through its boot menu (entry 2, the console shell) and a login to the
// shell's prompt, beside a BusyBox init script reaching its shell prompt. Both are packed by
// the initramfs writer; one item is one boot, timed from QEMU's start to the prompt on the
// serial line. One boot of each per run, ours first: scripts/bench.sh runs the program
// several times, so the two alternate.
//   ZELKO_BOOT_BENCH_TARMUN  the static program (default build/release/src/main/tarmun)
//   ZELKO_QEMU_KERNEL        kernel image (default: the newest /boot/vmlinuz-*)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/io.h"
#include "base/proc.h"
#include "core/initramfs/cpio.h"

namespace {

namespace base = zelko::base;
namespace initramfs = zelko::initramfs;
namespace fs = std::filesystem;

constexpr auto kBootTimeout = std::chrono::seconds(120);
// Kernel messages stay off the serial line, as under scripts/qemu.sh; set-up is skipped so
// the first boot goes straight to the menu. The words with '=' and no dot reach init's
// environment: plain output, and the password of the template login "user".
constexpr const char* kPassword = "bench-login";
const std::string kAppend =
    "console=ttyS0 quiet panic=-1 zelko.skip_provision=1 NO_COLOR=1 ZELKO_USER_PASSWORD=" +
    std::string(kPassword);
// The input modules the early phase loads, packed as scripts/qemu.sh packs them.
constexpr const char* kInputModules[] = {"hid/hid.ko", "usb/host/xhci-pci.ko",
                                         "hid/usbhid/usbhid.ko", "hid/hid-generic.ko",
                                         "input/mouse/psmouse.ko"};
constexpr const char* kBusyboxInit =
    "#!/bin/busybox sh\n"
    "/bin/busybox mount -t devtmpfs devtmpfs /dev\n"
    "exec </dev/console >/dev/console 2>&1\n"
    "PS1='busybox# ' exec /bin/busybox sh -i\n";

std::string envOr(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

std::string newestKernel() {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/boot", ec)) {
        std::string name = e.path().filename().string();
        if (name.starts_with("vmlinuz-")) found.push_back(e.path().string());
    }
    if (found.empty()) return "";
    return *std::max_element(found.begin(), found.end());
}

initramfs::Entry entry(std::string name, uint32_t mode, std::string data) {
    initramfs::Entry e;
    e.Name = std::move(name);
    e.Mode = mode;
    e.Data = std::move(data);
    return e;
}

initramfs::Entry dir(std::string name) {
    return entry(std::move(name), S_IFDIR | 0755, "");
}

initramfs::Entry file(std::string name, std::string data, uint32_t perm) {
    return entry(std::move(name), S_IFREG | perm, std::move(data));
}

base::Result<void> writeImage(const std::string& path,
                              const std::vector<initramfs::Entry>& entries) {
    base::StringWriter out;
    TRY(initramfs::WriteGz(out, entries));
    return base::WriteFile(path, out.String(), 0644);
}

// Boot images made once per run, in a directory removed at exit.
struct Images {
    std::string kernel;
    std::string ours;     // initrd with tarmun as /init; empty when it could not be made
    std::string busybox;  // initrd with busybox; empty when it could not be made
    std::string error;    // why one is missing
    std::string work;

    ~Images() {
        std::error_code ec;
        if (!work.empty()) fs::remove_all(work, ec);
    }
};

base::Result<std::string> strippedProgram(const std::string& program, const std::string& work) {
    // The debug sections are nine tenths of the file and only slow the kernel's unpacking.
    const std::string stripped = work + "/tarmun";
    TRY(base::RunCapture({"/usr/bin/objcopy", "--strip-debug", program, stripped}, {},
                         std::chrono::seconds(60)));
    return base::ReadFile(stripped, size_t{1} << 30);
}

std::string buildOurs(Images& im) {
    const std::string program = envOr("ZELKO_BOOT_BENCH_TARMUN", "build/release/src/main/tarmun");
    if (::access(program.c_str(), X_OK) != 0) {
        return "no static tarmun at " + program + " (make release)";
    }
    auto init = strippedProgram(program, im.work);
    if (!init.ok()) return init.error().Message();
    std::vector<initramfs::Entry> entries = {
        dir("dev"), dir("proc"), dir("sys"),
        dir("tmp"), dir("root"), file("init", std::move(init.value()), 0755)};
    const std::string release = im.kernel.substr(im.kernel.rfind("/vmlinuz-") + 9);
    const std::string modules = "lib/modules/" + release + "/kernel/drivers/";
    for (const char* m : kInputModules) {
        auto ko = base::ReadFile("/" + modules + m, size_t{64} << 20);
        if (!ko.ok()) continue;  // the early phase skips a module it cannot open
        const std::string path = modules + m;
        for (size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            std::string parent = path.substr(0, slash);
            if (std::none_of(entries.begin(), entries.end(),
                             [&](const initramfs::Entry& e) { return e.Name == parent; })) {
                entries.push_back(dir(std::move(parent)));
            }
        }
        entries.push_back(file(path, std::move(ko.value()), 0644));
    }
    auto written = writeImage(im.work + "/ours.gz", entries);
    if (!written.ok()) return written.error().Message();
    im.ours = im.work + "/ours.gz";
    return "";
}

std::string buildBusybox(Images& im) {
    auto program = base::ReadFile("/bin/busybox", size_t{64} << 20);
    if (!program.ok()) return "no /bin/busybox (busybox-static): " + program.error().Message();
    std::vector<initramfs::Entry> entries = {dir("bin"),
                                             dir("dev"),
                                             dir("proc"),
                                             dir("sys"),
                                             dir("tmp"),
                                             dir("root"),
                                             file("bin/busybox", std::move(program.value()), 0755),
                                             file("init", kBusyboxInit, 0755)};
    auto written = writeImage(im.work + "/linux.gz", entries);
    if (!written.ok()) return written.error().Message();
    im.busybox = im.work + "/linux.gz";
    return "";
}

Images& images() {
    static Images im = [] {
        Images im;
        im.kernel = envOr("ZELKO_QEMU_KERNEL", newestKernel());
        if (im.kernel.empty() || ::access("/usr/bin/qemu-system-x86_64", X_OK) != 0) {
            im.error = "needs qemu-system-x86_64 and a kernel /boot/vmlinuz-*";
            return im;
        }
        char tmpl[] = "/tmp/boot_bench.XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            im.error = "mkdtemp failed";
            return im;
        }
        im.work = tmpl;
        std::string why = buildOurs(im);
        std::string whyBusybox = buildBusybox(im);
        im.error = why.empty() ? whyBusybox : why;
        return im;
    }();
    return im;
}

// One step of a boot: wait for `expect` on the serial line, then type `send` (when set).
struct step {
    std::string expect;
    std::string send;
};

// Starts QEMU on `initrd`, takes `steps` in turn and gives the seconds until the last one's
// text appears, or an error when QEMU ends or the time-out passes first. QEMU is killed
// either way.
base::Result<double> bootThrough(const std::string& initrd, const std::vector<step>& steps) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
        return base::Error::FromErrno("pipe", errno);
    base::Fd rd(out[0]);
    base::Fd wr(out[1]);
    base::Fd keys(in[1]);
    base::Fd qemuIn(in[0]);
    base::SpawnOptions opts;
    opts.path = "/usr/bin/qemu-system-x86_64";
    opts.argv = {opts.path,    "-m",         "1024",    "-smp",          "2",
                 "-nographic", "-no-reboot", "-kernel", images().kernel, "-initrd",
                 initrd,       "-append",    kAppend};
    opts.fds = {{qemuIn.get(), 0}, {wr.get(), 1}, {wr.get(), 2}};
    opts.inherit_env = base::InheritEnv::Yes;
    const auto start = std::chrono::steady_clock::now();
    base::Child qemu = TRY(base::Spawn(opts));
    wr = base::Fd();
    qemuIn = base::Fd();

    std::string seen;
    size_t next = 0;
    std::optional<double> took;
    const auto deadline = start + kBootTimeout;
    while (!took && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd = {rd.get(), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (::poll(&pfd, 1, static_cast<int>(std::max<int64_t>(left.count(), 1))) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(rd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // QEMU ended
        seen.append(buf, static_cast<size_t>(n));
        // The serial line ends typed lines with a carriage return, as a terminal does.
        for (size_t at; !took && (at = seen.find(steps[next].expect)) != std::string::npos;) {
            seen.erase(0, at + steps[next].expect.size());
            if (++next == steps.size()) {
                took =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                break;
            }
            const std::string line = steps[next - 1].send + "\r";
            if (!steps[next - 1].send.empty() &&
                ::write(keys.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                break;
        }
        // Only a marker's length of the tail can still start a match.
        if (!took && seen.size() > 1 << 16) seen.erase(0, seen.size() - 256);
    }
    (void)qemu.Kill(SIGKILL);  // fails only when it has already ended
    (void)qemu.Wait();
    if (took) return *took;
    return base::Error::New("boot: no " + steps[next].expect + " on the serial line; last: " +
                            seen.substr(seen.size() > 300 ? seen.size() - 300 : 0));
}

void runBoot(benchmark::State& state, const std::string& initrd, const std::vector<step>& steps) {
    if (initrd.empty()) {
        state.SkipWithError(images().error.c_str());
        return;
    }
    for (auto _ : state) {
        auto took = bootThrough(initrd, steps);
        if (!took.ok()) {
            state.SkipWithError(took.error().Message().c_str());
            return;
        }
        state.SetIterationTime(took.value());
    }
    state.SetItemsProcessed(state.iterations());
}

// The menu, entry 2, the login, the shell's prompt.
void Boot_ours(benchmark::State& state) {
    runBoot(state, images().ours,
            {{"Select ", "2"},
             {"login: ", "user"},
             {"password: ", kPassword},
             {"Logged in as user", ""},
             {"$ ", ""}});
}
BENCHMARK(Boot_ours)
    ->Name("Boot/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

void Boot_linux(benchmark::State& state) {
    runBoot(state, images().busybox, {{"busybox# ", ""}});
}
BENCHMARK(Boot_linux)
    ->Name("Boot/linux")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
