#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/testing.h"
#include "media/h264/h264.h"
#include "media/h264/h264_testing.h"

namespace zelko::h264 {
namespace {

using base::testing::HasErrorText;
using base::testing::IsOk;
using testing::Bits;
using testing::PPSFields;
using testing::SPSFields;

// A NAL unit from its header byte and RBSP, with emulation prevention.
std::string nal(uint8_t header, const std::string& rbsp) {
    std::string out(1, static_cast<char>(header));
    int zeros = 0;
    for (char c : rbsp) {
        if (zeros == 2 && static_cast<uint8_t>(c) <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(c);
        zeros = c == 0 ? zeros + 1 : 0;
    }
    return out;
}

std::string avcc(const std::vector<std::string>& units, int lengthSize = 4) {
    std::string out;
    for (const std::string& u : units) {
        for (int i = lengthSize - 1; i >= 0; i--)
            out.push_back(static_cast<char>(u.size() >> (8 * i)));
        out += u;
    }
    return out;
}

// Sample values of the I_PCM macroblocks below: no zero bytes, different in every plane.
uint8_t lumaAt(int x, int y) {
    return static_cast<uint8_t>(3 * x + 2 * y + 10);
}
uint8_t cbAt(int x, int y) {
    return static_cast<uint8_t>(50 + x + y);
}
uint8_t crAt(int x, int y) {
    return static_cast<uint8_t>(200 - x - y);
}

Bits& pcmMB(Bits& b) {
    b.ue(25).align();
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) b.u(8, lumaAt(x, y));
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) b.u(8, cbAt(x, y));
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) b.u(8, crAt(x, y));
    return b;
}

// An Intra 16x16 macroblock without residual: vertical luma, DC chroma, no QP change, and
// an empty DC block coded with the table that `nC` selects.
Bits& emptyI16MB(Bits& b, int nC) {
    b.ue(1).ue(0).se(0);
    if (nC >= 8)
        b.bits("000011");
    else
        b.bits("1");
    return b;
}

class DecoderTest : public ::testing::Test {
  protected:
    // A decoder with SPS 0 of w × h macroblocks and PPS 0.
    void install(int w, int h, PPSFields pf = {}) {
        SPSFields sf;
        sf.widthMbsMinus1 = static_cast<uint64_t>(w - 1);
        sf.heightMapUnitsMinus1 = static_cast<uint64_t>(h - 1);
        sps_ = nal(0x67, testing::spsRBSP(sf));
        pps_ = nal(0x68, testing::ppsRBSP(pf));
        ASSERT_THAT(d_->SetParameterSets({sps_}, {pps_}), IsOk());
    }
    std::string idr(const Bits& body) { return nal(0x65, Bits().append(body).trailing().bytes()); }

    std::unique_ptr<Decoder> d_ = NewDecoder();
    std::string sps_, pps_;
};

TEST_F(DecoderTest, PCMPicture) {
    install(2, 1);
    Bits b = testing::idrSliceHeader(0, 0);
    pcmMB(b);
    pcmMB(b);
    SampleResult r = d_->DecodeAVCCSample(avcc({idr(b)}), 4);
    ASSERT_FALSE(r.Err.has_value()) << r.Err->Message();
    EXPECT_TRUE(r.Pictures.empty());
    std::optional<Picture> p = d_->Flush();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->CodedW, 32);
    EXPECT_EQ(p->CodedH, 16);
    EXPECT_EQ(p->CropW, 32);
    EXPECT_EQ(p->YStride, 32);
    EXPECT_EQ(p->CStride, 16);
    EXPECT_TRUE(p->IDR);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 32; x++)
            ASSERT_EQ(p->Y[y * 32 + x], lumaAt(x % 16, y)) << x << "," << y;
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 16; x++) {
            ASSERT_EQ(p->Cb[y * 16 + x], cbAt(x % 8, y));
            ASSERT_EQ(p->Cr[y * 16 + x], crAt(x % 8, y));
        }
    }
    EXPECT_FALSE(d_->Flush().has_value());
}

// The macroblock after an I_PCM one takes nC 16 from it (the fixed-length coeff_token) and
// predicts from its right column.
TEST_F(DecoderTest, NeighbourOfPCM) {
    install(2, 1);
    Bits b = testing::idrSliceHeader(0, 0);
    pcmMB(b);
    emptyI16MB(b, 16);
    SampleResult r = d_->DecodeAVCCSample(avcc({idr(b)}), 4);
    ASSERT_FALSE(r.Err.has_value()) << r.Err->Message();
    std::optional<Picture> p = d_->Flush();
    ASSERT_TRUE(p.has_value());
    // Vertical without a top neighbour is DC from the left: (16 × 55 + 2 × 120 + 8) >> 4.
    for (int y = 0; y < 16; y++)
        for (int x = 16; x < 32; x++) ASSERT_EQ(p->Y[y * 32 + x], 70) << x << "," << y;
    // Chroma DC from the left column only, each half of it for its own rows.
    EXPECT_EQ(p->Cb[8], (57 + 58 + 59 + 60 + 2) >> 2);
    EXPECT_EQ(p->Cb[7 * 16 + 15], (61 + 62 + 63 + 64 + 2) >> 2);
    EXPECT_EQ(p->Cr[8], (193 + 192 + 191 + 190 + 2) >> 2);
}

TEST_F(DecoderTest, MacroblockErrors) {
    struct Case {
        const char* name;
        Bits mb;
        const char* error;
    };
    const Case cases[] = {
        {"mb_type 26", Bits().ue(26),
         "h264: bitstream ended or is malformed: mb_type 26 in an I slice"},
        {"chroma mode 4 in Intra 16x16", Bits().ue(1).ue(4),
         "h264: bitstream ended or is malformed: intra_chroma_pred_mode 4"},
        {"chroma mode 4 in Intra 4x4", Bits().ue(0).u(16, 0xFFFF).ue(4),
         "h264: bitstream ended or is malformed: intra_chroma_pred_mode 4"},
        {"coded_block_pattern 48", Bits().ue(0).u(16, 0xFFFF).ue(0).ue(48),
         "h264: bitstream ended or is malformed: coded_block_pattern codeNum 48"},
        {"mb_qp_delta 26", Bits().ue(1).ue(0).se(26),
         "h264: bitstream ended or is malformed: mb_qp_delta 26"},
        {"mb_qp_delta -27", Bits().ue(1).ue(0).se(-27),
         "h264: bitstream ended or is malformed: mb_qp_delta -27"},
        {"truncated PCM", Bits().ue(25).align().u(8, 1), "h264: bitstream ended or is malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d_ = NewDecoder();
        install(1, 1);
        Bits b = testing::idrSliceHeader(0, 0);
        b.append(c.mb);
        std::string unit = nal(0x65, b.bytes());
        SampleResult r = d_->DecodeAVCCSample(avcc({unit}), 4);
        ASSERT_TRUE(r.Err.has_value());
        EXPECT_EQ(r.Err->Message(), c.error);
        // The macroblock that failed counts as reached: the picture comes out.
        EXPECT_TRUE(d_->Flush().has_value());
    }
}

// coded_block_pattern code 3 is pattern 0: no mb_qp_delta and no residual follow, so the
// next macroblock starts right after it.
TEST_F(DecoderTest, Intra4x4WithoutResidual) {
    install(2, 1);
    Bits b = testing::idrSliceHeader(0, 0);
    for (int mb = 0; mb < 2; mb++) {
        b.ue(0);
        for (int i = 0; i < 16; i++) b.u(1, 1);  // every block takes its predicted mode
        b.ue(0).ue(3);
    }
    SampleResult r = d_->DecodeAVCCSample(avcc({idr(b)}), 4);
    ASSERT_FALSE(r.Err.has_value()) << r.Err->Message();
    std::optional<Picture> p = d_->Flush();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->Y, std::vector<uint8_t>(32 * 16, 128));
}

TEST_F(DecoderTest, SampleFraming) {
    install(1, 1);
    Bits b = testing::idrSliceHeader(0, 0);
    pcmMB(b);
    std::string slice = idr(b);
    const std::string sei = nal(0x06, std::string("\x05\x01\x00\x80", 4));
    const std::string aud = nal(0x09, std::string("\x10", 1));
    struct Case {
        const char* name;
        std::string sample;
        int lengthSize;
        size_t pictures;  // after Flush
    };
    std::string cut = avcc({slice});
    cut.resize(cut.size() - 1);
    const Case cases[] = {
        {"four-byte lengths", avcc({aud, sei, slice}), 4, 1},
        {"two-byte lengths", avcc({aud, slice}, 2), 2, 1},
        {"lengthSize 0 as 4", avcc({slice}), 0, 1},
        {"lengthSize 5 as 4", avcc({slice}), 5, 1},
        {"length past the end", cut, 4, 0},
        {"zero length ends the sample", std::string(4, '\0') + avcc({slice}), 4, 0},
        {"forbidden bit skips the unit", avcc({std::string("\xe5\x88", 2), slice}), 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d_ = NewDecoder();
        install(1, 1);
        SampleResult r = d_->DecodeAVCCSample(c.sample, c.lengthSize);
        EXPECT_FALSE(r.Err.has_value()) << r.Err->Message();
        EXPECT_EQ(r.Pictures.size() + (d_->Flush().has_value() ? 1 : 0), c.pictures);
    }
}

TEST_F(DecoderTest, PicturesAndSlices) {
    install(1, 2);
    // Two pictures in one sample: the second slice with first_mb_in_slice 0 hands out the
    // first. The first picture covers only its top macroblock.
    Bits top = testing::idrSliceHeader(0, 0);
    pcmMB(top);
    Bits second = testing::idrSliceHeader(0, 0);
    pcmMB(second);
    // A second slice of the second picture decodes its bottom macroblock with nothing
    // available above (another slice): DC 128 and, from 16 in the neighbour's counts,
    // the table for nC 0.
    Bits bottom = testing::idrSliceHeader(1, 0);
    emptyI16MB(bottom, 0);
    SampleResult r = d_->DecodeAVCCSample(avcc({idr(top), idr(second), idr(bottom)}), 4);
    ASSERT_FALSE(r.Err.has_value()) << r.Err->Message();
    ASSERT_EQ(r.Pictures.size(), 1u);
    const Picture& first = r.Pictures[0];
    EXPECT_EQ(first.Y[15 * 16], lumaAt(0, 15));
    EXPECT_EQ(first.Y[16 * 16], 128);  // no slice reached the bottom half
    EXPECT_EQ(first.Y.back(), 128);
    std::optional<Picture> p = d_->Flush();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->Y[16 * 16 + 5], 128);
    EXPECT_EQ(p->Cb[8 * 8], 128);
}

TEST_F(DecoderTest, ParameterSetsInsideSamples) {
    install(1, 1);
    // A new SPS 0 of 2 × 1 macroblocks replaces the installed one for the next slice.
    SPSFields wide;
    wide.widthMbsMinus1 = 1;
    Bits b = testing::idrSliceHeader(0, 0);
    pcmMB(b);
    pcmMB(b);
    SampleResult r = d_->DecodeAVCCSample(avcc({nal(0x67, testing::spsRBSP(wide)), idr(b)}), 4);
    ASSERT_FALSE(r.Err.has_value()) << r.Err->Message();
    std::optional<Picture> p = d_->Flush();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->CodedW, 32);
    // An SPS that fails to parse is that sample's error.
    SampleResult bad = d_->DecodeAVCCSample(avcc({nal(0x67, std::string("\x42", 1))}), 4);
    ASSERT_TRUE(bad.Err.has_value());
    EXPECT_TRUE(bad.Err->Is(ErrMalformedStream()));
}

// Ids beyond those a valid stream uses are refused, so a stream cannot make a decoder keep
// any number of parameter sets.
TEST_F(DecoderTest, ParameterSetIDs) {
    struct Case {
        uint32_t spsID, ppsID;
        const char* error;
    };
    const Case cases[] = {
        {31, 255, nullptr},
        {32, 0, "h264: bitstream ended or is malformed: seq_parameter_set_id 32 outside 0..31"},
        {0, 256, "h264: bitstream ended or is malformed: pic_parameter_set_id 256 outside 0..255"},
    };
    for (const Case& c : cases) {
        SPSFields sf;
        sf.id = c.spsID;
        PPSFields pf;
        pf.id = c.ppsID;
        pf.spsID = c.spsID;
        auto r = NewDecoder()->SetParameterSets({nal(0x67, testing::spsRBSP(sf))},
                                                {nal(0x68, testing::ppsRBSP(pf))});
        if (c.error == nullptr)
            EXPECT_THAT(r, IsOk());
        else
            EXPECT_THAT(r, HasErrorText(c.error));
        // Inside a sample the same.
        std::unique_ptr<Decoder> d = NewDecoder();
        SampleResult s = d->DecodeAVCCSample(
            avcc({nal(0x67, testing::spsRBSP(sf)), nal(0x68, testing::ppsRBSP(pf))}), 4);
        EXPECT_EQ(s.Err.has_value(), c.error != nullptr);
    }
}

TEST_F(DecoderTest, Refusals) {
    struct Case {
        const char* name;
        SPSFields sps;
        PPSFields pps;
        const char* error;
    };
    SPSFields huge;
    huge.widthMbsMinus1 = 1023;
    huge.heightMapUnitsMinus1 = 1023;
    PPSFields cabac;
    cabac.cabac = true;
    PPSFields t8;
    t8.tail = true;
    t8.transform8x8 = true;
    const Case cases[] = {
        {"CABAC", {}, cabac, "h264: unsupported stream feature: CABAC entropy coding"},
        {"8x8 transform", {}, t8, "h264: unsupported stream feature: 8x8 transform"},
        {"beyond the picture budget",
         huge,
         {},
         "h264: unsupported stream feature: 1024x1024 macroblocks exceed the decoder's picture "
         "limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d_ = NewDecoder();
        ASSERT_THAT(d_->SetParameterSets({nal(0x67, testing::spsRBSP(c.sps))},
                                         {nal(0x68, testing::ppsRBSP(c.pps))}),
                    IsOk());
        Bits b = testing::idrSliceHeader(0, 0);
        pcmMB(b);
        SampleResult r = d_->DecodeAVCCSample(avcc({idr(b)}), 4);
        ASSERT_TRUE(r.Err.has_value());
        EXPECT_TRUE(r.Err->Is(ErrUnsupportedFeature()));
        EXPECT_EQ(r.Err->Message(), c.error);
        EXPECT_FALSE(d_->Flush().has_value());
    }
}

// A P slice after an I picture hands the I picture out with its error and starts nothing:
// no grey picture comes out at Flush.
TEST_F(DecoderTest, PSliceAfterIntraPicture) {
    install(1, 1);
    Bits b = testing::idrSliceHeader(0, 0);
    pcmMB(b);
    ASSERT_FALSE(d_->DecodeAVCCSample(avcc({idr(b)}), 4).Err.has_value());
    Bits p;
    p.ue(0).ue(5).ue(0).u(4, 1).u(4, 2).u(1, 0).u(1, 0).u(1, 0).se(0).ue(1).ue(0);
    SampleResult r = d_->DecodeAVCCSample(avcc({nal(0x41, p.trailing().bytes())}), 4);
    ASSERT_TRUE(r.Err.has_value());
    EXPECT_EQ(r.Err->Message(),
              "h264: unsupported stream feature: P slices (this decoder reconstructs intra "
              "pictures only)");
    EXPECT_EQ(r.Pictures.size(), 1u);
    EXPECT_FALSE(d_->Flush().has_value());
}

// A slice whose data ends before its first mb_type reaches no macroblock, so its picture
// is never handed out; one whose first macroblock fails after mb_type does count.
TEST_F(DecoderTest, PictureWithoutMacroblocks) {
    install(2, 1);
    Bits empty = testing::idrSliceHeader(0, 0);
    SampleResult r = d_->DecodeAVCCSample(avcc({nal(0x65, empty.bytes())}), 4);
    ASSERT_TRUE(r.Err.has_value());
    EXPECT_TRUE(r.Err->Is(ErrMalformedStream()));
    EXPECT_FALSE(d_->Flush().has_value());
}

TEST(PictureTest, RGBA) {
    struct Case {
        uint8_t y, cb, cr;
        uint8_t r, g, b;
    };
    const Case cases[] = {
        {255, 128, 128, 255, 255, 255}, {0, 128, 255, 178, 0, 0}, {16, 128, 128, 16, 16, 16},
        {128, 0, 0, 0, 255, 0},         {0, 255, 128, 0, 0, 225},
    };
    for (const Case& c : cases) {
        Picture p;
        p.CodedW = p.CodedH = 16;
        p.CropW = p.CropH = 2;
        p.YStride = 16;
        p.CStride = 8;
        p.Y.assign(256, c.y);
        p.Cb.assign(64, c.cb);
        p.Cr.assign(64, c.cr);
        image::RGBA img = p.RGBA();
        ASSERT_EQ(img.W(), 2);
        ASSERT_EQ(img.H(), 2);
        const uint8_t* px = img.At(1, 1);
        EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}),
                  (std::vector<int>{c.r, c.g, c.b, 255}))
            << int(c.y) << " " << int(c.cb) << " " << int(c.cr);
    }
}

TEST(PictureTest, RGBAWindow) {
    Picture p;
    p.CodedW = 32;
    p.CodedH = 16;
    p.YStride = 32;
    p.CStride = 16;
    p.Y.resize(512);
    for (size_t i = 0; i < p.Y.size(); i++) p.Y[i] = static_cast<uint8_t>(i % 32);
    p.Cb.assign(128, 128);
    p.Cr.assign(128, 128);
    // Cropped by 8 columns at the left: column 8 shows at x = 0.
    p.cropX = 8;
    p.CropW = 24;
    p.CropH = 16;
    image::RGBA img = p.RGBA();
    EXPECT_EQ(img.W(), 24);
    EXPECT_EQ(img.At(0, 0)[0], 8);
    EXPECT_EQ(img.At(23, 15)[0], 31);
    // Crop offsets past the coded size leave nothing visible.
    p.CropW = -8;
    image::RGBA none = p.RGBA();
    for (uint8_t v : none.pix) EXPECT_EQ(v, 0);
    p.CropW = -(int64_t{1} << 33);
    EXPECT_TRUE(p.RGBA().pix.empty());
}

}  // namespace
}  // namespace zelko::h264
