// The sysfs listing of block devices and their partitions.

#include <dirent.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "base/file.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "storage/blockdev/device.h"
#include "storage/blockdev/inspect.h"
#include "storage/blockdev/internal/common.h"
#include "storage/diskpart/gpt.h"

namespace zelko::blockdev {

namespace {

// These are compared as prefixes, so "md" drops md127 and "loop" drops loop0. The hyphen in "dm-"
// matters: dm-0 is dropped while a disk named plain "dm" is kept.
constexpr std::array<std::string_view, 7> kLeftOut = {"loop", "ram",  "sr", "fd",
                                                      "dm-",  "zram", "md"};
// sysfs values are a line each; anything longer is not one of them.
constexpr size_t kSysValueLimit = 4096;

// A missing or unreadable file reads as empty text and so counts as false, the same as "0".
bool readSysFlag(const std::string& path) {
    return ReadSysText(path) == "1";
}

// Names come back in byte order, which puts sda10 before sda2; callers that need disk order must
// sort again.
base::Result<std::vector<std::string>> readDir(const std::string& path) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) return base::Error::FromErrno(base::Sprintf("blockdev: read %s", path), errno);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir.get())) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The partitions sysfs lists under disk d; `table` adds GPT facts and `node` probing.
std::vector<Part> sysfsParts(const std::string& dir, const std::string& d,
                             const diskpart::Table* table, fscheck::ReaderAt* node,
                             const std::vector<Mount>& mounts) {
    std::vector<Part> parts;
    auto names = readDir(dir);
    // An unreadable directory yields no partitions, not an error, so one odd disk doesn't stop the
    // listing.
    if (!names.ok()) return parts;
    for (const std::string& p : *names) {
        // The directory mixes attributes with partitions. For disk sda, "sda1" is kept, while
        // "size" and "queue" lack the prefix and a bare "sda" is not longer than the disk name.
        if (p.size() <= d.size() || p.compare(0, d.size(), d) != 0) continue;
        std::string pdir = dir + "/" + p;
        auto start = ReadSysUint(pdir + "/start");
        auto size = ReadSysUint(pdir + "/size");
        // Both numbers are needed to place a partition, so an entry lacking either is skipped.
        if (!start.ok() || !size.ok()) continue;
        Part part;
        part.Name = p;
        part.Path = "/dev/" + p;
        // 0 stands for "no number known" and lets the GPT entry's index fill it in below.
        part.Number = static_cast<int>(
            base::strconv::ParseInt(ReadSysText(pdir + "/partition"), 10, 32).value_or(0));
        part.StartLBA = *start;
        part.Sectors = *size;
        if (table != nullptr) {
            for (const diskpart::Partition& tp : table->Parts) {
                // The start sector ties a sysfs partition to its table entry, since names and
                // numbers may be absent. Without a match the GPT fields stay empty.
                if (tp.FirstLBA != part.StartLBA) continue;
                part.Label = tp.Name;
                part.TypeName = tp.TypeName();
                part.PartUUID = diskpart::FormatGUID(tp.PartGUID);
                if (part.Number == 0) part.Number = tp.Index;
                break;
            }
        }
        if (node != nullptr) {
            // A start sector that has no byte offset leaves FS at its default, with an empty Type.
            if (auto off = internal::LBAOffset(part.StartLBA)) part.FS = ProbeFS(*node, *off);
        }
        internal::AttachMount(part, mounts);
        parts.push_back(std::move(part));
    }
    // Orders by position on the disk, undoing the sda10-before-sda2 name order; equal starts keep
    // their name order.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const Part& a, const Part& b) { return a.StartLBA < b.StartLBA; });
    return parts;
}

std::optional<Device> readDevice(const Host& host, const std::string& d,
                                 const std::vector<Mount>& mounts) {
    std::string dir = host.Sys + "/block/" + d;
    auto size = ReadSysUint(dir + "/size");
    // A drive without a medium reports 0 sectors; it is left out just like one whose size can't be
    // read.
    if (!size.ok() || *size == 0) return std::nullopt;
    Device dev;
    dev.Name = d;
    dev.Path = "/dev/" + d;
    dev.Sectors = *size;
    dev.Model = ReadSysText(dir + "/device/model");
    dev.Removable = readSysFlag(dir + "/removable");
    dev.ReadOnly = readSysFlag(dir + "/ro");
    dev.Rotational = readSysFlag(dir + "/queue/rotational");
    dev.HWKnown = true;

    // Opening goes through host.Dev so that a fixture tree can be used, while dev.Path keeps the
    // "/dev/" form that mount rows are matched against.
    auto node = fscheck::ImageFile::Open(host.Dev + "/" + d, fscheck::ImageFile::Access::ReadOnly);
    if (!node.ok()) {
        // sysfs alone still gives names, places and mounts; only the GPT facts and the probing are
        // lost.
        dev.Parts = sysfsParts(dir, d, nullptr, nullptr, mounts);
        // The open error is recorded just when there is no partition to show, on a part that
        // stands for the whole disk.
        if (dev.Parts.empty()) {
            Part whole = internal::WholePart(dev);
            whole.InitErr = "cannot open device: " + node.error().Message();
            dev.Parts.push_back(std::move(whole));
        }
        return dev;
    }
    auto table = diskpart::ReadTable(**node);
    // Failing to read a table is normal for a disk without one: PartTable stays empty and the
    // listing goes on.
    if (table.ok()) {
        dev.PartTable = "gpt";
        dev.DiskGUID = table->DiskGUIDString();
        dev.GPTHealthy = table->Healthy();
        dev.GPTProblem = TableProblem(*table);
    }
    dev.Parts = sysfsParts(dir, d, table.ok() ? &*table : nullptr, node->get(), mounts);
    if (dev.Parts.empty()) {
        Part whole = internal::WholePart(dev);
        whole.FS = ProbeFS(**node, 0);
        internal::AttachMount(whole, mounts);
        // A blank, unmounted disk ends with no parts at all, which tells it apart from one
        // carrying a file system without a table.
        if (!whole.FS.Type.empty() || whole.Mount) dev.Parts.push_back(std::move(whole));
    }
    return dev;
}

// A count no disk reaches; the product saturates rather than wrap.
uint64_t sectorBytes(uint64_t sectors) {
    uint64_t out = 0;
    // For example, 2^55 sectors times 512 is 2^64, one past the range, so the result is
    // UINT64_MAX.
    if (__builtin_mul_overflow(sectors, kSectorSize, &out)) return UINT64_MAX;
    return out;
}

}  // namespace

namespace internal {

// Number and StartLBA keep their 0 defaults, so the part spans the disk from its first sector.
Part WholePart(const Device& dev) {
    Part whole;
    whole.Name = dev.Name;
    whole.Path = dev.Path;
    whole.Sectors = dev.Sectors;
    return whole;
}

}  // namespace internal

uint64_t Part::Bytes() const {
    return sectorBytes(Sectors);
}
uint64_t Device::Bytes() const {
    return sectorBytes(Sectors);
}

std::string ReadSysText(const std::string& path) {
    auto text = base::ReadFile(path, kSysValueLimit);
    if (!text.ok()) return {};
    return std::string(internal::Trim(*text));
}

base::Result<uint64_t> ReadSysUint(const std::string& path) {
    std::string text = ReadSysText(path);
    // ReadSysText returns empty text for a failed read too, so this error covers both cases.
    if (text.empty()) return base::Errorf("blockdev: %s: empty", path);
    return base::strconv::ParseUint(text, 10, 64);
}

bool IsWholeDisk(std::string_view name) {
    if (name.empty()) return false;
    for (std::string_view prefix : kLeftOut)
        if (name.substr(0, prefix.size()) == prefix) return false;
    return true;
}

base::Result<std::vector<Device>> List(const Host& host) {
    std::vector<std::string> names = TRY(readDir(host.Sys + "/block"));
    // A missing mount table only costs the mount details, whereas the TRY above ends the listing
    // when the block directory can't be read.
    std::vector<Mount> mounts = Mounts(host).value_or({});
    std::vector<Device> devices;
    for (const std::string& d : names) {
        if (!IsWholeDisk(d)) continue;
        if (auto dev = readDevice(host, d, mounts)) devices.push_back(std::move(*dev));
    }
    std::sort(devices.begin(), devices.end(),
              [](const Device& a, const Device& b) { return a.Name < b.Name; });
    return devices;
}

std::string PartitionDevice(std::string_view disk, int number) {
    if (disk.empty()) return {};
    // The "p" keeps the two numbers apart: without it nvme0n1 and 1 would run together as
    // "nvme0n11".
    bool digit = disk.back() >= '0' && disk.back() <= '9';
    return base::Sprintf(digit ? "/dev/%sp%d" : "/dev/%s%d", disk, number);
}

}  // namespace zelko::blockdev
