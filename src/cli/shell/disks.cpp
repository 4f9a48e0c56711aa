// The installer's disk candidates, read from sysfs and the mount table.

#include "cli/shell/disks.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "storage/fscheck/report.h"

namespace zelko::shell {

std::string diskInfo::sizeLabel() const {
    return humanSize(Sectors > UINT64_MAX / 512 ? UINT64_MAX : Sectors * 512);
}

std::string humanSize(uint64_t bytes) {
    return fscheck::Human(bytes);
}

std::string partitionName(std::string_view disk, int n) {
    std::string dev = blockdev::PartitionDevice(disk, n);
    return dev.empty() ? dev : dev.substr(5);  // without "/dev/"
}

std::set<std::string> mountedDevices(const blockdev::Host& host) {
    std::set<std::string> names;
    auto mounts = blockdev::Mounts(host);
    if (!mounts.ok()) return names;
    for (const blockdev::Mount& m : *mounts)
        if (m.Source.rfind("/dev/", 0) == 0) names.insert(m.Source.substr(5));
    return names;
}

std::vector<diskInfo> listDisks(const blockdev::Host& host) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(host.Sys + "/block", ec), end; !ec && it != end;
         it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());

    std::set<std::string> mounted = mountedDevices(host);
    std::vector<diskInfo> disks;
    for (const std::string& name : names) {
        if (!blockdev::IsWholeDisk(name)) continue;
        std::string dir = host.Sys + "/block/" + name;
        auto sectors = blockdev::ReadSysUint(dir + "/size");
        if (!sectors.ok() || *sectors == 0) continue;
        diskInfo d;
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

}  // namespace zelko::shell
