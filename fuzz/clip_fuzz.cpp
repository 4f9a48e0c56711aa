// Clip decoding and the probe over hostile files: every clip has a delay for each frame,
// every frame owns exactly its pixels, and FrameAt answers for any time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/video/video.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view file(reinterpret_cast<const char*>(data), size);
    auto clip = zelko::video::Decode(file);
    if (clip.ok()) {
        if (clip->Frames.size() != clip->Delays.size()) std::abort();
        for (const auto& f : clip->Frames) {
            if (f.pix.size() != static_cast<size_t>(f.stride) * static_cast<size_t>(f.H())) {
                std::abort();
            }
        }
        for (int64_t t : {int64_t{0}, int64_t{-1}, int64_t{123'456'789}, INT64_MAX, INT64_MIN}) {
            const auto* f = clip->FrameAt(zelko::base::Duration{t});
            if ((f == nullptr) != clip->Frames.empty()) std::abort();
        }
    }
    auto info = zelko::video::Probe(file);
    if (info.ok()) {
        if (!info->Decodable && info->Why.empty()) std::abort();
        volatile size_t sink = info->String().size();
        (void)sink;
    }
    return 0;
}
