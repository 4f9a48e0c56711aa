// Frames to RGBA pictures: YUYV by the full-range JFIF conversion, MJPEG by the picture
// decoder.

#include <string_view>

#include "base/fmt.h"
#include "media/camera/camera.h"

namespace zelko::camera {

namespace {

// Full-range YCbCr to RGB in 16.16 fixed point, clamped to a byte.
uint8_t clampFixed(int32_t v) {
    // Handles negatives before the shift, so the rounding below sees values from 0 to 255 << 16.
    // Adding half a unit rounds to nearest: 1.5 is 98304, plus 32768 is 131072, which shifts to 2.
    if (v < 0) return 0;
    if (v > (255 << 16)) return 255;
    return static_cast<uint8_t>((v + (1 << 15)) >> 16);
}

// Each factor is the coefficient times 65536, so 1.402 becomes 91881. With y 76 and cr 255, red is
// 4980736 + 91881 * 127 = 16649623, or 254 after rounding. The sums stay far inside 32 bits.
void ycbcrToRGBA(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* out) {
    const int32_t y16 = int32_t{y} << 16;
    const int32_t u = int32_t{cb} - 128;
    const int32_t v = int32_t{cr} - 128;
    out[0] = clampFixed(y16 + 91881 * v);              // 1.402
    out[1] = clampFixed(y16 - 22554 * u - 46802 * v);  // 0.344136, 0.714136
    out[2] = clampFixed(y16 + 116130 * u);             // 1.772
    out[3] = 255;
}

base::Result<image::RGBA> yuyvToRGBA(const Frame& f) {
    const int w = f.Width, h = f.Height;
    if (w <= 0 || h <= 0) return base::Errorf("camera: YUYV frame has no geometry (%dx%d)", w, h);
    // The loop below writes two pixels at a time, so an odd width would run past the end of the
    // row.
    if (w % 2 != 0)
        return base::Errorf("camera: YUYV frame has odd width %d; 4:2:2 requires an even width", w);
    // Widened before multiplying, so a large geometry cannot wrap to a small need. Data beyond it
    // is ignored.
    const uint64_t need = uint64_t(w) * uint64_t(h) * 2;
    if (f.Data.size() < need)
        return base::Errorf("camera: YUYV frame is short: have %d bytes, need %d for %dx%d",
                            f.Data.size(), need, w, h);
    // Checked before the picture is allocated.
    if (w > image::kMaxSide || h > image::kMaxSide)
        return base::Errorf("camera: YUYV frame of %dx%d is too large", w, h);

    image::RGBA img = image::RGBA::New(w, h);
    const uint8_t* src = f.Data.data();
    for (int y = 0; y < h; y++) {
        uint8_t* row = img.At(0, y);
        const uint8_t* in = src + size_t(y) * size_t(w) * 2;
        // Four input bytes Y0 U Y1 V give two pixels, 8 bytes of output, that share in[1] and
        // in[3].
        for (int x = 0; x < w; x += 2, in += 4, row += 8) {
            ycbcrToRGBA(in[0], in[1], in[3], row);
            ycbcrToRGBA(in[2], in[1], in[3], row + 4);
        }
    }
    return img;
}

base::Result<image::RGBA> jpegToRGBA(const Frame& f) {
    auto img = image::DecodeJPEG(
        std::string_view(reinterpret_cast<const char*>(f.Data.data()), f.Data.size()));
    if (!img.ok()) return base::Errorf("camera: decoding MJPEG frame: %w", img.error());
    return img;
}

}  // namespace

const base::Error& ErrUnsupportedPixelFormat() {
    // Built on first use and kept until the program ends, so the returned reference stays valid.
    static const base::Error e =
        base::Error::New("camera: unsupported pixel format", base::ErrorCode::Unsupported);
    return e;
}

std::string FourCCString(uint32_t pixfmt) {
    std::string s;
    for (int i = 0; i < 4; i++) {
        const auto c = static_cast<uint8_t>(pixfmt >> (8 * i));
        s.push_back(c < 32 || c > 126 ? '?' : static_cast<char>(c));
    }
    return s;
}

base::Result<image::RGBA> Frame::ToRGBA() const {
    switch (PixelFormat) {
        case kMJPG:
        case kJPEG:
            return jpegToRGBA(*this);
        case kYUYV:
            return yuyvToRGBA(*this);
        default:
            // Wrapping with %w keeps the sentinel recognisable through Is.
            return base::Errorf("%w: %s (0x%08x)", ErrUnsupportedPixelFormat(),
                                FourCCString(PixelFormat), PixelFormat);
    }
}

}  // namespace zelko::camera
