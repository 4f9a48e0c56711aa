#pragma once

// Diagnostics for an Intel GPU under the Linux i915 driver: a probe, a GEM buffer round trip
// through a CPU mapping, a blitter copy submitted with EXECBUFFER2 and a dump of submission
// variants beside the kernel log. The compositor draws in software; only the shell's gpu
// command calls these.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace zelko::drm {

// What the probe found on the first i915 node.
struct GPUInfo {
    std::string DevicePath;
    std::string Driver;
    int ChipsetID = 0;
    bool HasBLT = false;
    bool HasLLC = false;

    // "<path> <driver> · chipset 0x<id> · BLT|no BLT (compositor still software)".
    std::string String() const;
};

// The first of renderD128, renderD129 and card0 driven by i915. Errors: "gpu: probe: " and the
// last node's error (its open error, "gpu: driver \"<name>\" is not i915", ...).
[[nodiscard]] base::Result<GPUInfo> ProbeGPU();

// A GEM buffer written through its mapping and read back.
struct GEMResult {
    std::string DevicePath;
    uint32_t Handle = 0;
    int64_t Size = 0;         // the size used: a multiple of 4096
    bool Correct = false;     // every byte read back as written
    bool AllZero = false;     // the mapping read back as zeros (only when not Correct)
    int64_t FirstWrong = -1;  // the first byte that differed, -1 when none
};

// The round trip on the first node that runs it; size 0 or less is 4096, others are rounded
// up to a multiple of 4096. Errors: "gpu: gem: " and the last node's error.
[[nodiscard]] base::Result<GEMResult> GEMSelfTest(int64_t size);

// A 16 × 16 blitter copy on renderD128.
struct BLTResult {
    std::string DevicePath;
    int Width = 0, Height = 0;
    bool Correct = false;  // the copy arrived; a refused submission is a result, not an error
    std::string Detail;
};

// Errors: "gpu: open render node: <cause>", "src bo: <cause>", "dst bo: <cause>",
// "batch bo: <cause>".
[[nodiscard]] base::Result<BLTResult> BLTSelfTest();

// The request numbers and record sizes in use, the outcome of twelve submission variants on
// renderD128 and the kernel log's lines about i915, DRM, GEM and exec, one line each. The
// kernel's DRM debug switch is on while the dump runs and as it was before afterwards.
std::vector<std::string> GPUDiag();

}  // namespace zelko::drm
