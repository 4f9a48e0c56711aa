/*
 * Recognizes a clip's container from its first bytes, hands the data to the matching decoder and
 * answers which frame shows at a given time. The helpers in between serve the decoders: a byte
 * budget charged per frame, drawing and clearing clipped to the canvas, and the final pass that
 * derives size and total time from the collected frames. That pass has to follow the last appended
 * frame, because time lookup wraps by the total it stores.
 */
#include <algorithm>
#include <cstring>

#include "base/fmt.h"
#include "media/video/internal.h"
#include "media/video/video.h"

namespace zelko::video {

using base::Duration;
using base::Error;
using base::ErrorCode;

const Error& ErrNotVideo() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid
    // and callers can wrap this same error with %w.
    static const Error e =
        Error::New("video: not a recognized video container", ErrorCode::Malformed);
    return e;
}

const Error& ErrUnsupported() {
    static const Error e = Error::New("video: unsupported format", ErrorCode::Unsupported);
    return e;
}

const Error& ErrMalformedAVCC() {
    static const Error e = Error::New("video: malformed avcC", ErrorCode::Malformed);
    return e;
}

const Error& ErrClipTooLarge() {
    static const Error e = Error::New("video: clip too large", ErrorCode::OutOfRange);
    return e;
}

namespace internal {

// Dividing avoids overflow for huge sizes and loses nothing to rounding: with 100 bytes left, 5 ×
// 5 passes (25 / 5 = 5) and 5 × 6 fails. A zero or negative side passes.
base::Result<void> Budget::Check(int64_t w, int64_t h) const {
    // w × h × 4 > left_, without forming the product.
    if (w > 0 && h > 0 && (w > left_ / 4 || h > left_ / 4 / w)) {
        return base::Errorf("%w: its frames would take more than %d bytes", ErrClipTooLarge(),
                            kMaxClipBytes);
    }
    return {};
}

base::Result<void> Budget::Take(int64_t w, int64_t h) {
    // Checking first keeps left_ from going below zero, and a refused frame leaves the budget
    // unchanged.
    TRY(Check(w, h));
    if (w > 0 && h > 0) {
        left_ -= w * h * 4;
    }
    return {};
}

Duration sumDelays(const std::vector<Duration>& delays) {
    uint64_t sum = 0;
    for (Duration d : delays) {
        // Added as unsigned because signed overflow would be undefined; FrameAt accumulates the
        // same way.
        sum += static_cast<uint64_t>(d.count());
    }
    return Duration{static_cast<int64_t>(sum)};
}

void finish(Clip& clip) {
    if (clip.Frames.empty()) {
        return;
    }
    // The first frame alone sets the clip's size; later frames are not compared with it.
    clip.W = clip.Frames[0].W();
    clip.H = clip.Frames[0].H();
    clip.Total = sumDelays(clip.Delays);
}

namespace {

// The part of a w × h rectangle at (x, y) that lies inside dst, in dst's coordinates.
image::Rect clipTo(const image::RGBA& dst, int64_t x, int64_t y, int64_t w, int64_t h) {
    // Edges are half-open and 64-bit, so x + w is formed before any narrowing. For x = -3 and w =
    // 10 on a canvas 5 wide, the columns are 0 to 5.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(x + w, dst.W()), y1 = std::min<int64_t>(y + h, dst.H());
    if (x0 >= x1 || y0 >= y1) {
        return {};
    }
    // Each edge now lies between 0 and the canvas size, so the casts to int lose nothing.
    return image::Rect{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1),
                       static_cast<int>(y1)};
}

}  // namespace

void draw(image::RGBA& dst, int64_t x, int64_t y, const image::RGBA& src, Op op) {
    const image::Rect r = clipTo(dst, x, y, src.W(), src.H());
    for (int dy = r.y0; dy < r.y1; dy++) {
        uint8_t* d = dst.At(dst.bounds.x0 + r.x0, dst.bounds.y0 + dy);
        // Subtracting the offset skips the cut-off part of the source: at x = -3, copying starts
        // at its column 3.
        const uint8_t* s = src.At(src.bounds.x0 + static_cast<int>(r.x0 - x),
                                  src.bounds.y0 + static_cast<int>(dy - y));
        const size_t n = static_cast<size_t>(r.Dx()) * 4;
        if (op == Op::Src) {
            std::memcpy(d, s, n);
            continue;
        }
        for (size_t i = 0; i < n; i += 4) {
            // Premultiplied colour: a channel never exceeds its alpha, so the sum stays
            // within a byte.
            const unsigned keep = 255u - s[i + 3];
            for (size_t k = 0; k < 4; k++) {
                // Adding 127 rounds to nearest. Source 100 with alpha 128 over 200 gives 100 +
                // (200 × 127 + 127) / 255 = 200. Alpha itself blends by the same formula.
                d[i + k] = static_cast<uint8_t>(s[i + k] + (d[i + k] * keep + 127) / 255);
            }
        }
    }
}

void clear(image::RGBA& dst, int64_t x, int64_t y, int64_t w, int64_t h) {
    const image::Rect r = clipTo(dst, x, y, w, h);
    for (int dy = r.y0; dy < r.y1; dy++) {
        std::memset(dst.At(dst.bounds.x0 + r.x0, dst.bounds.y0 + dy), 0,
                    static_cast<size_t>(r.Dx()) * 4);
    }
}

bool isMJPEG(std::string_view data) {
    if (data.substr(0, 2) != "\xff\xd8") {
        return false;
    }
    // A second image must start after the first end marker, so a lone JPEG does not count as a
    // clip.
    const size_t eoi = data.find("\xff\xd9");
    return eoi != std::string_view::npos &&
           data.find("\xff\xd8", eoi + 2) != std::string_view::npos;
}

}  // namespace internal

std::string Sniff(std::string_view data) {
    // The shortest input for which bytes 8 to 11, read as kind below, exist.
    if (data.size() < 12) {
        return "unknown";
    }
    const std::string_view head = data.substr(0, 4), kind = data.substr(8, 4);
    if (data.substr(0, 6) == "GIF87a" || data.substr(0, 6) == "GIF89a") {
        return "gif";
    }
    // A PNG without an acTL chunk matches none of the later tests either and ends as "unknown".
    if (data.substr(0, 8) == "\x89PNG\r\n\x1a\n" && internal::hasAnimation(data)) {
        return "apng";
    }
    if (internal::isMJPEG(data)) {
        return "mjpeg";
    }
    if (head == "RIFF" && kind == "WEBP") {
        return "webp";
    }
    if (head == "RIFF" && kind == "AVI ") {
        return "avi";
    }
    if (data.substr(4, 4) == "ftyp") {
        return "mp4";
    }
    if (head == "\x1a\x45\xdf\xa3") {
        return "webm/mkv";
    }
    return "unknown";
}

base::Result<Clip> Decode(std::string_view data) {
    const std::string format = Sniff(data);
    if (format == "gif") {
        return internal::decodeGIF(data);
    }
    if (format == "apng" || format == "mjpeg") {
        Clip clip =
            TRY(format == "apng" ? internal::decodeAPNG(data) : internal::decodeMJPEG(data));
        // decodeAPNG leaves size and total unset, so they are filled in here.
        internal::finish(clip);
        return clip;
    }
    if (format == "mp4") {
        return internal::decodeMP4(data);
    }
    if (format == "unknown") {
        return ErrNotVideo();
    }
    // Recognized containers without a decoder here, such as webp or avi, report unsupported rather
    // than not a video.
    return base::Errorf("%w: %s", ErrUnsupported(), format);
}

// Time wraps, so playback loops: with delays 10 and 20, t = 35 becomes 5 and gives the first
// frame, while t = 10 already gives the second. The pointer refers into Frames and lasts only
// while that vector is unchanged.
const image::RGBA* Clip::FrameAt(Duration t) const {
    if (Frames.empty()) {
        return nullptr;
    }
    int64_t at = t.count();
    if (Total.count() > 0) {
        // The remainder keeps the sign of t: a negative time lands before the first frame's
        // end.
        at %= Total.count();
    }
    uint64_t end = 0;
    for (size_t i = 0; i < Frames.size() && i < Delays.size(); i++) {
        end += static_cast<uint64_t>(Delays[i].count());
        if (at < static_cast<int64_t>(end)) {
            return &Frames[i];
        }
    }
    // Reached when no delay ends after the time, for example when all delays are zero.
    return &Frames.back();
}

}  // namespace zelko::video
