// The H.264 decoder over hostile AVCC samples: a fixed 4x3-macroblock SPS and PPS are
// installed first, then the input is fed as samples with two-byte lengths (so parameter
// sets inside it replace the fixed ones) and every picture is converted to RGBA.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "media/h264/h264.h"

using namespace zelko::h264;

namespace {

// Baseline, 64x48, frame_num and POC lsb of 4 bits, POC type 0.
const char kSPS[] = "\x67\x42\x00\x0a\xf4\x23\xc8";
// PPS 0 on SPS 0, CAVLC, deblocking control present.
const char kPPS[] = "\x68\xce\x3c\x80";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<Decoder> d = NewDecoder();
    (void)d->SetParameterSets({std::string_view(kSPS, sizeof kSPS - 1)},
                              {std::string_view(kPPS, sizeof kPPS - 1)});
    size_t sum = 0;
    auto consume = [&sum](const Picture& p) {
        if (p.Y.size() != static_cast<size_t>(p.YStride * p.CodedH)) std::abort();
        auto img = p.RGBA();
        if (!img.pix.empty()) sum += img.pix[img.pix.size() / 2];
    };
    // Samples are cut at 0xFF bytes so that one input holds several.
    while (!in.empty()) {
        size_t cut = in.find('\xff');
        std::string_view sample = in.substr(0, cut);
        in.remove_prefix(cut == std::string_view::npos ? in.size() : cut + 1);
        SampleResult r = d->DecodeAVCCSample(sample, 2);
        for (const Picture& p : r.Pictures) consume(p);
    }
    if (auto last = d->Flush()) consume(*last);
    volatile size_t sink = sum;
    (void)sink;
    return 0;
}
