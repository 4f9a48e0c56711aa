#include <optional>

#include "base/fmt.h"
#include "media/h264/h264.h"
#include "media/video/internal.h"

// The samples of an H.264 track go to the decoder in decode order; its pictures become
// frames in the order it gives them. A failing sample is passed over so that the others
// still decode; the first failure explains a track that gave nothing.

namespace zelko::video::internal {

using base::Errorf;

namespace {

base::Result<void> appendPicture(Clip& clip, Budget& budget, const h264::Picture& pic,
                                 base::Duration delay) {
    // A crop that reaches past the coded size gives an empty picture whose rectangle may
    // start left of or above (0, 0); its size still counts.
    TRY(budget.Take(pic.CropW < 0 ? -pic.CropW : pic.CropW,
                    pic.CropH < 0 ? -pic.CropH : pic.CropH));
    image::RGBA img = pic.RGBA();
    // Frames start at (0, 0): the pixels stay where they are, their rectangle moves.
    img.bounds = image::Rect{0, 0, img.W(), img.H()};
    clip.Frames.push_back(std::move(img));
    clip.Delays.push_back(delay);
    return {};
}

}  // namespace

base::Result<Clip> decodeAVC1(const mp4::Track& track) {
    auto cfg = ParseAVCC(track.Extra);
    if (!cfg.ok()) {
        return Errorf("%w: avcC: %v", ErrUnsupported(), cfg.error());
    }
    std::unique_ptr<h264::Decoder> dec = h264::NewDecoder();
    const std::vector<std::string_view> sps(cfg->SPS.begin(), cfg->SPS.end());
    const std::vector<std::string_view> pps(cfg->PPS.begin(), cfg->PPS.end());
    if (auto set = dec->SetParameterSets(sps, pps); !set.ok()) {
        return Errorf("%w: %v", ErrUnsupported(), set.error());
    }
    Clip clip;
    Budget budget;
    std::optional<base::Error> firstErr;
    for (size_t i = 0; i < track.Samples.size(); i++) {
        const std::string_view bytes = track.Bytes(i);
        if (bytes.empty()) {
            continue;
        }
        h264::SampleResult r = dec->DecodeAVCCSample(bytes, cfg->LengthSize);
        if (r.Err && !firstErr) {
            firstErr = r.Err;
        }
        for (const auto& pic : r.Pictures) {
            TRY(appendPicture(clip, budget, pic, sampleDelay(track.Samples[i].Dur)));
        }
    }
    if (!track.Samples.empty()) {
        if (std::optional<h264::Picture> last = dec->Flush()) {
            TRY(appendPicture(clip, budget, *last, sampleDelay(track.Samples.back().Dur)));
        }
    }
    if (clip.Frames.empty()) {
        if (firstErr) {
            return Errorf("%w: mp4/H.264: %v", ErrUnsupported(), *firstErr);
        }
        return Errorf("%w: no decodable H.264 frames", ErrNotVideo());
    }
    finish(clip);
    return clip;
}

}  // namespace zelko::video::internal
