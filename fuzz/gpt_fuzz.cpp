// The GPT reader over hostile images: the input is the disk from LBA 0.
#include <cstddef>
#include <cstdint>
#include <string>

#include "storage/diskpart/gpt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string disk(reinterpret_cast<const char*>(data), size);
    zelko::fscheck::BytesReader r(disk);
    auto t = zelko::diskpart::ReadTable(r);
    if (t.ok()) {
        for (const auto& p : t->Parts) {
            (void)p.TypeName();
            (void)p.Sectors();
        }
        (void)t->Healthy();
    }
    return 0;
}
