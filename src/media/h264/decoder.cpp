// The decoder: parameter sets, pictures and the slices that fill them.

#include "base/fmt.h"
#include "media/h264/h264.h"

namespace zelko::h264 {

namespace internal {
struct Grid {};
}  // namespace internal

Decoder::Decoder() = default;
Decoder::~Decoder() = default;

std::unique_ptr<Decoder> NewDecoder() {
    return std::make_unique<Decoder>();
}

base::Result<void> Decoder::SetParameterSets(const std::vector<std::string_view>& spsList,
                                             const std::vector<std::string_view>& ppsList) {
    for (std::string_view e : spsList) {
        SPS s = TRY(ParseSPS(RBSPOf(e, 7)));
        spsByID_[s.ID] = std::make_shared<const SPS>(std::move(s));
    }
    for (std::string_view e : ppsList) {
        PPS p = TRY(ParsePPS(RBSPOf(e, 8)));
        ppsByID_[p.ID] = std::make_shared<const PPS>(std::move(p));
    }
    return {};
}

SampleResult Decoder::DecodeAVCCSample(std::string_view, int) {
    SampleResult out;
    out.Err = base::Errorf("%w: not yet", ErrUnsupportedFeature());
    return out;
}

NALResult Decoder::DecodeNAL(int, int, std::string_view) {
    return {};
}

std::optional<Picture> Decoder::Flush() {
    return std::nullopt;
}

}  // namespace zelko::h264
