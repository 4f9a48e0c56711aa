// Camera frames over hostile drivers and cameras: the first five bytes choose the geometry and
// the pixel format, the rest is the frame. A converted frame is exactly its geometry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/camera/camera.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    zelko::camera::Frame f;
    f.Width = (data[0] | (data[1] << 8)) % 4097;
    f.Height = (data[2] | (data[3] << 8)) % 4097;
    const uint32_t formats[] = {zelko::camera::kYUYV, zelko::camera::kMJPG, zelko::camera::kJPEG,
                                0x3231564e};
    f.PixelFormat = formats[data[4] % 4];
    f.Data.assign(data + 5, data + size);
    auto img = f.ToRGBA();
    if (!img.ok()) return 0;
    if (f.PixelFormat == zelko::camera::kYUYV && (img->W() != f.Width || img->H() != f.Height)) {
        std::abort();
    }
    if (img->pix.size() != static_cast<size_t>(img->stride) * static_cast<size_t>(img->H())) {
        std::abort();
    }
    return 0;
}
