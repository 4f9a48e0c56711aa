// The file-system probe over hostile images, and the parsers of the kernel's mount table,
// file-system list and mount option texts over the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "storage/blockdev/device.h"
#include "storage/blockdev/internal/common.h"
#include "storage/blockdev/mount.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    zelko::fscheck::BytesReader r(bytes);
    (void)zelko::blockdev::ProbeFS(r, 0);
    // A volume that starts inside the image, as a partition does.
    if (size > 0) (void)zelko::blockdev::ProbeFS(r, data[0] * 16);

    auto mounts = zelko::blockdev::ParseMounts(bytes);
    (void)zelko::blockdev::RealMountPoints(mounts);
    for (const auto& m : mounts) (void)m.ReadOnly();
    (void)zelko::blockdev::internal::ParseFSTypes(bytes);
    (void)zelko::blockdev::SplitMountOpts(bytes);
    return 0;
}
