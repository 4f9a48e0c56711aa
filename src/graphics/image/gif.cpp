#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "base/fmt.h"
#include "graphics/image/image.h"

// The file is read record by record rather than slurped whole, so that every image's size
// is checked against the limits before its pixels are allocated.

namespace zelko::image {

namespace {

using base::Error;
using base::ErrorCode;

struct source {
    std::string_view bytes;
    size_t pos = 0;
};

int readBytes(GifFileType* gif, GifByteType* buf, int want) {
    auto* src = static_cast<source*>(gif->UserData);
    const size_t n = std::min(src->bytes.size() - src->pos, static_cast<size_t>(std::max(want, 0)));
    std::memcpy(buf, src->bytes.data() + src->pos, n);
    src->pos += n;
    return static_cast<int>(n);
}

Error gifError(int code) {
    switch (code) {
        case D_GIF_ERR_NOT_GIF_FILE:
            return Error::New("gif: not a GIF file", ErrorCode::Malformed);
        // The library says a descriptor is missing when its bytes ran out.
        case D_GIF_ERR_NO_SCRN_DSCR:
        case D_GIF_ERR_NO_IMAG_DSCR:
        case D_GIF_ERR_READ_FAILED:
        case D_GIF_ERR_EOF_TOO_SOON:
            return Error::New("gif: truncated file", ErrorCode::Malformed);
        case D_GIF_ERR_NOT_ENOUGH_MEM:
            return Error::New("gif: out of memory", ErrorCode::NoMemory);
        default:
            return Error::New("gif: damaged file", ErrorCode::Malformed);
    }
}

// Closes the file on every path out of the decoder.
struct closer {
    GifFileType* gif;
    ~closer() {
        int err = 0;
        DGifCloseFile(gif, &err);
    }
};

base::Result<void> checkSize(int64_t w, int64_t h, std::string_view what) {
    if (w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
        return Error::New(base::Sprintf("gif: %s of %dx%d is too large", what, w, h),
                          ErrorCode::OutOfRange);
    }
    return {};
}

// The control block that applies to the next image.
struct control {
    int delay = 0;
    int dispose = 0;
    int transparent = NO_TRANSPARENT_COLOR;
};

base::Result<GIFFrame> readImage(GifFileType* gif, const control& ctl, int64_t& budget) {
    if (DGifGetImageDesc(gif) == GIF_ERROR) {
        return gifError(gif->Error);
    }
    const GifImageDesc& d = gif->Image;
    const int64_t w = d.Width, h = d.Height;
    TRY(checkSize(w, h, "frame"));
    if (w * h > budget) {
        return Error::New(base::Sprintf("gif: frames of more than %d pixels in all", kMaxGIFPixels),
                          ErrorCode::OutOfRange);
    }
    budget -= w * h;
    const ColorMapObject* cmap = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    if (cmap == nullptr || cmap->ColorCount < 1 || cmap->Colors == nullptr) {
        return Error::New("gif: no colour table", ErrorCode::Malformed);
    }

    GIFFrame f;
    f.delay = ctl.delay;
    f.dispose = ctl.dispose;
    f.img.bounds = Rect{d.Left, d.Top, static_cast<int>(d.Left + w), static_cast<int>(d.Top + h)};
    const int colours = std::min(cmap->ColorCount, 256);
    f.img.palette.resize(static_cast<size_t>(colours));
    for (int i = 0; i < colours; i++) {
        const GifColorType& c = cmap->Colors[i];
        f.img.palette[static_cast<size_t>(i)] =
            i == ctl.transparent ? std::array<uint8_t, 4>{0, 0, 0, 0}
                                 : std::array<uint8_t, 4>{c.Red, c.Green, c.Blue, 255};
    }
    f.img.pix.assign(static_cast<size_t>(w * h), 0);
    if (w == 0 || h == 0) {
        // No pixels, but the image's data still has to be read past.
        GifByteType* block = nullptr;
        int code = 0;
        if (DGifGetCode(gif, &code, &block) == GIF_ERROR) {
            return gifError(gif->Error);
        }
        while (block != nullptr) {
            if (DGifGetCodeNext(gif, &block) == GIF_ERROR) {
                return gifError(gif->Error);
            }
        }
        return f;
    }
    // Interlaced images come in four passes of rows.
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    for (int p = 0; p < passes; p++) {
        const int start = d.Interlace ? kStart[p] : 0;
        const int step = d.Interlace ? kStep[p] : 1;
        for (int64_t y = start; y < h; y += step) {
            uint8_t* row = f.img.pix.data() + y * w;
            if (DGifGetLine(gif, row, static_cast<int>(w)) == GIF_ERROR) {
                return gifError(gif->Error);
            }
        }
    }
    for (uint8_t i : f.img.pix) {
        if (i >= colours) {
            return Error::New("gif: pixel value outside the colour table", ErrorCode::Malformed);
        }
    }
    return f;
}

base::Result<control> readExtension(GifFileType* gif, control ctl) {
    int code = 0;
    GifByteType* ext = nullptr;
    if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
        return gifError(gif->Error);
    }
    bool first = true;
    while (ext != nullptr) {
        // The block's first sub-block: packed flags, the delay (little-endian) and the
        // transparent index. Read here rather than by the library, which gives nothing for a
        // block of any other length than 4 and leaves its result unset; a longer block keeps
        // its first four bytes.
        if (first && code == GRAPHICS_EXT_FUNC_CODE && ext[0] >= 4) {
            const unsigned packed = ext[1];
            ctl.delay = ext[2] | ext[3] << 8;
            ctl.dispose = static_cast<int>((packed >> 2) & 7);
            ctl.transparent = (packed & 1) != 0 ? ext[4] : NO_TRANSPARENT_COLOR;
        }
        first = false;
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
            return gifError(gif->Error);
        }
    }
    return ctl;
}

// The rectangle a still picture takes: the logical screen, or the first frame's extent from
// the origin when the screen is empty.
base::Result<Rect> pictureOf(int w, int h, const Rect& first) {
    if (w > 0 && h > 0) {
        return Rect{0, 0, w, h};
    }
    const Rect r{0, 0, std::max(first.x1, 1), std::max(first.y1, 1)};
    TRY(checkSize(r.x1, r.y1, "picture"));
    return r;
}

// Opens the file, checks its screen against the limits and gives it to `fn`, which reads on;
// the file is closed on every path out.
template <typename T, typename Fn>
base::Result<T> withGIF(std::string_view bytes, Fn fn) {
    source src{bytes};
    int err = 0;
    GifFileType* gif = DGifOpen(&src, readBytes, &err);
    if (gif == nullptr) {
        return gifError(err);
    }
    closer c{gif};
    TRY(checkSize(gif->SWidth, gif->SHeight, "screen"));
    return fn(gif, src);
}

// Reads up to `limit` frames.
base::Result<GIF> readFrames(GifFileType* gif, const source& src, size_t limit) {
    GIF out;
    out.W = gif->SWidth;
    out.H = gif->SHeight;
    int64_t budget = kMaxGIFPixels;
    control ctl;
    while (out.frames.size() < limit) {
        GifRecordType rec;
        if (DGifGetRecordType(gif, &rec) == GIF_ERROR) {
            // Many files end without their trailer; the frames before the end still count.
            if (!out.frames.empty() && src.pos == src.bytes.size()) {
                break;
            }
            return gifError(gif->Error);
        }
        if (rec == TERMINATE_RECORD_TYPE) {
            break;
        }
        if (rec == IMAGE_DESC_RECORD_TYPE) {
            out.frames.push_back(TRY(readImage(gif, ctl, budget)));
            ctl = control{};
        } else if (rec == EXTENSION_RECORD_TYPE) {
            ctl = TRY(readExtension(gif, ctl));
        } else {
            return gifError(D_GIF_ERR_WRONG_RECORD);
        }
    }
    if (out.frames.empty()) {
        return Error::New("gif: no images in the file", ErrorCode::Malformed);
    }
    return out;
}

// The rectangle of the still picture, from the headers: an empty screen takes its size from
// the first image, whose descriptor is read past the extensions before it; its pixels are not.
base::Result<Rect> readBounds(GifFileType* gif) {
    if (gif->SWidth > 0 && gif->SHeight > 0) {
        return Rect{0, 0, gif->SWidth, gif->SHeight};
    }
    for (;;) {
        GifRecordType rec;
        if (DGifGetRecordType(gif, &rec) == GIF_ERROR) {
            return gifError(gif->Error);
        }
        if (rec == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) {
                return gifError(gif->Error);
            }
            const GifImageDesc& d = gif->Image;
            TRY(checkSize(d.Width, d.Height, "frame"));
            return pictureOf(gif->SWidth, gif->SHeight,
                             Rect{d.Left, d.Top, d.Left + d.Width, d.Top + d.Height});
        }
        if (rec != EXTENSION_RECORD_TYPE) {
            return Error::New("gif: no images in the file", ErrorCode::Malformed);
        }
        TRY(readExtension(gif, control{}));
    }
}

base::Result<GIF> readGIF(std::string_view bytes, size_t limit) {
    return withGIF<GIF>(bytes, [limit](GifFileType* gif, const source& src) {
        return readFrames(gif, src, limit);
    });
}

}  // namespace

base::Result<GIF> DecodeGIFFrames(std::string_view bytes) {
    return readGIF(bytes, SIZE_MAX);
}

base::Result<Rect> GIFBounds(std::string_view bytes) {
    return withGIF<Rect>(bytes, [](GifFileType* gif, const source&) { return readBounds(gif); });
}

base::Result<RGBA> DecodeGIF(std::string_view bytes) {
    GIF g = TRY(readGIF(bytes, 1));
    const Paletted& p = g.frames[0].img;
    const Rect screen = TRY(pictureOf(g.W, g.H, p.bounds));
    RGBA img = RGBA::New(screen);
    const int w = p.bounds.Dx();
    for (int y = std::max(p.bounds.y0, 0); y < std::min(p.bounds.y1, screen.y1); y++) {
        for (int x = std::max(p.bounds.x0, 0); x < std::min(p.bounds.x1, screen.x1); x++) {
            const size_t i = static_cast<size_t>(y - p.bounds.y0) * static_cast<size_t>(w) +
                             static_cast<size_t>(x - p.bounds.x0);
            const auto& c = p.palette[p.pix[i]];
            std::copy(c.begin(), c.end(), img.At(x, y));
        }
    }
    return img;
}

}  // namespace zelko::image
