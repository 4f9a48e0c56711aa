#pragma once

// A bit writer and parameter-set builders for the decoder's tests: streams are written
// syntax element by syntax element, so each test says which bits it feeds.

#include <cstdint>
#include <string>
#include <string_view>

namespace zelko::h264::testing {

class Bits {
  public:
    Bits& u(int n, uint64_t v) {
        for (int i = n - 1; i >= 0; i--) s_.push_back(((v >> i) & 1) ? '1' : '0');
        return *this;
    }
    Bits& ue(uint64_t v) {
        uint64_t x = v + 1;
        int len = 64 - __builtin_clzll(x);
        s_.append(static_cast<size_t>(len - 1), '0');
        return u(len, x);
    }
    Bits& se(int64_t v) { return ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }
    // A literal text of 0 and 1.
    Bits& bits(std::string_view text) {
        s_ += text;
        return *this;
    }
    Bits& align() {
        while (s_.size() % 8) s_.push_back('0');
        return *this;
    }
    // The rbsp_stop_one_bit and the zeros up to the byte boundary.
    Bits& trailing() { return bits("1").align(); }
    Bits& append(const Bits& b) { return bits(b.s_); }
    size_t size() const { return s_.size(); }

    // The bits as bytes, the last one padded with zeros.
    std::string bytes() const {
        std::string out;
        for (size_t i = 0; i < s_.size(); i += 8) {
            unsigned b = 0;
            for (size_t k = 0; k < 8; k++)
                b = b << 1 | (i + k < s_.size() && s_[i + k] == '1' ? 1 : 0);
            out.push_back(static_cast<char>(b));
        }
        return out;
    }

  private:
    std::string s_;
};

struct SPSFields {
    int profile = 66;
    uint32_t id = 0;
    uint32_t chromaFormat = 1;
    uint32_t bitDepthLumaMinus8 = 0;
    uint32_t log2MaxFrameNumMinus4 = 0;
    uint32_t pocType = 0;
    uint32_t log2MaxPocLsbMinus4 = 0;
    uint64_t widthMbsMinus1 = 0;
    uint64_t heightMapUnitsMinus1 = 0;
    bool frameMbsOnly = true;
    bool crop = false;
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
};

// The RBSP of an SPS (no NAL header byte).
inline std::string spsRBSP(const SPSFields& f) {
    Bits b;
    b.u(8, f.profile).u(8, 0).u(8, 30).ue(f.id);
    if (f.profile == 100) {
        b.ue(f.chromaFormat);
        if (f.chromaFormat == 3) b.u(1, 0);
        b.ue(f.bitDepthLumaMinus8).ue(0).u(1, 0).u(1, 0);
    }
    b.ue(f.log2MaxFrameNumMinus4).ue(f.pocType);
    if (f.pocType == 0) b.ue(f.log2MaxPocLsbMinus4);
    b.ue(1).u(1, 0).ue(f.widthMbsMinus1).ue(f.heightMapUnitsMinus1).u(1, f.frameMbsOnly);
    if (!f.frameMbsOnly) b.u(1, 0);
    b.u(1, 1).u(1, f.crop);
    if (f.crop) b.ue(f.cropLeft).ue(f.cropRight).ue(f.cropTop).ue(f.cropBottom);
    b.u(1, 0).trailing();
    return b.bytes();
}

struct PPSFields {
    uint32_t id = 0;
    uint32_t spsID = 0;
    bool cabac = false;
    bool bottomFieldPicOrder = false;
    uint32_t sliceGroupsMinus1 = 0;
    bool weightedPred = false;
    int32_t initQPMinus26 = 0;
    int32_t chromaOffset = 0;
    bool deblockingControl = true;
    bool redundantPicCnt = false;
    // The optional tail: transform_8x8_mode_flag and second_chroma_qp_index_offset.
    bool tail = false;
    bool transform8x8 = false;
    int32_t secondChromaOffset = 0;
};

inline std::string ppsRBSP(const PPSFields& f) {
    Bits b;
    b.ue(f.id).ue(f.spsID).u(1, f.cabac).u(1, f.bottomFieldPicOrder).ue(f.sliceGroupsMinus1);
    b.ue(0).ue(0).u(1, f.weightedPred).u(2, 0).se(f.initQPMinus26).se(0).se(f.chromaOffset);
    b.u(1, f.deblockingControl).u(1, 0).u(1, f.redundantPicCnt);
    if (f.tail) b.u(1, f.transform8x8).u(1, 0).se(f.secondChromaOffset);
    b.trailing();
    return b.bytes();
}

// The header of an IDR I slice (nal_ref_idc 3) for the sets above with their defaults:
// frame_num and pic_order_cnt_lsb of 4 bits, deblocking control present.
inline Bits idrSliceHeader(uint64_t firstMB, int32_t qpDelta, uint32_t disableDeblocking = 1,
                           uint32_t sliceType = 7) {
    Bits b;
    b.ue(firstMB).ue(sliceType).ue(0).u(4, 0).ue(0).u(4, 0);
    b.u(1, 0).u(1, 0);  // no_output_of_prior_pics, long_term_reference
    b.se(qpDelta).ue(disableDeblocking);
    if (disableDeblocking != 1) b.se(0).se(0);
    return b;
}

}  // namespace zelko::h264::testing
