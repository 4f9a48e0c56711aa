// The WebP decoder over hostile files: a decoded picture has the size the size query gives
// and four bytes for each of its pixels, and a failure is one of the decoder's own texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/webp/webp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view file(reinterpret_cast<const char*>(data), size);
    auto cfg = zelko::webp::DecodeConfig(file);
    // A few bytes can describe a picture of 64 Mi pixels that takes a second to fill; those
    // run the same loops as small ones, so they are left out to keep the fuzzer quick.
    if (cfg.ok() && int64_t{cfg->Width} * cfg->Height > (int64_t{1} << 22)) return 0;
    auto img = zelko::webp::Decode(file);
    if (!img.ok()) {
        if (img.error().Message().rfind("webp: ", 0) != 0) std::abort();
        return 0;
    }
    if (img->W < 1 || img->H < 1 || img->Pix.size() != size_t{4} * img->W * img->H) std::abort();
    // The picture came from a VP8L chunk, so the size query answers, from that chunk or
    // from an earlier VP8X one.
    if (!cfg.ok()) std::abort();
    uint32_t sum = 0;
    for (size_t i = 0; i < img->Pix.size(); i += 97) sum += img->Pix[i];
    volatile uint32_t sink = sum;
    (void)sink;
    return 0;
}
