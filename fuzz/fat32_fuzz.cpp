// The FAT32 probe, checker and dirty-flag clearing over a hostile image held in memory.
#include <cstdint>
#include <cstring>

#include "storage/fat32/check.h"
#include "storage/fat32/mem_image_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A writable copy of the input, so that clearing the flag runs too.
    zelko::fat32::testing::MemImage img(size);
    if (size > 0) std::memcpy(img.bytes.data(), data, size);
    auto info = zelko::fat32::Probe(img, 0);
    auto rep = zelko::fat32::CheckOpts(img, 0, zelko::fat32::Mounted::Yes,
                                       zelko::fat32::UncleanUnmount::No);
    if (info.has_value() != rep.ok()) __builtin_trap();
    if (rep.ok()) (void)rep->String();
    (void)zelko::fat32::Dirty(img, 0);
    auto cleared = zelko::fat32::ClearDirtyIfClean({img, img}, 0);
    if (cleared.ok() && cleared->Cleared) {
        auto dirty = zelko::fat32::Dirty(img, 0);
        if (!dirty.ok() || *dirty) __builtin_trap();
    }
    (void)zelko::fat32::Probe(img, 512);
    return 0;
}
