#pragma once

// Secure erase: overwrite passes whose bytes depend only on their offset on the device, the
// read-back that proves the last pass landed on the medium, and NVMe Format NVM. The
// patterns are fixed at build time and only read, so any thread may use them without a lock.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"

namespace zelko::install {

// A pattern of the overwrite passes. `fill` fills the whole buffer whose first byte lies at
// device offset `offset`; each byte depends on its own offset only, so a verifying pass can
// compute any stretch again.
struct ErasePattern {
    std::string_view name;
    void (*fill)(uint64_t offset, std::span<uint8_t> buffer);
};

// "zeros", "ones (0xFF)" and "random" (a fixed function of the offset, repeating every 4 GiB).
extern const ErasePattern kEraseZeros;
extern const ErasePattern kEraseOnes;
extern const ErasePattern kEraseRandom;
// The three, in that order.
std::span<const ErasePattern> ErasePatterns();

// Bytes written so far and the device size.
using EraseProgress = std::function<void(int64_t done, int64_t size)>;

// One overwrite pass over the whole device, flushed once at the end; the bytes written,
// also when a write fails part way.
struct PassResult {
    int64_t Written = 0;
    base::Result<void> Status;
};
PassResult ErasePass(const std::string& device, const ErasePattern& p,
                     const EraseProgress& progress);

// Reads the first `count` bytes back from the medium, not from the page cache (O_DIRECT,
// or the cache of the device dropped first), and compares them with the pattern:
// "mismatch at offset N (got 0x.., want 0x..)", "read back only N of M bytes".
base::Result<void> EraseVerify(const std::string& device, int64_t count, const ErasePattern& p);

// The device opened read-only with O_EXCL, held for a whole erase so that nothing can mount
// it between the passes; the open's errno error when something holds it.
base::Result<base::Fd> HoldExclusive(const std::string& device);

// An NVMe namespace device such as "/dev/nvme0n1".
bool IsNVMeNamespace(std::string_view path);

// NVMe Format NVM with the secure-erase setting `ses` (1 or 2) on the namespace `device`.
base::Result<void> NVMeFormat(const std::string& device, int ses);

// The 72-byte admin command record of NVMe Format NVM for namespace `nsid`.
std::string NVMeFormatCommand(uint32_t nsid, int ses);

}  // namespace zelko::install
