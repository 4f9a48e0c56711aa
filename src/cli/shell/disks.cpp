// The texts the disk, install and update commands share, and the update commands' default
// disk.

#include "cli/shell/disks.h"

#include "base/error.h"
#include "base/fmt.h"
#include "platform/install/disks.h"
#include "storage/fscheck/report.h"

namespace zelko::shell {

// The message starts with the context and a two-character separator, so 7 characters are cut for
// "errno" to leave only the system's text. The context must not be empty or change length without
// this offset following it, which is why both use kContext.
std::string errnoText(int err) {
    constexpr std::string_view kContext = "errno";
    return base::Error::FromErrno(kContext, err).Message().substr(kContext.size() + 2);
}

std::string humanSize(uint64_t bytes) {
    return fscheck::Human(bytes);
}

std::string defaultDiskOf(const std::vector<DiskUse>& disks) {
    for (const auto& d : disks)
        if (d.InUse) return d.Name;
    if (!disks.empty()) return disks.front().Name;
    return "nvme0n1";
}

// Copies just the name and the in-use flag, which keeps the choice in defaultDiskOf testable with
// made-up lists.
std::string defaultDisk() {
    std::vector<DiskUse> disks;
    for (const auto& d : install::ListDisks()) disks.push_back({d.Name, d.InUse});
    return defaultDiskOf(disks);
}

// The unit is chosen before rounding, so 1048575 prints as "1024.0 KB" and not "1.0 MB".
std::string humanBytes(int64_t n) {
    if (n >= (int64_t{1} << 20))
        return base::Sprintf("%.1f MB", static_cast<double>(n) / (1 << 20));
    if (n < 1024) return base::Sprintf("%d B", n);
    return base::Sprintf("%.1f KB", static_cast<double>(n) / 1024);
}

}  // namespace zelko::shell
