// The MP4 demuxer over hostile files: every sample's bytes are read back through Bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/mp4/mp4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view file(reinterpret_cast<const char*>(data), size);
    auto m = zelko::mp4::DemuxMP4(file);
    if (!m.ok()) return 0;
    size_t sum = 0;
    for (const auto& t : m->Tracks) {
        sum += t.Extra.size();
        for (size_t i = 0; i < t.Samples.size(); i++) {
            std::string_view b = t.Bytes(i);
            // Touching both ends of the view lets a memory checker catch a sample range that
            // leaves the file; an empty view has no ends to read.
            if (!b.empty()) sum += static_cast<uint8_t>(b.front()) + static_cast<uint8_t>(b.back());
        }
    }
    (void)m->Video();
    (void)m->Audio();
    // The volatile store keeps the compiler from dropping the sum and the reads behind it.
    volatile size_t sink = sum;
    (void)sink;
    return 0;
}
