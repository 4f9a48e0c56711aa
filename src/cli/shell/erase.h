#pragma once

// Secure erase: overwrite passes whose bytes depend only on their offset on the device, the
// read-back that proves the last pass landed on the medium, and NVMe Format NVM.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelko::shell {

// Fills `buf` with the pattern's bytes for the device offsets [offset, offset + n).
using eraseFill = void (*)(uint64_t offset, char* buf, size_t n);

struct erasePattern {
    std::string_view name;
    eraseFill fill;
};

// "zeros", "ones (0xFF)" and "random" (a fixed function of the offset, repeating every 4 GiB).
extern const erasePattern kEraseZeros;
extern const erasePattern kEraseOnes;
extern const erasePattern kEraseRandom;

// Bytes written so far and the device size.
using eraseProgress = std::function<void(int64_t done, int64_t size)>;

// One overwrite pass over the whole device, flushed once at the end; the bytes written,
// also when a write fails part way.
struct passResult {
    int64_t written = 0;
    base::Result<void> status;
};
passResult erasePass(const std::string& device, const erasePattern& p,
                     const eraseProgress& progress);

// Reads the first `count` bytes back from the medium, not from the page cache (O_DIRECT,
// or the cache of the device dropped first), and compares them with the pattern.
base::Result<void> eraseVerify(const std::string& device, int64_t count, const erasePattern& p);

// NVMe Format NVM with the secure-erase setting `ses` (1 or 2) on the namespace `device`.
base::Result<void> nvmeFormat(const std::string& device, int ses);

// The 72-byte admin command record of NVMe Format NVM for namespace `nsid`.
std::string nvmeFormatCommand(uint32_t nsid, int ses);

}  // namespace zelko::shell
