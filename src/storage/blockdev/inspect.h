#pragma once

// Read-only views of one named disk, partition or image: Inspect describes it as a Device,
// Check runs the matching read-only checker on each of its volumes.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "storage/blockdev/device.h"
#include "storage/diskpart/gpt.h"
#include "storage/fscheck/report.h"

namespace zelko::blockdev {

// The result for one checked volume. It failed when Err is set or Report has errors.
struct CheckTarget {
    std::string Name;
    std::string FSType;     // empty when the probe recognised nothing
    std::string MountedAt;  // empty when not mounted
    fscheck::Report Report;
    std::optional<base::Error> Err;  // why it could not be checked, or the checker's error
};

struct CheckResult {
    std::optional<diskpart::Table> Table;  // absent when no GPT was read
    std::vector<CheckTarget> Targets;
};

// The GPT health flags in words ("primary header checksum, ..."); empty when healthy.
std::string TableProblem(const diskpart::Table& table);

// The device at `path`, built from the path itself. Only failing to open it is an error.
base::Result<Device> Inspect(const std::string& path, const Host& host = {});

// Checks every GPT partition of `path`, or the path as one volume when it has no GPT. Only
// failing to open it is an error; everything else lands in the targets.
base::Result<CheckResult> Check(const std::string& path, const Host& host = {});

}  // namespace zelko::blockdev
