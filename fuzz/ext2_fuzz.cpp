// The ext2 probe and read-only checker over a hostile image held in memory.
#include <cstdint>
#include <string_view>

#include "storage/ext2/check.h"

using namespace zelko;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view image(reinterpret_cast<const char*>(data), size);
    fscheck::BytesReader r(image);
    auto sb = ext2::Probe(r, 0);
    auto rep = ext2::CheckOpts(r, 0, ext2::Mounted::No);
    if (sb.has_value() != rep.ok()) __builtin_trap();
    if (rep.ok()) {
        std::string text = rep->String();
        if (text.empty() || text.back() != '\n') __builtin_trap();
    }
    (void)ext2::CheckOpts(r, 0, ext2::Mounted::Yes);
    return 0;
}
