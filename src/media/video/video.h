#pragma once

// Clips: a whole animation or video file held in memory (GIF, APNG, Motion JPEG, MP4 with
// H.264 or Motion JPEG) decoded into RGBA frames with the time each stays on screen; and
// the media probe, which tells what a file holds and whether it can be decoded.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "graphics/image/image.h"

namespace zelko::video {

// The sentinels that decode errors wrap, for callers to test with base::Is.
// "video: not a recognized video container"
const base::Error& ErrNotVideo();
// "video: unsupported format"
const base::Error& ErrUnsupported();
// "video: malformed avcC"
const base::Error& ErrMalformedAVCC();
// "video: clip too large": the frames of a clip would take more than kMaxClipBytes.
const base::Error& ErrClipTooLarge();

// Every frame of a clip is a full RGBA picture; the frames of one clip take at most this
// many bytes in all.
inline constexpr int64_t kMaxClipBytes = int64_t{1} << 30;

// A decoded clip. Built once by Decode and only read afterwards.
struct Clip {
    // In display order: premultiplied RGBA at (0, 0), each owning its pixels.
    std::vector<image::RGBA> Frames;
    // How long each frame stays; as long as Frames.
    std::vector<base::Duration> Delays;
    base::Duration Total{0};
    int W = 0;
    int H = 0;

    // The frame shown at t, the clip looping for ever (a negative t shows the first frame);
    // nullptr when there are no frames.
    const image::RGBA* FrameAt(base::Duration t) const;
};

// The container the bytes begin with: "gif", "apng", "mjpeg", "webp", "avi", "mp4",
// "webm/mkv" or "unknown".
std::string Sniff(std::string_view data);

// Decodes a GIF, APNG, MJPEG or MP4 file. Errors: ErrNotVideo itself for unrecognised data;
// errors wrapping ErrUnsupported for containers or codecs it does not decode; the GIF
// decoder's and the MP4 demuxer's errors unchanged; "video: ..." for a damaged APNG; errors
// wrapping ErrNotVideo when nothing could be decoded; ErrClipTooLarge when the frames would
// exceed kMaxClipBytes.
[[nodiscard]] base::Result<Clip> Decode(std::string_view data);

// The avcC record of an H.264 track.
struct AVCConfig {
    uint8_t Profile = 0;
    uint8_t Compat = 0;
    uint8_t Level = 0;
    // Bytes of each NAL unit's length prefix, 1 to 4.
    int LengthSize = 4;
    // The parameter set NAL units with their header bytes, in record order.
    std::vector<std::string> SPS;
    std::vector<std::string> PPS;
};

// Reads an avcC payload. Errors wrap ErrMalformedAVCC: fewer than 7 bytes, a parameter set
// longer than what is left, no PPS count.
[[nodiscard]] base::Result<AVCConfig> ParseAVCC(std::string_view payload);

// What a media file holds, as the probe found it.
struct Info {
    std::string Format;
    // The video codec's display name, for MP4 only.
    std::string Codec;
    int W = 0;
    int H = 0;
    base::Duration Duration{0};
    // -1 when unknown.
    int64_t Frames = -1;
    bool Decodable = false;
    // Why the file cannot be decoded; empty when it can.
    std::string Why;
    bool HasAudio = false;
    // The first audio track's sample-entry type, such as "mp4a".
    std::string AudioCodec;

    // One line: codec (or format), size and rounded duration, e.g. "H.264 1280×720 · 1m23.5s".
    std::string String() const;
};

// Probes a file: GIF, APNG and MJPEG by decoding them, MP4 from its container and H.264
// parameter sets. Errors: ErrNotVideo for unrecognised data, Decode's errors for the
// decoded formats, the demuxer's for MP4. What only makes a file undecodable lands in Why.
[[nodiscard]] base::Result<Info> Probe(std::string_view data);

}  // namespace zelko::video
