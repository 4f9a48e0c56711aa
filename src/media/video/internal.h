#pragma once

// What the clip decoders share: the frame budget, compositing, the finishing step and the
// per-container decoders that Decode and Probe choose between.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "graphics/image/image.h"
#include "media/mp4/mp4.h"
#include "media/video/video.h"

namespace zelko::video::internal {

// The delay of a frame whose container gives none: 1/15 s.
inline constexpr base::Duration kDefaultDelay{66'666'666};

// Counts the bytes of a clip's frames against kMaxClipBytes; a frame is taken before its
// pixels are allocated.
class Budget {
  public:
    // Fails with an error wrapping ErrClipTooLarge when a w × h frame no longer fits.
    [[nodiscard]] base::Result<void> Take(int64_t w, int64_t h);
    // Take's answer without taking anything.
    [[nodiscard]] base::Result<void> Check(int64_t w, int64_t h) const;

  private:
    int64_t left_ = kMaxClipBytes;
};

// Sets W and H from the first frame and Total from the delays; a clip without frames
// stays as it is.
void finish(Clip& clip);

// The sum of the delays, wrapping rather than overflowing.
base::Duration sumDelays(const std::vector<base::Duration>& delays);

enum class Op { Src, Over };

// Draws src (origin 0, 0) with its top-left corner at (x, y) of dst, clipped to dst:
// Op::Src replaces the pixels, Op::Over composites with the over operator.
void draw(image::RGBA& dst, int64_t x, int64_t y, const image::RGBA& src, Op op);
// Clears the w × h rectangle at (x, y) of dst, clipped to dst, to transparent.
void clear(image::RGBA& dst, int64_t x, int64_t y, int64_t w, int64_t h);

// Decodes a JPEG and appends it with its delay; a JPEG that does not decode is skipped
// without error. Fails only when the frame exceeds the budget.
[[nodiscard]] base::Result<void> appendJPEG(Clip& clip, Budget& budget, std::string_view jpeg,
                                            base::Duration delay);

bool hasAnimation(std::string_view data);
bool isMJPEG(std::string_view data);

base::Result<Clip> decodeGIF(std::string_view data);
base::Result<Clip> decodeAPNG(std::string_view data);
base::Result<Clip> decodeMJPEG(std::string_view data);
base::Result<Clip> decodeMP4(std::string_view data);
// The clip of an H.264 track (codec "avc1" or "avc3").
base::Result<Clip> decodeAVC1(const mp4::Track& track);

// Sample-entry types of Motion JPEG ("jpeg", "mjpa", "mjpb") and of H.264 ("avc1", "avc3").
bool isMotionJPEG(std::string_view codec);
bool isAVC(std::string_view codec);
// A sample's delay: its duration, or kDefaultDelay when that is 0 or less.
base::Duration sampleDelay(base::Duration dur);

// The display name of an MP4 sample-entry type ("avc1" is "H.264"); an unknown type is its
// own name.
std::string codecName(std::string_view type);

}  // namespace zelko::video::internal
