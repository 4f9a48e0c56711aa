// The installer's disk candidates, read from sysfs and the mount table, and the uses that
// keep a disk from being written.

#include "platform/install/disks.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <system_error>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "base/file.h"
#include "base/fmt.h"
#include "storage/fscheck/report.h"

namespace zelko::install {

// Sectors above UINT64_MAX / 512 would wrap when multiplied into bytes and show a huge disk as a
// small one, so the byte count is capped at UINT64_MAX.
std::string Disk::SizeLabel() const {
    return fscheck::Human(Sectors > UINT64_MAX / 512 ? UINT64_MAX : Sectors * 512);
}

std::string PartitionName(std::string_view disk, int n) {
    // The empty result is passed through unchanged because substr(5) on an empty string throws.
    std::string dev = blockdev::PartitionDevice(disk, n);
    return dev.empty() ? dev : dev.substr(5);  // without "/dev/"
}

// Sources outside /dev, such as "tmpfs", are skipped. When the mount table can't be read the set
// is empty, and ListDisks then marks no disk InUse; DiskFree reads mountinfo itself and doesn't
// depend on this set.
std::set<std::string> MountedDevices(const blockdev::Host& host) {
    std::set<std::string> names;
    auto mounts = blockdev::Mounts(host);
    if (!mounts.ok()) return names;
    for (const blockdev::Mount& m : *mounts)
        if (m.Source.rfind("/dev/", 0) == 0) names.insert(m.Source.substr(5));
    return names;
}

std::vector<Disk> ListDisks(const blockdev::Host& host) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(host.Sys + "/block", ec), end; !ec && it != end;
         it.increment(ec))
        names.push_back(it->path().filename().string());
    // Directory iteration has no defined order; sorting keeps the candidate list stable between
    // calls.
    std::sort(names.begin(), names.end());

    std::set<std::string> mounted = MountedDevices(host);
    std::vector<Disk> disks;
    for (const std::string& name : names) {
        if (!blockdev::IsWholeDisk(name)) continue;
        std::string dir = host.Sys + "/block/" + name;
        auto sectors = blockdev::ReadSysUint(dir + "/size");
        // A device whose size is unreadable or zero has nothing to install onto and is left out.
        if (!sectors.ok() || *sectors == 0) continue;
        Disk d;
        d.Name = name;
        d.Path = "/dev/" + name;
        d.Sectors = *sectors;
        d.Model = blockdev::ReadSysText(dir + "/device/model");
        // A plain prefix test: "sda" is in use while "sda1" is mounted.
        d.InUse = std::any_of(mounted.begin(), mounted.end(), [&](const std::string& m) {
            return m.compare(0, name.size(), name) == 0;
        });
        disks.push_back(std::move(d));
    }
    return disks;
}

namespace {

// One block device of a disk: its kernel name and "major:minor".
struct blockNode {
    // Empty when sysfs has no entry for the device. That happens only to the first node, which
    // DiskFree's messages call "it", so an empty name is never printed.
    std::string name;
    std::string dev;
};

// Gives the form sysfs and mountinfo use, such as "8:1", so devices can be compared as plain
// strings.
std::string devNumber(dev_t d) {
    return std::to_string(major(d)) + ":" + std::to_string(minor(d));
}

// The device `rdev` and, for a whole disk, its partitions, from Sys/dev/block.
std::vector<blockNode> nodesOf(dev_t rdev, const blockdev::Host& host) {
    std::vector<blockNode> nodes;
    std::error_code ec;
    // Entries in dev/block are symlinks; resolving one gives the device's own directory, whose
    // last component is the kernel name and whose subdirectories include the partitions.
    std::filesystem::path dir =
        std::filesystem::canonical(host.Sys + "/dev/block/" + devNumber(rdev), ec);
    // Even without sysfs the device itself is returned, so callers may rely on nodes[0].
    if (ec) return {{"", devNumber(rdev)}};
    nodes.push_back({dir.filename().string(), devNumber(rdev)});
    // The "partition" attribute exists only for partitions. One is checked alone, so a mounted
    // sibling doesn't make it busy.
    if (std::filesystem::exists(dir / "partition", ec)) return nodes;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!std::filesystem::exists(it->path() / "partition")) continue;
        std::string dev = blockdev::ReadSysText((it->path() / "dev").string());
        if (!dev.empty()) nodes.push_back({it->path().filename().string(), dev});
    }
    return nodes;
}

// The blank-separated fields of each line of `text`.
std::vector<std::vector<std::string>> tableOf(const std::string& text) {
    // A blank line yields an empty row, so callers must check a row's size before indexing it.
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        rows.emplace_back();
        for (std::string w; words >> w;) rows.back().push_back(w);
    }
    return rows;
}

base::Error busy(std::string reason) {
    return base::Error::New("in use: " + reason, base::ErrorCode::Unavailable);
}

// The loop device whose backing file is the file `st` describes, or empty.
std::string loopOver(const struct stat& st, const blockdev::Host& host) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(host.Sys + "/block", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind("loop", 0) != 0) continue;
        std::string backing = blockdev::ReadSysText(it->path().string() + "/loop/backing_file");
        struct stat bs {};
        if (backing.empty() || ::stat(backing.c_str(), &bs) != 0) continue;
        // Device and inode identify the file, so a match is found even when the backing path is a
        // different hard link or symlink to it.
        if (bs.st_dev == st.st_dev && bs.st_ino == st.st_ino) return name;
    }
    return {};
}

}  // namespace

// Checks mounts, then swap, then holders, and returns the first use found. A table that can't be
// read is passed over.
base::Result<void> DiskFree(const std::string& path, const blockdev::Host& host) {
    struct stat st {};
    // Nothing there is nothing in use; opening it will say what is missing.
    if (::stat(path.c_str(), &st) != 0) return {};
    if (S_ISREG(st.st_mode)) {
        if (std::string loop = loopOver(st, host); !loop.empty())
            return busy(base::Sprintf("%s is the backing file of /dev/%s", path, loop));
        return {};
    }
    if (!S_ISBLK(st.st_mode)) return {};
    std::vector<blockNode> nodes = nodesOf(st.st_rdev, host);
    // With /dev/sda given and sda1 mounted at /boot, the error reads "in use: its partition
    // /dev/sda1 is mounted at /boot".
    auto which = [&](const blockNode& n) {
        return n.dev == nodes[0].dev ? std::string("it")
                                     : base::Sprintf("its partition /dev/%s", n.name);
    };

    // Mounts by the device number the kernel records for each (mountinfo's third field).
    if (auto info = base::ReadFile(host.Proc + "/self/mountinfo"); info.ok()) {
        for (const auto& f : tableOf(*info)) {
            // The mount point is read from f[4], so shorter rows are skipped.
            if (f.size() < 5) continue;
            for (const blockNode& n : nodes)
                if (f[2] == n.dev)
                    return busy(base::Sprintf("%s is mounted at %s", which(n),
                                              blockdev::UnescapeMount(f[4])));
        }
    }
    if (auto swaps = base::ReadFile(host.Proc + "/swaps"); swaps.ok()) {
        for (const auto& f : tableOf(*swaps)) {
            if (f.empty()) continue;
            std::string file = blockdev::UnescapeMount(f[0]);
            struct stat ss {};
            // Drops the table's heading row, which names no device, and swap files, which aren't
            // block devices.
            if (::stat(file.c_str(), &ss) != 0 || !S_ISBLK(ss.st_mode)) continue;
            for (const blockNode& n : nodes)
                if (devNumber(ss.st_rdev) == n.dev)
                    return busy(base::Sprintf("%s is used as swap", which(n)));
        }
    }
    for (const blockNode& n : nodes) {
        std::error_code ec;
        // Holders are devices stacked on this one, such as device-mapper or RAID volumes, which
        // can keep it busy without a mount of its own. Any entry is enough; the first is named.
        std::filesystem::directory_iterator it(host.Sys + "/dev/block/" + n.dev + "/holders", ec);
        if (!ec && it != std::filesystem::directory_iterator())
            return busy(
                base::Sprintf("%s is held by /dev/%s", which(n), it->path().filename().string()));
    }
    return {};
}

}  // namespace zelko::install
