#include <algorithm>

#include "media/video/internal.h"

// Every frame of a GIF is drawn over what the frames before it left, disposal methods not
// applied; the logical screen is the clip's size.

namespace zelko::video::internal {

namespace {

// The frame's pixels as RGBA at (0, 0): its colour table is premultiplied already.
image::RGBA toRGBA(const image::Paletted& p) {
    image::RGBA img = image::RGBA::New(p.bounds.Dx(), p.bounds.Dy());
    for (size_t i = 0; i < p.pix.size(); i++) {
        const auto& c = p.palette[p.pix[i]];
        std::copy(c.begin(), c.end(), img.pix.data() + i * 4);
    }
    return img;
}

}  // namespace

base::Result<Clip> decodeGIF(std::string_view data) {
    const image::GIF gif = TRY(image::DecodeGIFFrames(data));
    Clip clip;
    clip.W = gif.W;
    clip.H = gif.H;
    // The decoder has held the screen to the picture limits already.
    image::RGBA canvas = image::RGBA::New(gif.W, gif.H);
    Budget budget;
    for (const auto& f : gif.frames) {
        draw(canvas, f.img.bounds.x0, f.img.bounds.y0, toRGBA(f.img), Op::Over);
        TRY(budget.Take(canvas.W(), canvas.H()));
        clip.Frames.push_back(canvas);
        const base::Duration delay = f.delay == 0
                                         ? std::chrono::milliseconds(80)
                                         : std::chrono::milliseconds(int64_t{f.delay} * 10);
        clip.Delays.push_back(delay);
    }
    clip.Total = sumDelays(clip.Delays);
    return clip;
}

}  // namespace zelko::video::internal
