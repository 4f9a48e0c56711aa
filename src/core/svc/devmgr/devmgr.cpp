#include "core/svc/devmgr/devmgr.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <string_view>

#include "base/file.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "core/svc/devmgr/ops.h"

namespace zelko::svc {

namespace {

// The kernel's files are small; these bounds only keep a broken or hostile tree from
// exhausting memory.
constexpr size_t kSysReadLimit = size_t{1} << 20;
constexpr size_t kMaxDirEntries = size_t{1} << 16;
constexpr size_t kInterruptsLimit = size_t{8} << 20;
constexpr size_t kMaxLine = size_t{1} << 20;

constexpr std::string_view kSpace = " \t\n\r\v\f";

// An empty list is the JSON null.
template <typename T>
Msg listReply(uint32_t op, const std::vector<T>& list) {
    Msg m = reply(op, list);
    if (list.empty()) m.Data = base::json::RawJSON("null");
    return m;
}

bool hasPrefix(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

std::string join(std::string_view dir, std::string_view name) {
    std::string out(dir);
    out += '/';
    out += name;
    return out;
}

// The whole file with surrounding white space removed; empty when it cannot be read.
std::string sysRead(const std::string& path) {
    auto text = base::ReadFile(path, kSysReadLimit);
    if (!text.ok()) return "";
    return std::string(base::strconv::TrimSpace(*text));
}

// The entry names of a directory in byte order, without "." and "..", so that no path built
// from them leaves the directory by name; empty when it cannot be listed.
std::vector<std::string> listDir(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return names;
    while (names.size() < kMaxDirEntries) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (e == nullptr) break;
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The last element of a symbolic link's target; empty when the link cannot be read.
std::string linkBase(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) == sizeof buf) return "";
    std::string_view target(buf, static_cast<size_t>(n));
    while (target.size() > 1 && target.back() == '/') target.remove_suffix(1);
    const size_t slash = target.rfind('/');
    if (slash != std::string_view::npos && target.size() > 1) target.remove_prefix(slash + 1);
    return std::string(target);
}

int64_t decimalOrZero(std::string_view s) {
    return base::strconv::ParseInt(s, 10, 64).value_or(0);
}

int64_t hexOrZero(std::string_view s) {
    return static_cast<int64_t>(base::strconv::ParseUint(s, 16, 63).value_or(0));
}

std::vector<std::string_view> fields(std::string_view line, std::string_view seps) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        const size_t b = line.find_first_not_of(seps, i);
        if (b == std::string_view::npos) break;
        size_t e = line.find_first_of(seps, b);
        if (e == std::string_view::npos) e = line.size();
        out.push_back(line.substr(b, e - b));
        i = e;
    }
    return out;
}

struct sensorKind {
    std::string_view type;
    std::string_view unit;
    double value;
};

std::optional<sensorKind> classifySensor(std::string_view file, double raw) {
    if (hasPrefix(file, "temp")) return sensorKind{"temperature", "°C", raw / 1000};
    if (hasPrefix(file, "fan")) return sensorKind{"fan", "RPM", raw};
    if (hasPrefix(file, "in")) return sensorKind{"voltage", "V", raw / 1000};
    if (hasPrefix(file, "power")) return sensorKind{"power", "W", raw / 1000000};
    if (hasPrefix(file, "curr")) return sensorKind{"current", "A", raw / 1000};
    return std::nullopt;
}

// Up to `limit` bytes of the file, and whether its end was reached.
struct boundedText {
    std::string text;
    bool complete = false;
};

std::optional<boundedText> readBounded(const std::string& path, size_t limit) {
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    boundedText out;
    char buf[65536];
    while (out.text.size() < limit) {
        const size_t want = std::min(sizeof buf, limit - out.text.size());
        const ssize_t n = ::read(fd.get(), buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return out;
        if (n == 0) {
            out.complete = true;
            return out;
        }
        out.text.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::optional<IRQInfo> parseInterruptLine(std::string_view line) {
    const std::vector<std::string_view> f = fields(line, kSpace);
    if (f.size() < 2) return std::nullopt;
    std::string_view first = f[0];
    if (!first.empty() && first.back() == ':') first.remove_suffix(1);
    auto num = base::strconv::ParseInt(first, 10, 64);
    if (!num.ok()) return std::nullopt;
    IRQInfo irq{*num, "", 0, true};
    size_t i = 1;
    for (; i < f.size(); ++i) {
        auto n = base::strconv::ParseInt(f[i], 10, 64);
        if (!n.ok()) break;
        if (__builtin_add_overflow(irq.Count, *n, &irq.Count)) {
            irq.Count =
                *n < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        }
    }
    for (; i < f.size(); ++i) {
        if (!irq.Name.empty()) irq.Name += ' ';
        irq.Name += f[i];
    }
    return irq;
}

// Reads or writes the one byte at offset `port` of the port device `path`.
base::Result<void> portIO(const std::string& path, uint16_t port, bool write, uint8_t& byte) {
    base::Fd fd(::open(path.c_str(), (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC));
    if (!fd.valid()) {
        return base::Error::FromErrno(base::Sprintf("devmgr: open for %s port %d of %s",
                                                    write ? "writing" : "reading", port, path),
                                      errno);
    }
    const char* step = write ? "write" : "read";
    ssize_t n;
    do {
        n = write ? ::pwrite(fd.get(), &byte, 1, port) : ::pread(fd.get(), &byte, 1, port);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return base::Error::FromErrno(base::Sprintf("devmgr: %s port %d of %s", step, port, path),
                                      errno);
    }
    if (n == 0) {
        return base::Error::New(base::Sprintf("devmgr: %s port %d of %s: %s", step, port, path,
                                              write ? "nothing written" : "end of file"),
                                base::ErrorCode::Io);
    }
    return {};
}

}  // namespace

std::unique_ptr<Service> NewDevMgr() {
    return NewDevMgr(DevMgrPaths{});
}

std::unique_ptr<DevMgr> NewDevMgr(DevMgrPaths paths) {
    return std::unique_ptr<DevMgr>(new DevMgr(std::move(paths)));
}

Msg DevMgr::Handle(Msg request) {
    try {
        switch (request.Ordinal) {
            case ops::devmgr::kDevices:
                return listReply(ops::devmgr::kDevices, realDevices());
            case ops::devmgr::kDevice:
                return device(request);
            case ops::devmgr::kSensors:
                return listReply(ops::devmgr::kSensors, realSensors());
            case ops::devmgr::kPortRead:
                return portRead(request);
            case ops::devmgr::kPortWrite:
                return portWrite(request);
            case ops::devmgr::kIRQs:
                return listReply(ops::devmgr::kIRQs, realIRQs());
            case ops::devmgr::kPCI:
                return listReply(ops::devmgr::kPCI, realPCI());
            default:
                return errorReply("unknown devmgr operation");
        }
    } catch (const std::bad_alloc&) {
        return errorReply("devmgr: out of memory");
    }
}

std::vector<DevInfo> DevMgr::realDevices() const {
    std::vector<DevInfo> out;
    const std::string classRoot = join(paths_.sys, "class");
    for (const std::string& cls : listDir(classRoot)) {
        const std::string classDir = join(classRoot, cls);
        for (const std::string& entry : listDir(classDir)) {
            const std::string dir = join(classDir, entry);
            DevInfo d{entry, cls, linkBase(join(dir, "device/driver")), "active", 0, 0, 0};
            const std::string dev = sysRead(join(dir, "dev"));
            if (const size_t colon = dev.find(':'); colon != std::string::npos) {
                d.Major = decimalOrZero(std::string_view(dev).substr(0, colon));
                d.Minor = decimalOrZero(std::string_view(dev).substr(colon + 1));
            }
            out.push_back(std::move(d));
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const DevInfo& a, const DevInfo& b) {
        if (a.Type != b.Type) return a.Type < b.Type;
        return a.Name < b.Name;
    });
    return out;
}

std::vector<PCIDev> DevMgr::realPCI() const {
    std::vector<PCIDev> out;
    const std::string root = join(paths_.sys, "bus/pci/devices");
    for (const std::string& entry : listDir(root)) {
        const std::vector<std::string_view> parts = fields(entry, ":.");
        if (parts.size() != 4) continue;
        const std::string dir = join(root, entry);
        auto hexText = [&](std::string_view file) {
            std::string v = sysRead(join(dir, file));
            if (hasPrefix(v, "0x")) v.erase(0, 2);
            return v;
        };
        out.push_back({hexOrZero(parts[1]), hexOrZero(parts[2]), hexOrZero(parts[3]),
                       hexText("vendor"), hexText("device"), hexText("class")});
    }
    return out;
}

std::vector<SensorInfo> DevMgr::realSensors() const {
    constexpr std::string_view kInput = "_input";
    std::vector<SensorInfo> out;
    const std::string root = join(paths_.sys, "class/hwmon");
    for (const std::string& entry : listDir(root)) {
        const std::string dir = join(root, entry);
        const std::string chip = sysRead(join(dir, "name"));
        for (const std::string& file : listDir(dir)) {
            if (file.size() < kInput.size() ||
                std::string_view(file).substr(file.size() - kInput.size()) != kInput) {
                continue;
            }
            auto raw = base::strconv::ParseFloat(sysRead(join(dir, file)));
            // NaN and infinities have no JSON form and would spoil the whole reply.
            if (!raw.ok() || !std::isfinite(*raw)) continue;
            auto kind = classifySensor(file, *raw);
            if (!kind) continue;
            const std::string prefix = file.substr(0, file.size() - kInput.size());
            std::string name = sysRead(join(dir, prefix + "_label"));
            if (name.empty()) name = chip + "/" + prefix;
            out.push_back({std::move(name), std::string(kind->type), kind->value,
                           std::string(kind->unit),
                           kind->type == "temperature" && kind->value > 90});
        }
    }
    return out;
}

std::vector<IRQInfo> DevMgr::realIRQs() const {
    std::vector<IRQInfo> out;
    auto file = readBounded(join(paths_.proc, "interrupts"), kInterruptsLimit);
    if (!file) return out;
    std::string_view rest = file->text;
    bool header = true;
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        // A line cut off by the read bound is not a row.
        if (nl == std::string_view::npos && !file->complete) break;
        const std::string_view line = rest.substr(0, nl);
        if (line.size() > kMaxLine) break;
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (header) {
            header = false;
            continue;
        }
        if (auto irq = parseInterruptLine(line)) out.push_back(std::move(*irq));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const IRQInfo& a, const IRQInfo& b) { return a.Num < b.Num; });
    return out;
}

base::Result<uint8_t> DevMgr::portReadReal(uint16_t port) const {
    uint8_t b = 0;
    TRY(portIO(paths_.port, port, false, b));
    return b;
}

base::Result<void> DevMgr::portWriteReal(uint16_t port, uint8_t value) const {
    return portIO(paths_.port, port, true, value);
}

Msg DevMgr::device(const Msg& request) const {
    std::string name;
    if (auto bad = unmarshalArg(request.Data, name)) return *bad;
    for (DevInfo& d : realDevices()) {
        if (d.Name == name) return reply(ops::devmgr::kDevice, d);
    }
    return errorReply("device not found: " + name);
}

Msg DevMgr::portRead(const Msg& request) const {
    uint16_t port = 0;
    if (auto bad = unmarshalArg(request.Data, port)) return *bad;
    auto value = portReadReal(port);
    if (!value.ok()) return errorReply(value.error().Message());
    return reply(ops::devmgr::kPortRead, portValue{port, *value});
}

Msg DevMgr::portWrite(const Msg& request) const {
    portValue arg;
    if (auto bad = unmarshalArg(request.Data, arg)) return *bad;
    auto written = portWriteReal(arg.Port, arg.Value);
    if (!written.ok()) return errorReply(written.error().Message());
    return okReply(ops::devmgr::kPortWrite);
}

}  // namespace zelko::svc
