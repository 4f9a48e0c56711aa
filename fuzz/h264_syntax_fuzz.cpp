// The H.264 syntax layer over hostile bytes: the input is split into NAL units at zero
// bytes of a length prefix and each unit goes through ParseNAL, then SPS, PPS and slice
// header parsing with the sets parsed so far; every parsed size must be the bounded one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "media/h264/h264.h"

using namespace zelko::h264;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    SPSMap spsByID;
    PPSMap ppsByID;
    // One-byte lengths keep units short and many.
    while (!in.empty()) {
        size_t n = static_cast<uint8_t>(in[0]);
        in.remove_prefix(1);
        if (n > in.size()) n = in.size();
        std::string_view unit = in.substr(0, n);
        in.remove_prefix(n);
        (void)RBSPOf(unit, 7);
        std::optional<NAL> nal = ParseNAL(unit);
        if (!nal) continue;
        if (nal->Type == 7) {
            auto s = ParseSPS(nal->RBSP);
            if (!s.ok()) continue;
            if (s->MbWidth < 1 || s->MbWidth > 1024 || s->MbHeight < 1 || s->MbHeight > 1024 ||
                s->Log2MaxFrameNum < 4 || s->Log2MaxFrameNum > 16)
                std::abort();
            (void)s->Supported();
            (void)s->Width();
            (void)s->Height();
            spsByID[s->ID] = std::make_shared<const SPS>(*s);
        } else if (nal->Type == 8) {
            auto p = ParsePPS(nal->RBSP);
            if (!p.ok()) continue;
            ppsByID[p->ID] = std::make_shared<const PPS>(*p);
        } else {
            BitReader r(nal->RBSP);
            auto h = ParseSliceHeader(r, nal->Type, nal->RefIdc, spsByID, ppsByID);
            if (h.ok() && (h->QP < 0 || h->QP > 51 || r.Left() < 0)) std::abort();
            if (h.ok()) (void)r.MoreRBSPData();
        }
    }
    return 0;
}
