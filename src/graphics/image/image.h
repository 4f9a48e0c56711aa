#pragma once

// RGBA pictures: four bytes a pixel (red, green, blue, alpha, the colour channels
// premultiplied by alpha), rows `stride` bytes apart, addressed through their own rectangle;
// their PNG form; and the JPEG and GIF decoders.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelko::image {

// A half-open rectangle [x0, x1) × [y0, y1).
struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    int Dx() const { return x1 - x0; }
    int Dy() const { return y1 - y0; }
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
    bool Contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    bool operator==(const Rect&) const = default;
};

struct RGBA {
    Rect bounds;
    int stride = 0;
    std::vector<uint8_t> pix;

    // A transparent picture over r (an empty one for an empty or inverted rectangle).
    static RGBA New(Rect r);
    static RGBA New(int w, int h) { return New(Rect{0, 0, w, h}); }

    int W() const { return bounds.Dx(); }
    int H() const { return bounds.Dy(); }
    // Byte offset of pixel (x, y), which must lie inside `bounds`.
    size_t Offset(int x, int y) const {
        return static_cast<size_t>(y - bounds.y0) * static_cast<size_t>(stride) +
               static_cast<size_t>(x - bounds.x0) * 4;
    }
    const uint8_t* At(int x, int y) const { return pix.data() + Offset(x, y); }
    uint8_t* At(int x, int y) { return pix.data() + Offset(x, y); }
};

// Makes `pix` hold n zero bytes. A large buffer is first asked to be backed by huge pages:
// a decoded photograph is tens of megabytes written once from start to end, and faulting it in
// 4 KiB at a time costs more than the zeroing.
void AllocPixels(std::vector<uint8_t>& pix, size_t n);
// Empties `pix` and gives it room for n bytes, advised as AllocPixels does, without writing
// them: a decoder that makes its rows as it goes touches only the rows it made.
void ReservePixels(std::vector<uint8_t>& pix, size_t n);

// The largest picture a decoder accepts: 16384 pixels a side and 64 Mi pixels in all.
inline constexpr int64_t kMaxSide = 16384;
inline constexpr int64_t kMaxPixels = int64_t{64} << 20;

// Decodes a PNG of any colour type into an RGBA picture at (0, 0). Errors: "png: ..." for a
// damaged or truncated file, or one larger than the limits above.
[[nodiscard]] base::Result<RGBA> DecodePNG(std::string_view bytes);
// The rectangle DecodePNG would give, from the file's header alone. Errors as DecodePNG's for
// a damaged header or one larger than the limits.
[[nodiscard]] base::Result<Rect> PNGBounds(std::string_view bytes);

// The PNG of a picture (8-bit RGBA, colour channels taken back out of premultiplication).
[[nodiscard]] base::Result<std::string> EncodePNG(const RGBA& img);

// Decodes a baseline or progressive JPEG (grey, YCbCr by the full-range JFIF conversion,
// CMYK) into an opaque RGBA picture at (0, 0). Errors: "jpeg: ..." for a damaged file or one
// larger than the limits above; "jpeg: truncated file" for one whose data ends before its
// picture does (a file that lacks only its end marker is whole). The rows are made as they
// are decoded: a short file costs only the rows before its end.
[[nodiscard]] base::Result<RGBA> DecodeJPEG(std::string_view bytes);
// The rectangle DecodeJPEG would give, from the file's header alone: no pixel is decoded.
// Errors as DecodeJPEG's for a damaged header or one larger than the limits.
[[nodiscard]] base::Result<Rect> JPEGBounds(std::string_view bytes);

// A paletted picture: one colour-table index a pixel over `bounds`, rows bounds.Dx() bytes
// apart. The table holds premultiplied RGBA colours; every index in `pix` lies inside it.
struct Paletted {
    Rect bounds;
    std::vector<uint8_t> pix;
    std::vector<std::array<uint8_t, 4>> palette;
};

// One image of a GIF with what its graphic control block says about it.
struct GIFFrame {
    Paletted img;     // bounds on the logical screen, possibly reaching past it
    int delay = 0;    // hundredths of a second
    int dispose = 0;  // the disposal method, 0 to 7
};

// Every image of a GIF, in file order, with the logical screen's size.
struct GIF {
    int W = 0;
    int H = 0;
    std::vector<GIFFrame> frames;
};

// The GIF decoders keep the frames of one file within this many pixels in all.
inline constexpr int64_t kMaxGIFPixels = kMaxPixels * 4;

// Decodes every frame of a GIF (interlaced ones put back in row order), the transparent
// index of each frame's control block being a colour of alpha 0. Errors: "gif: ..." for a
// damaged or truncated file, a file without images, a pixel outside its colour table, or
// a screen or frame larger than the limits above or frames of more than kMaxGIFPixels.
[[nodiscard]] base::Result<GIF> DecodeGIFFrames(std::string_view bytes);

// Decodes the first frame of a GIF drawn on its transparent logical screen (the frame's
// own extent when the screen is empty). Errors as DecodeGIFFrames'.
[[nodiscard]] base::Result<RGBA> DecodeGIF(std::string_view bytes);
// The rectangle DecodeGIF would give, from the file's headers (and, for an empty screen, the
// first image's descriptor): no pixel is decoded. Errors as DecodeGIFFrames' for what they
// read.
[[nodiscard]] base::Result<Rect> GIFBounds(std::string_view bytes);

}  // namespace zelko::image
