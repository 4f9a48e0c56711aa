#pragma once

// Mounting through mount(2) after turning a mount(8)-style option text into flag bits and
// file-system data, with the type worked out when the caller leaves it to the system; and
// unmounting.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "storage/blockdev/device.h"

namespace zelko::blockdev {

struct MountOpts {
    std::vector<std::string> Flags;  // words of the flag table, in order
    std::string Data;                // every other word, joined with ","
};

// Splits at commas, trims each word, drops empty words, "defaults" and "auto".
MountOpts SplitMountOpts(std::string_view opts);

// Mounts `device` on the directory `dir` and gives the kernel type that worked. An empty
// type or "auto" tries the probed type's kernel types first, then the kernel's others; a
// swap area is never mounted. When every try fails the last error is wrapped.
base::Result<std::string> MountDevice(const std::string& device, const std::string& dir,
                                      std::string_view type, std::string_view opts,
                                      const Host& host = {});

// The block-device file-system types of Proc/filesystems, in the kernel's order; empty when
// it cannot be read.
std::vector<std::string> FSTypes(const Host& host = {});

// umount2(2) of a mount point; `lazy` detaches now and finishes when no longer busy.
base::Result<void> Unmount(const std::string& point, bool lazy);

}  // namespace zelko::blockdev
