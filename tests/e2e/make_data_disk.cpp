// Makes the disk of an installed machine for the QEMU boot test: the install layout's GPT in
// a sparse image file, and an empty ext2 volume in its data partition.
//   make_data_disk <image> [MiB]     (256 MiB when no size is given)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "base/fmt.h"
#include "platform/install/data_fs.h"
#include "storage/diskpart/layout.h"
#include "storage/fscheck/image_io.h"

using namespace zelko;

namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kMiB = 1 << 20;

base::Result<void> makeDisk(const std::string& path, uint64_t mib) {
    const uint64_t sectors = mib * kMiB / kSector;
    auto img = TRY(fscheck::ImageFile::CreateSparse(path, sectors * kSector));
    const diskpart::Placement at = TRY(diskpart::WriteGPTInstall(*img, sectors));
    if (at.DataLast == 0) return base::Errorf("%d MiB leaves no room for a data partition", mib);
    auto fs = TRY(install::NewDataFS("ext2"));
    return fs->WriteTo(*img, static_cast<int64_t>(at.DataFirst * kSector),
                       at.DataLast - at.DataFirst + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_data_disk <image> [MiB]\n");
        return 2;
    }
    uint64_t mib = 256;
    if (argc == 3) {
        char* end = nullptr;
        mib = std::strtoull(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || mib < 1 || mib > (uint64_t{1} << 20)) {
            std::fprintf(stderr, "make_data_disk: bad size %s (want 1 to 1048576 MiB)\n", argv[2]);
            return 2;
        }
    }
    if (auto r = makeDisk(argv[1], mib); !r.ok()) {
        std::fprintf(stderr, "make_data_disk: %s\n", r.error().Message().c_str());
        return 1;
    }
    return 0;
}
