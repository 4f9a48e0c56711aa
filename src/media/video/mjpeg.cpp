#include <vector>

#include "media/video/internal.h"

// Motion JPEG as a file is JPEG images back to back. The split goes by markers alone: an
// EOI inside an image (one of an embedded thumbnail) ends the piece there, and that piece
// then fails to decode and is skipped.

namespace zelko::video::internal {

namespace {

std::vector<std::string_view> splitJPEGFrames(std::string_view data) {
    std::vector<std::string_view> pieces;
    size_t pos = 0;
    while (true) {
        const size_t soi = data.find("\xff\xd8", pos);
        if (soi == std::string_view::npos) {
            break;
        }
        const size_t eoi = data.find("\xff\xd9", soi);
        if (eoi == std::string_view::npos) {
            pieces.push_back(data.substr(soi));
            break;
        }
        pieces.push_back(data.substr(soi, eoi + 2 - soi));
        pos = eoi + 2;
    }
    return pieces;
}

}  // namespace

base::Result<void> appendJPEG(Clip& clip, Budget& budget, std::string_view jpeg,
                              base::Duration delay) {
    // The header says how large the picture is before any of it is decoded.
    auto bounds = image::JPEGBounds(jpeg);
    if (!bounds.ok()) {
        return {};
    }
    TRY(budget.Check(bounds->Dx(), bounds->Dy()));
    auto img = image::DecodeJPEG(jpeg);
    if (!img.ok()) {
        return {};
    }
    TRY(budget.Take(img->W(), img->H()));
    clip.Frames.push_back(img.release_value());
    clip.Delays.push_back(delay);
    return {};
}

base::Result<Clip> decodeMJPEG(std::string_view data) {
    Clip clip;
    Budget budget;
    for (std::string_view piece : splitJPEGFrames(data)) {
        TRY(appendJPEG(clip, budget, piece, kDefaultDelay));
    }
    if (clip.Frames.empty()) {
        return ErrNotVideo();
    }
    return clip;
}

}  // namespace zelko::video::internal
