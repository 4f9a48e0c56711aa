// Finding the input devices: the kernel's list in procfs, else the capability files of
// sysfs, else every event node; then ranked so that a pointer comes first.

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include "base/file.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "hid/input/internal/devices.h"

namespace zelko::input::internal {

namespace {

// The kernel's list holds a few hundred bytes a device; a longer text is not its list.
constexpr size_t kProcLimit = size_t{1} << 20;
// A sysfs attribute is at most a page.
constexpr size_t kSysfsLimit = size_t{64} << 10;

constexpr uint64_t kEvKeyRelAbs =
    (uint64_t{1} << kEvKey) | (uint64_t{1} << kEvRel) | (uint64_t{1} << kEvAbs);
constexpr uint64_t kKeyA = 30;

std::string_view lastElement(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A file of the device's sysfs directory, found by the device node's name ("event3").
std::string sysfsFile(const Settings& s, std::string_view path, std::string_view rel) {
    std::string out = s.SysClassInput;
    out += '/';
    out += lastElement(path);
    out += '/';
    out += rel;
    return out;
}

bool readSysfs(const std::string& file, std::string& out) {
    auto text = base::ReadRegularFile(file, kSysfsLimit);
    if (!text.ok()) return false;
    out = std::move(text).release_value();
    return true;
}

bool capPresent(const std::string& file) {
    std::string text;
    return readSysfs(file, text) && base::strconv::TrimSpace(text) != "0";
}

// A handler or directory name that names an event node of the device folder. Nothing that
// could lead out of that folder is taken.
bool isEventName(std::string_view name) {
    return name.starts_with("event") && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string devPath(std::string_view devRoot, std::string_view name) {
    std::string out(devRoot);
    out += '/';
    out += name;
    return out;
}

// The names starting with "event" in `dir`, sorted; none when it cannot be read.
std::vector<std::string> eventNames(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
        if (isEventName(e->d_name)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

Caps capsOf(const Settings& s, std::string_view path) {
    Caps c;
    c.Rel = capPresent(sysfsFile(s, path, "device/capabilities/rel"));
    c.Abs = capPresent(sysfsFile(s, path, "device/capabilities/abs"));
    c.Key = capPresent(sysfsFile(s, path, "device/capabilities/key"));
    return c;
}

// The event nodes whose sysfs capabilities name keys, relative or absolute axes.
std::vector<std::string> capsFromSysfs(const Settings& s) {
    std::vector<std::string> paths;
    for (const std::string& name : eventNames(s.SysClassInput)) {
        const Caps c = capsOf(s, name);
        if (c.Rel || c.Abs || c.Key) paths.push_back(devPath(s.DevInput, name));
    }
    return paths;
}

void dropDuplicates(std::vector<std::string>& paths) {
    std::set<std::string> seen;
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (std::string& p : paths) {
        if (seen.insert(p).second) out.push_back(std::move(p));
    }
    paths = std::move(out);
}

std::vector<std::string> discoverPaths(const Settings& s) {
    std::vector<std::string> paths;
    if (auto text = base::ReadRegularFile(s.ProcDevices, kProcLimit); text.ok())
        paths = ParseHandlersFromProc(*text, s.DevInput);
    if (paths.empty()) paths = capsFromSysfs(s);
    if (paths.empty()) {
        for (const std::string& name : eventNames(s.DevInput))
            paths.push_back(devPath(s.DevInput, name));
    }
    dropDuplicates(paths);
    return paths;
}

// The group of a device in discovery order, 0 first. A device with keys and no axes is a
// keyboard whatever its name says.
int rankOf(const Found& f) {
    const bool axes = f.Has.Rel || f.Has.Abs;
    if (f.Has.Key && !axes) return 3;
    const std::string name = base::strings::ToLowerASCII(f.Name);
    if (name.find("tablet") != std::string::npos ||
        (f.Has.Abs && name.find("qemu") != std::string::npos))
        return 0;
    if (f.Has.Abs) return 1;
    if (f.Has.Rel) return 2;
    return 4;
}

bool anyPointer(const std::vector<Found>& found) {
    return std::any_of(found.begin(), found.end(),
                       [](const Found& f) { return f.Has.Rel || f.Has.Abs; });
}

// struct input_absinfo of the kernel's evdev interface.
struct AbsInfo {
    int32_t Value, Minimum, Maximum, Fuzz, Flat, Resolution;
};
constexpr unsigned long evIocGAbs(unsigned axis) {
    return _IOR('E', 0x40 + axis, AbsInfo);
}
constexpr unsigned kAbsX = 0, kAbsY = 1;

int absMaximum(int fd, unsigned axis) {
    AbsInfo info{};
    if (::ioctl(fd, evIocGAbs(axis), &info) != 0) return 0;
    return std::max(info.Maximum, 0);
}

}  // namespace

std::vector<std::string> ParseHandlersFromProc(std::string_view text, std::string_view devRoot) {
    std::vector<std::string> paths;
    std::string_view handlers;
    uint64_t mask = 0;
    const auto closeRecord = [&] {
        bool keep = (mask & kEvKeyRelAbs) != 0;
        if (!keep) {
            const std::string lower = base::strings::ToLowerASCII(handlers);
            keep =
                lower.find("mouse") != std::string::npos || lower.find("kbd") != std::string::npos;
        }
        if (keep) {
            for (const std::string& name : base::strconv::Fields(handlers)) {
                if (isEventName(name)) paths.push_back(devPath(devRoot, name));
            }
        }
        handlers = {};
        mask = 0;
    };
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.empty()) {
            closeRecord();
        } else if (line.starts_with("H: Handlers=")) {
            handlers = line.substr(std::string_view("H: Handlers=").size());
        } else if (line.starts_with("B: EV=")) {
            std::string hex;
            for (const std::string& word : base::strconv::Fields(line.substr(6))) hex += word;
            // A mask that does not read as 64 bits of hexadecimal leaves the one before.
            if (auto v = base::strconv::ParseUint(hex, 16, 64); v.ok()) mask = *v;
        }
    }
    closeRecord();
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool KeyBitSet(std::string_view bitmap, uint64_t bit) {
    const std::vector<std::string> words = base::strconv::Fields(bitmap);
    const uint64_t word = bit / 64;
    if (word >= words.size()) return false;
    auto v = base::strconv::ParseUint(words[words.size() - 1 - word], 16, 64);
    return v.ok() && ((*v >> (bit % 64)) & 1) != 0;
}

std::string DeviceName(const Settings& s, std::string_view path) {
    std::string text;
    if (!readSysfs(sysfsFile(s, path, "device/name"), text)) return "";
    return std::string(base::strconv::TrimSpace(text));
}

Caps DeviceCaps(const Settings& s, std::string_view path) {
    return capsOf(s, path);
}

bool HasTypingKeys(const Settings& s, std::string_view path) {
    std::string bitmap;
    return readSysfs(sysfsFile(s, path, "device/capabilities/key"), bitmap) &&
           KeyBitSet(bitmap, kKeyA);
}

std::pair<int, int> AbsRange(const std::string& path) {
    // Without blocking: a node that is not a device (a FIFO) must not hold the caller.
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return {0, 0};
    return {absMaximum(fd.get(), kAbsX), absMaximum(fd.get(), kAbsY)};
}

std::vector<Found> Discover(const Settings& s) {
    std::vector<std::pair<int, Found>> ranked;
    for (std::string& path : discoverPaths(s)) {
        Found f;
        f.Name = DeviceName(s, path);
        f.Has = capsOf(s, path);
        f.Path = std::move(path);
        const int rank = rankOf(f);
        ranked.emplace_back(rank, std::move(f));
    }
    // The paths are unique by now, so the groups keep every device once.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Found> found;
    found.reserve(ranked.size());
    for (auto& [rank, f] : ranked) found.push_back(std::move(f));
    return found;
}

std::vector<Found> WaitForPointer(const Settings& s, base::Duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<Found> found = Discover(s);
        if (anyPointer(found)) return found;
        std::this_thread::sleep_for(s.PointerPoll);
    }
    return {};
}

base::Duration HotplugPeriod(const Settings& s, base::Duration elapsed) {
    return elapsed > s.HotplugFastFor ? s.HotplugSlow : s.HotplugFast;
}

std::vector<DiscoveredDevice> Discovered(const Settings& s) {
    std::vector<DiscoveredDevice> rows;
    for (Found& f : Discover(s)) {
        DiscoveredDevice d;
        d.TypingKeys = HasTypingKeys(s, f.Path);
        d.Pointer = f.Has.Rel || f.Has.Abs;
        d.Name = std::move(f.Name);
        d.Path = std::move(f.Path);
        rows.push_back(std::move(d));
    }
    return rows;
}

}  // namespace zelko::input::internal

namespace zelko::input {

std::vector<DiscoveredDevice> Discovered() {
    return internal::Discovered(internal::Settings{});
}

}  // namespace zelko::input
