#include <cstdint>
#include <cstring>
#include <string_view>

#include "graphics/icons/internal/icons_internal.h"

// A hostile icon file gives an error or a whole picture, never a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view png(reinterpret_cast<const char*>(data), size);
    auto img = zelko::icons::internal::DecodeIcon(png);
    if (!img.ok()) return 0;
    if (img->W() < 0 || img->H() < 0 || img->stride < img->W() * 4) __builtin_trap();
    if (img->pix.size() < static_cast<size_t>(img->stride) * static_cast<size_t>(img->H())) {
        __builtin_trap();
    }
    return 0;
}
