#include <zlib.h>

#include <optional>
#include <vector>

#include "base/fmt.h"
#include "media/video/internal.h"

// An animated PNG is decoded in three steps:
//   1. read the chunks (CRCs are not checked here; the PNG decoder checks its own);
//   2. walk them into frames, each an fcTL's geometry with its image data, the IHDR and
//      the shared PLTE and tRNS chunks kept aside;
//   3. decode every frame as a PNG of its own and composite it onto the canvas, copying the
//      canvas after each frame.

namespace zelko::video::internal {

namespace {

using base::Error;
using base::Result;

constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};
// The largest canvas side that is plausible at all; the picture limits bound it further.
constexpr uint32_t kMaxCanvasSide = 32768;

struct chunk {
    std::string_view typ;
    std::string_view data;
};

struct apngFrame {
    int64_t w = 0, h = 0, x = 0, y = 0;
    uint16_t delayNum = 0, delayDen = 0;
    uint8_t dispose = 0, blend = 0;
    std::string data;
};

uint16_t be16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) << 8 |
                                 static_cast<uint8_t>(b[at + 1]));
}
uint32_t be32(std::string_view b, size_t at) {
    return uint32_t{be16(b, at)} << 16 | be16(b, at + 2);
}
std::string putBE32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

Result<std::vector<chunk>> readChunks(std::string_view data) {
    if (data.substr(0, kSignature.size()) != kSignature) {
        return ErrNotVideo();
    }
    std::vector<chunk> chunks;
    size_t pos = kSignature.size();
    while (data.size() - pos >= 8) {
        const uint64_t length = be32(data, pos);
        if (length + 12 > data.size() - pos) {
            return Error::New("video: truncated PNG chunk", base::ErrorCode::Malformed);
        }
        chunks.push_back({data.substr(pos + 4, 4), data.substr(pos + 8, length)});
        pos += 12 + length;
        if (chunks.back().typ == "IEND") {
            break;
        }
    }
    if (chunks.empty()) {
        return ErrNotVideo();
    }
    return chunks;
}

void writeChunk(std::string& out, std::string_view typ, std::string_view data) {
    out += putBE32(static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out += typ;
    out += data;
    const uLong crc =
        crc32_z(0, reinterpret_cast<const Bytef*>(out.data() + start), out.size() - start);
    out += putBE32(static_cast<uint32_t>(crc));
}

// The frame alone as a PNG: the file's IHDR with the frame's size, the shared chunks, its
// data as one IDAT.
Result<image::RGBA> decodeFramePNG(std::string_view frameData, int64_t w, int64_t h,
                                   std::string_view ihdr, const std::vector<chunk>& shared) {
    std::string png(kSignature);
    std::string header = putBE32(static_cast<uint32_t>(w)) + putBE32(static_cast<uint32_t>(h));
    header += ihdr.substr(8);
    writeChunk(png, "IHDR", header);
    for (const auto& c : shared) {
        writeChunk(png, c.typ, c.data);
    }
    writeChunk(png, "IDAT", frameData);
    writeChunk(png, "IEND", "");
    auto img = image::DecodePNG(png);
    if (!img.ok()) {
        return base::Errorf("video: frame decode: %w", img.error());
    }
    return img;
}

base::Duration apngDelay(uint16_t num, uint16_t den) {
    if (num == 0) {
        return std::chrono::milliseconds(10);
    }
    const double seconds = static_cast<double>(num) / static_cast<double>(den == 0 ? 100 : den);
    // At most 65535 s: well inside 64-bit nanoseconds.
    return base::Duration{static_cast<int64_t>(seconds * 1e9)};
}

// The frames of the chunk walk, with the IHDR data (empty when there was none).
struct walk {
    std::vector<apngFrame> frames;
    std::optional<std::string_view> ihdr;
    bool sawIDAT = false;
    std::vector<chunk> shared;
};

Result<walk> walkChunks(const std::vector<chunk>& chunks) {
    walk w;
    std::optional<apngFrame> cur;
    for (const auto& c : chunks) {
        if (c.typ == "IHDR") {
            if (c.data.size() < 13) {
                return Error::New("video: short IHDR", base::ErrorCode::Malformed);
            }
            w.ihdr = c.data;
        } else if (c.typ == "PLTE" || c.typ == "tRNS") {
            w.shared.push_back(c);
        } else if (c.typ == "fcTL") {
            if (c.data.size() < 26) {
                return Error::New("video: short fcTL", base::ErrorCode::Malformed);
            }
            if (cur) {
                w.frames.push_back(std::move(*cur));
            }
            cur = apngFrame{be32(c.data, 4),
                            be32(c.data, 8),
                            be32(c.data, 12),
                            be32(c.data, 16),
                            be16(c.data, 20),
                            be16(c.data, 22),
                            static_cast<uint8_t>(c.data[24]),
                            static_cast<uint8_t>(c.data[25]),
                            {}};
        } else if (c.typ == "IDAT") {
            w.sawIDAT = true;
            if (!cur) {
                // Image data before any fcTL is the default image: the first frame.
                cur = apngFrame{};
                if (w.ihdr) {
                    cur->w = be32(*w.ihdr, 0);
                    cur->h = be32(*w.ihdr, 4);
                }
            }
            cur->data += c.data;
        } else if (c.typ == "fdAT") {
            if (c.data.size() < 4) {
                return Error::New("video: short fdAT", base::ErrorCode::Malformed);
            }
            if (!cur) {
                return Error::New("video: fdAT before fcTL", base::ErrorCode::Malformed);
            }
            cur->data += c.data.substr(4);
        }
    }
    if (cur) {
        w.frames.push_back(std::move(*cur));
    }
    return w;
}

}  // namespace

bool hasAnimation(std::string_view data) {
    auto chunks = readChunks(data);
    if (!chunks.ok()) {
        return false;
    }
    for (const auto& c : *chunks) {
        if (c.typ == "acTL") {
            return true;
        }
    }
    return false;
}

base::Result<Clip> decodeAPNG(std::string_view data) {
    const walk w = TRY(walkChunks(TRY(readChunks(data))));
    if (!w.ihdr || !w.sawIDAT || w.frames.empty()) {
        return ErrNotVideo();
    }
    const uint32_t cw = be32(*w.ihdr, 0), ch = be32(*w.ihdr, 4);
    if (cw < 1 || ch < 1 || cw > kMaxCanvasSide || ch > kMaxCanvasSide) {
        return base::Errorf("video: implausible APNG canvas %dx%d", cw, ch);
    }
    if (int64_t{cw} * int64_t{ch} > image::kMaxPixels) {
        return base::Errorf("%w: an APNG canvas of %dx%d", ErrClipTooLarge(), cw, ch);
    }
    image::RGBA canvas = image::RGBA::New(static_cast<int>(cw), static_cast<int>(ch));
    Clip clip;
    Budget budget;
    // Frames are decoded at their own size, which nothing ties to the canvas (the PNG
    // decoder's limits bound each one); together they get a budget of their own, which no
    // frames that fit their canvas can exhaust first.
    Budget decoded;
    for (const apngFrame& f : w.frames) {
        int64_t fw = f.w, fh = f.h;
        if (fw < 1 || fh < 1) {
            fw = cw;
            fh = ch;
        }
        const image::RGBA img = TRY(decodeFramePNG(f.data, fw, fh, *w.ihdr, w.shared));
        TRY(decoded.Take(img.W(), img.H()));
        std::optional<image::RGBA> before;
        if (f.dispose == 2) {
            before = canvas;
        }
        draw(canvas, f.x, f.y, img, f.blend == 0 ? Op::Src : Op::Over);
        TRY(budget.Take(canvas.W(), canvas.H()));
        clip.Frames.push_back(canvas);
        clip.Delays.push_back(apngDelay(f.delayNum, f.delayDen));
        if (f.dispose == 1) {
            clear(canvas, f.x, f.y, fw, fh);
        } else if (f.dispose == 2) {
            canvas = std::move(*before);
        }
    }
    return clip;
}

}  // namespace zelko::video::internal
