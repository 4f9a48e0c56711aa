// WAV reading over hostile files: a parsed file is 16-bit with a channel count, and its
// samples lie inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "media/audio/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> file(data, size);
    auto w = zelko::audio::ParseWAV(file);
    if (!w.ok()) return 0;
    if (w->BitsPerSample != 16 || w->Channels < 1) std::abort();
    if (!w->PCM.empty() && (w->PCM.data() < data || w->PCM.data() + w->PCM.size() > data + size)) {
        std::abort();
    }
    uint32_t sum = 0;
    for (uint8_t b : w->PCM) sum += b;
    volatile uint32_t sink = sum;
    (void)sink;
    return 0;
}
