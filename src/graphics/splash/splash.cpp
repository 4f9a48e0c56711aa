// The boot splash: the banner with the hardware summary, one line per completed phase, and
// the console held in graphics mode while it shows.
#include "graphics/splash/splash.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/file.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "graphics/font/font.h"
#include "graphics/splash/internal/machine.h"

namespace zelko::splash {

namespace internal {

namespace {

// A /proc file is read with a limit of 16 MiB, and within it a line over 64 KiB ends the walk; the
// pairs already passed to the callback still count.
constexpr size_t kProcReadLimit = 16 << 20;
constexpr size_t kCPUInfoLineLimit = 64 << 10;

// A function-local static, so it is built on first use, and RealMachine opens nothing by being
// called. ScopedMachine swaps the contents of this same object and no lock guards it, hence the
// rule to replace it only before a splash opens.
Machine& current() {
    static Machine m = RealMachine();
    return m;
}

// The processors in the calling thread's affinity mask, which may be fewer than the hardware has.
// A failed call or an empty mask gives 1, so the banner never reports zero.
int affinityCPUs() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(CPU_COUNT(&set), 1);
}

// Each line of a file split at its first ":" into a trimmed key and value; false from `fn`
// ends the walk.
template <typename Fn>
void eachKeyValue(const std::string& path, Fn fn) {
    auto text = base::ReadFile(path, kProcReadLimit);
    if (!text.ok()) return;
    std::string_view rest = *text;
    while (!rest.empty()) {
        // With no newline left, find gives npos and the minimum turns it into the end of the text,
        // so an unterminated last line is still read.
        const size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        // Drops the newline too, but no more than is left: for "a:1" without a newline, end + 1 is
        // 4 while only 3 bytes remain, and removing more than the size is undefined.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        // As a line scanner does, a line too long to hold ends the reading.
        if (line.size() > kCPUInfoLineLimit) return;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (!fn(base::strconv::TrimSpace(line.substr(0, colon)),
                base::strconv::TrimSpace(line.substr(colon + 1)))) {
            return;
        }
    }
}

// One walk both counts the "processor" entries and keeps the first "model name". It has to run to
// the end of the file, since the processors after the first model still need counting.
std::string cpuLine(const Machine& m) {
    int processors = 0;
    std::string model;
    bool found = false;
    eachKeyValue(m.procDir + "/cpuinfo", [&](std::string_view key, std::string_view value) {
        if (key == "processor") ++processors;
        // A flag rather than a test for an empty model: a "model name:" with no value counts as
        // found and gives "CPU:  (1 threads)" for one processor.
        if (key == "model name" && !found) {
            model = value;
            found = true;
        }
        return true;
    });
    // Without a model name the counted processors are dropped and the affinity count is shown
    // instead.
    if (!found) return base::Sprintf("CPU: %d logical threads", m.logicalCPUs());
    return base::Sprintf("CPU: %s (%d threads)", model,
                         processors > 0 ? processors : m.logicalCPUs());
}

// The first MemTotal in whole mebibytes. A missing file, a missing key or a value that does not
// parse gives 0, which HardwareLines takes as no DRAM line.
uint64_t memTotalMB(const Machine& m) {
    uint64_t mb = 0;
    eachKeyValue(m.procDir + "/meminfo", [&](std::string_view key, std::string_view value) {
        if (key != "MemTotal") return true;
        const std::vector<std::string> fields = base::strconv::Fields(value);
        if (!fields.empty()) {
            // The first field is in KiB and the unit after it is ignored: 16384000 >> 10 is 16000.
            if (auto kib = base::strconv::ParseUint(fields[0]); kib.ok()) mb = *kib >> 10;
        }
        return false;
    });
    return mb;
}

// The entries of a directory by name.
std::vector<std::string> sortedEntries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms keep a missing directory from throwing: it gives an empty list, and an
    // error midway gives the names read so far.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified; sorting makes the first match in nicLine and diskLine
    // repeatable. The order is by bytes, so "eth10" comes before "eth2".
    std::sort(names.begin(), names.end());
    return names;
}

// `ok` tells an unreadable file from an empty one, as both return an empty string.
std::string readTrimmed(const std::string& path, bool* ok) {
    auto text = base::ReadFile(path, 4096);
    *ok = text.ok();
    return text.ok() ? std::string(base::strconv::TrimSpace(*text)) : std::string();
}

// Takes the first interface by name, other than loopback, whose address file can be read; one
// without such a file is passed over. Empty when there is none.
std::string nicLine(const Machine& m) {
    const std::string dir = m.sysDir + "/class/net";
    for (const std::string& name : sortedEntries(dir)) {
        if (name == "lo") continue;
        bool ok = false;
        const std::string addr = readTrimmed(dir + "/" + name + "/address", &ok);
        if (ok) return base::Sprintf("NIC: %s (%s)", name, addr);
    }
    return "";
}

// Takes the first block device by name with a non-zero size, leaving out loop, RAM and optical
// devices by their prefix. A size of 41943040 sectors shifted by 21 shows 20 GB; anything under 1
// GiB shows 0 GB.
std::string diskLine(const Machine& m) {
    const std::string dir = m.sysDir + "/block";
    for (const std::string& name : sortedEntries(dir)) {
        if (name.starts_with("loop") || name.starts_with("ram") || name.starts_with("sr")) {
            continue;
        }
        bool ok = false;
        const std::string size = readTrimmed(dir + "/" + name + "/size", &ok);
        auto sectors = base::strconv::ParseUint(size);
        // An unreadable size file reaches ParseUint as an empty string, so `ok` is checked before
        // the parsed value is used.
        if (!ok || !sectors.ok() || *sectors == 0) continue;
        // 512-byte sectors to whole gibibytes.
        return base::Sprintf("DISK: /dev/%s (%d GB)", name, *sectors >> 21);
    }
    return "";
}

}  // namespace

Machine RealMachine() {
    Machine m;
    m.openFB = [] { return framebuffer::FB::Open(""); };
    m.procDir = "/proc";
    m.sysDir = "/sys";
    m.logicalCPUs = affinityCPUs;
    m.openConsole = [] { return ::open("/dev/tty0", O_RDWR | O_NOCTTY | O_CLOEXEC); };
    m.setConsoleMode = [](int fd, int mode) {
        // KDSETMODE takes the mode itself as its argument, not a pointer to it; ioctl is variadic,
        // so the cast gives it the full width expected.
        return ::ioctl(fd, KDSETMODE, static_cast<unsigned long>(mode));
    };
    return m;
}

const Machine& CurrentMachine() {
    return current();
}

// The old machine is moved out by the initialiser before the body overwrites it. Nested scopes
// must end in reverse order, or an inner machine would be put back last.
ScopedMachine::ScopedMachine(Machine m) : saved_(std::move(current())) {
    current() = std::move(m);
}

ScopedMachine::~ScopedMachine() {
    current() = std::move(saved_);
}

// Works only through the given record, so the same code reads a test's directories. The CPU line
// is always first; the others close up when one is missing.
std::vector<std::string> HardwareLines(const Machine& m) {
    std::vector<std::string> lines = {cpuLine(m)};
    if (const uint64_t mb = memTotalMB(m); mb > 0) {
        lines.push_back(base::Sprintf("DRAM: %d MB detected", mb));
    }
    // By value, because the elements of an initialiser list are const and could not be moved from
    // through a reference.
    for (std::string l : {nicLine(m), diskLine(m)}) {
        if (!l.empty()) lines.push_back(std::move(l));
    }
    return lines;
}

}  // namespace internal

namespace {

constexpr framebuffer::Color kBackground = framebuffer::RGB(0x05, 0x06, 0x0a);
constexpr framebuffer::Color kTitle = framebuffer::RGB(0xe6, 0xec, 0xd8);
constexpr framebuffer::Color kSubtitle = framebuffer::RGB(0x6c, 0x7a, 0x60);
constexpr framebuffer::Color kRule = framebuffer::RGB(0x1e, 0x2a, 0x1e);
constexpr framebuffer::Color kText = framebuffer::RGB(0xcb, 0xd3, 0xc0);
constexpr framebuffer::Color kStatus = framebuffer::RGB(0x8f, 0xb8, 0x7a);
constexpr std::string_view kKernelCodename = "Vashmoor";

// "/dev/tty0" in graphics mode; -1 when it cannot be opened or switched.
int grabConsole() {
    const internal::Machine& m = internal::CurrentMachine();
    const int fd = m.openConsole();
    if (fd < 0) return -1;
    // A console that opens but will not switch is closed here, so -1 always means there is nothing
    // for Stop to undo.
    if (m.setConsoleMode(fd, KD_GRAPHICS) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// The framebuffer comes first: when it fails, TRY returns before the console has been touched. A
// console that cannot be held, or a task that does not start, is not an error, and the splash goes
// on without it.
base::Result<std::unique_ptr<Splash>> Splash::Open() {
    std::unique_ptr<framebuffer::FB> fb = TRY(internal::CurrentMachine().openFB());
    std::unique_ptr<Splash> sp(new Splash(std::move(fb), grabConsole()));
    sp->drawBanner();
    // The task holds nothing and draws nothing: it lives from Open to Stop.
    auto task = base::Task::Start("splash", [](base::CancelToken& stop) { stop.Wait(); });
    if (task.ok()) sp->task_ = std::move(task.value());
    return sp;
}

// The sizes are read from fb_, since the parameter has already been moved from. This relies on fb_
// being declared before w_ and h_ in the class.
Splash::Splash(std::unique_ptr<framebuffer::FB> fb, int consoleFD)
    : fb_(std::move(fb)), w_(fb_->W()), h_(fb_->H()), consoleFD_(consoleFD) {}

Splash::~Splash() {
    Stop();
}

// Uses appendLineLocked under its own lock, as appendLines would take mu_ a second time and flush
// on its own. The whole banner is presented by the single Flush at the end.
void Splash::drawBanner() {
    base::MutexLock lock(mu_);
    framebuffer::FB& fb = *fb_;
    fb.Clear(kBackground);
    font::DrawText(fb, 30, 22, "Zelko boot log", kTitle, 2);
    font::DrawText(fb, 30, 42, "Rev 2.4  ·  " + std::string(kKernelCodename) + " platform init",
                   kSubtitle, 1);
    fb.FillRect(30, 58, w_ - 60, 1, kRule);
    lines_.clear();
    for (std::string& text : internal::HardwareLines(internal::CurrentMachine())) {
        appendLineLocked(Line{std::move(text), "OK"});
    }
    fb.Flush();
}

void Splash::appendLines(std::vector<Line> lines) {
    base::MutexLock lock(mu_);
    // Null once Handoff has moved the framebuffer out; the lines are then neither drawn nor
    // recorded.
    if (!fb_) return;
    for (Line& l : lines) appendLineLocked(std::move(l));
    fb_->Flush();
}

void Splash::appendLineLocked(Line l) {
    // Drawn under the lock: the FB has none, and two tasks may mark at once.
    lines_.push_back(std::move(l));
    const Line& line = lines_.back();
    // The line is already in the list, so the first gets 52 + 18 = 70 and the second 88. Nothing
    // scrolls: lines past the bottom are still recorded.
    const int y = 52 + 18 * static_cast<int>(lines_.size());
    font::DrawText(*fb_, 30, y, line.text, kText, 1);
    if (!line.status.empty()) {
        // Right-aligns at 8 pixels a byte: "OK" takes 16 and starts at w_ - 46, ending 30 from the
        // edge. A status outside ASCII would be placed too far left.
        const int x = w_ - 8 * static_cast<int>(line.status.size()) - 30;
        font::DrawText(*fb_, x, y, line.status, kStatus, 1);
    }
}

void Splash::Mark(std::string_view phase, std::string_view detail) {
    const std::string d(detail);
    if (phase == "kernel") {
        appendLines({{"ZelkoKernel: " + d, "OK"}});
    } else if (phase == "services") {
        appendLines({{"svchost: " + d, "OK"}});
    } else if (phase == "network") {
        appendLines({{"NIC: eth0 — " + d, "OK"}});
    } else if (phase == "ready") {
        // Both at once, so that no other phase's line comes between them.
        appendLines({{"All phases initialized", "OK"}, {"Handing off to desktop", ""}});
    }
}

// Also run by Handoff and the destructor, hence the flag. Neither stopped_ nor consoleFD_ is under
// mu_, so these calls belong to one task, unlike Mark.
void Splash::Stop() {
    if (stopped_) return;
    stopped_ = true;
    task_.Stop();
    // Checked only after the task has been stopped, since the task may run even when no console is
    // held.
    if (consoleFD_ < 0) return;
    const internal::Machine& m = internal::CurrentMachine();
    (void)m.setConsoleMode(consoleFD_, KD_TEXT);  // the descriptor goes either way
    // Clear the text screen and put the cursor home.
    constexpr std::string_view kClear = "\x1b[2J\x1b[H";
    (void)base::WriteAll(consoleFD_, kClear, "/dev/tty0");
    ::close(consoleFD_);
    consoleFD_ = -1;
}

std::unique_ptr<framebuffer::FB> Splash::Handoff() {
    // Done before taking mu_, which Stop does not need. The move below leaves fb_ null, the state
    // that appendLines tests for and that a second Handoff returns.
    Stop();
    base::MutexLock lock(mu_);
    return std::move(fb_);
}

std::vector<Line> Splash::Lines() const {
    base::MutexLock lock(mu_);
    return lines_;
}

}  // namespace zelko::splash
