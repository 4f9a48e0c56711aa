// A finished picture as an RGBA image of its visible window.

#include <algorithm>

#include "media/h264/h264.h"

namespace zelko::h264 {

namespace {

// A channel in 16.16 fixed point to a byte: values with any of bits 24..31 set have left
// 0..255 and saturate by their sign.
inline uint8_t channel(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    if ((u & 0xFF000000u) == 0) return static_cast<uint8_t>(u >> 16);
    return v < 0 ? 0 : 255;
}

}  // namespace

image::RGBA Picture::RGBA() const {
    if (CropW <= 0 || CropH <= 0) {
        // Crop offsets that reach the coded size leave no visible pixel; the image spans the
        // two corners put in order and holds only zero bytes.
        int64_t w = CropW < 0 ? -CropW : CropW;
        int64_t h = CropH < 0 ? -CropH : CropH;
        if (w > image::kMaxSide || h > image::kMaxSide) return image::RGBA::New(image::Rect{});
        image::Rect r{static_cast<int>(std::min<int64_t>(0, CropW)),
                      static_cast<int>(std::min<int64_t>(0, CropH)),
                      static_cast<int>(std::max<int64_t>(0, CropW)),
                      static_cast<int>(std::max<int64_t>(0, CropH))};
        return image::RGBA::New(r);
    }
    image::RGBA img = image::RGBA::New(static_cast<int>(CropW), static_cast<int>(CropH));
    for (int64_t y = 0; y < CropH; y++) {
        const uint8_t* yrow = Y.data() + (cropY + y) * YStride + cropX;
        const uint8_t* cbrow = Cb.data() + ((cropY + y) >> 1) * CStride;
        const uint8_t* crrow = Cr.data() + ((cropY + y) >> 1) * CStride;
        uint8_t* out = img.pix.data() + y * img.stride;
        for (int64_t x = 0; x < CropW; x++) {
            int64_t cx = (cropX + x) >> 1;
            int32_t yy = int32_t{yrow[x]} * 65793;
            int32_t cb = int32_t{cbrow[cx]} - 128;
            int32_t cr = int32_t{crrow[cx]} - 128;
            out[0] = channel(yy + 91881 * cr);
            out[1] = channel(yy - 22554 * cb - 46802 * cr);
            out[2] = channel(yy + 116130 * cb);
            out[3] = 255;
            out += 4;
        }
    }
    return img;
}

}  // namespace zelko::h264
