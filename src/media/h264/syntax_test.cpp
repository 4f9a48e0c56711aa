/*
 * Checks the H.264 syntax layer from single bit reads up to whole slice headers, mostly by
 * building small bitstreams and comparing the parsed fields or the exact error text. Streams come
 * from the Bits writer or from field structs whose defaults describe an acceptable stream, so a
 * test changes only what it is about. Fields that the parsers skip are covered indirectly: a later
 * value, or the reader's final position, comes out wrong if a skip takes too many or too few bits.
 * The slice header tests share a fixture holding one SPS and three PPSs.
 */
#include <gtest/gtest.h>

#include <string>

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

// Prints bytes as text so that a failed comparison is readable. The loop variable is unsigned
// because a negative char would give a negative index into the digits.
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Reads each code once as unsigned and once as signed. An odd code number k stands for (k + 1) / 2
// and an even one for -k / 2, so 7 gives 4 and 254 gives -127.
TEST(BitReaderTest, ExpGolombCodes) {
    struct Case {
        const char* bits;
        uint32_t ue;
        int32_t se;
    };
    const Case cases[] = {
        {"1", 0, 0},
        {"010", 1, 1},
        {"011", 2, -1},
        {"00100", 3, 2},
        {"00101", 4, -2},
        {"0001000", 7, 4},
        {"000000011111111", 254, -127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        std::string data = Bits().bits(c.bits).bytes();
        BitReader r(data);
        EXPECT_EQ(r.UE(), c.ue);
        // The position must stop right after the code and not at the end of the padded byte.
        EXPECT_EQ(r.Pos(), static_cast<int64_t>(std::string_view(c.bits).size()));
        // A second reader, since the first has already consumed the code.
        BitReader s(data);
        EXPECT_EQ(s.SE(), c.se);
        EXPECT_EQ(s.Err(), nullptr);
    }
}

TEST(BitReaderTest, LongPrefixes) {
    // 32 zeros, a one and 32 bits: 2^32 - 1 + the bits, modulo 2^32.
    std::string ok = Bits().u(32, 0).u(1, 1).u(32, 5).bytes();
    BitReader r(ok);
    // 4294967295 + 5 wraps to 4.
    EXPECT_EQ(r.UE(), 4u);
    EXPECT_EQ(r.Err(), nullptr);
    // 32 prefix zeros, the one and 32 suffix bits.
    EXPECT_EQ(r.Pos(), 65);
    // The largest code number: se gives the most negative 32-bit value without overflow.
    std::string big = Bits().u(32, 0).u(1, 1).u(32, 0).bytes();
    BitReader b(big);
    // The code number is 4294967295, which is odd and so stands for 2^31. That is one more than
    // INT32_MAX and shows up as INT32_MIN.
    EXPECT_EQ(b.SE(), INT32_MIN);
    // 33 zeros are no code.
    std::string bad = Bits().u(33, 0).u(1, 1).u(8, 0).bytes();
    BitReader z(bad);
    // A failed code returns zero, which is also a legal value, so only Err() tells them apart.
    EXPECT_EQ(z.UE(), 0u);
    ASSERT_NE(z.Err(), nullptr);
    EXPECT_TRUE(z.Err()->Is(ErrMalformedStream()));
}

// Once a read has failed, later ones return zeros, leave the position alone and keep the first
// error.
TEST(BitReaderTest, ErrorsStick) {
    std::string data = Bits().u(8, 0xA5).bytes();
    BitReader r(data);
    EXPECT_EQ(r.U(4), 0xAu);
    // Four bits remain: the read keeps them and shifts zeros in for the missing ones.
    EXPECT_EQ(r.U(8), 0x50u);
    ASSERT_NE(r.Err(), nullptr);
    EXPECT_EQ(r.Err()->Message(), "h264: bitstream ended or is malformed");
    // The failed read consumed the last four bits, so this is the end of the data.
    int64_t pos = r.Pos();
    EXPECT_EQ(r.UE(), 0u);
    EXPECT_EQ(r.U(3), 0u);
    EXPECT_FALSE(r.U1());
    EXPECT_EQ(r.Pos(), pos);
    EXPECT_TRUE(r.Err()->Is(ErrMalformedStream()));
    // More than 32 bits: only the last 32 survive.
    std::string wide = Bits().u(8, 0xFF).u(32, 0x12345678).bytes();
    BitReader w(wide);
    // The leading 0xFF is shifted out of the 32-bit result.
    EXPECT_EQ(w.U(40), 0x12345678u);
}

// The cases put the reader just before, on and after the stop bit, the last one bit of the data.
// All-zero data has no stop bit and so never has more to read.
TEST(BitReaderTest, MoreRBSPData) {
    struct Case {
        std::string data;
        int64_t pos;
        bool more;
    };
    // The length is passed because the literal holds zero bytes, at which a plain C string would
    // end. The last nonzero byte is 0x80, so the stop bit is at position 8.
    const std::string tail = std::string("\x5a\x80\x00\x00", 4);
    const Case cases[] = {
        {tail, 0, true},
        {tail, 7, true},
        {tail, 8, false},  // at the stop bit
        {tail, 9, false},
        {std::string(3, '\0'), 0, false},
        {std::string("\x01", 1), 6, true},
        {std::string("\x01", 1), 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.data) + " at " + std::to_string(c.pos));
        BitReader r(c.data);
        // Moves the reader to the wanted position; the bits themselves do not matter.
        r.U(static_cast<int>(c.pos));
        EXPECT_EQ(r.MoreRBSPData(), c.more);
    }
}

// Align moves up to the next byte boundary, from 3 to 8 here, and does nothing when already on
// one.
TEST(BitReaderTest, AlignAndLeft) {
    std::string data = Bits().u(16, 0xFFFF).bytes();
    BitReader r(data);
    r.U(3);
    EXPECT_EQ(r.Left(), 13);
    r.Align();
    EXPECT_EQ(r.Pos(), 8);
    r.Align();
    EXPECT_EQ(r.Pos(), 8);
}

TEST(NALTest, Unescape) {
    struct Case {
        std::string in, out;
    };
    // An 03 goes only after exactly two zeros: one zero or three before it leave it in place. The
    // two-escape cases show that counting starts afresh after a removal.
    const Case cases[] = {
        {std::string("\x00\x00\x03\x01", 4), std::string("\x00\x00\x01", 3)},
        {std::string("\x00\x00\x03\x03", 4), std::string("\x00\x00\x03", 3)},
        {std::string("\x00\x00\x00\x03", 4), std::string("\x00\x00\x00\x03", 4)},
        {std::string("\x00\x00\x03\x00\x00\x03", 6), std::string("\x00\x00\x00\x00", 4)},
        {std::string("\x00\x03\x00\x00\x01", 5), std::string("\x00\x03\x00\x00\x01", 5)},
        // Runs without zeros around the escapes.
        {std::string("\x11\x22\x00\x00\x03\x00\x00\x03\x33", 9),
         std::string("\x11\x22\x00\x00\x00\x00\x33", 7)},
        {std::string("\x00\x11\x00\x00\x03", 5), std::string("\x00\x11\x00\x00", 4)},
        {std::string("\x00\x03\x00\x03", 4), std::string("\x00\x03\x00\x03", 4)},
        {"", ""},
    };
    // The input is printed on failure, since the cases have no names.
    for (const Case& c : cases) EXPECT_EQ(hex(Unescape(c.in)), hex(c.out)) << hex(c.in);
}

TEST(NALTest, ParseNALAndRBSPOf) {
    EXPECT_FALSE(ParseNAL(std::string("\x65", 1)).has_value());
    // Long enough, but 0xe5 has the top bit set, which no valid header has.
    EXPECT_FALSE(ParseNAL(std::string("\xe5\x88", 2)).has_value());
    // 0x65 is 0110 0101 in binary: RefIdc 3 in bits 5 and 6, type 5 in the low five. The escape in
    // the payload must be gone as well.
    auto n = ParseNAL(std::string("\x65\x00\x00\x03\x01", 5));
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->Type, 5);
    EXPECT_EQ(n->RefIdc, 3);
    EXPECT_EQ(hex(n->RBSP), "000001");

    const std::string sps = std::string("\x67\x42\x00\x00\x03\x01", 6);
    // 0x67 has type 7. Asked for that type, RBSPOf drops the header and the escape; asked for type
    // 8 below, it returns the input byte for byte.
    EXPECT_EQ(hex(RBSPOf(sps, 7)), "42000001");
    EXPECT_EQ(hex(RBSPOf(sps, 8)), hex(sps));
    // One byte is too short for a header with payload, and 0xe7 below has the top bit set, so both
    // come back as given.
    EXPECT_EQ(hex(RBSPOf(std::string("\x67", 1), 7)), "67");
    EXPECT_EQ(hex(RBSPOf(std::string("\xe7\x01", 2), 7)), "e701");
}

// The usual 1080-line layout: 120 by 68 macroblocks are 1920 by 1088 pixels, and a bottom crop of
// 4 in steps of two rows leaves 1080.
TEST(SPSTest, Fields) {
    SPSFields f;
    f.widthMbsMinus1 = 119;
    f.heightMapUnitsMinus1 = 67;
    f.crop = true;
    f.cropBottom = 4;
    ASSERT_OK_AND_ASSIGN(SPS s, ParseSPS(testing::spsRBSP(f)));
    EXPECT_EQ(s.ProfileIDC, 66);
    EXPECT_EQ(s.LevelIDC, 30);
    // A profile outside the high set reads no chroma format or depths.
    EXPECT_EQ(s.ChromaFormatIDC, 1u);
    EXPECT_EQ(s.BitDepthLuma, 8);
    EXPECT_EQ(s.BitDepthChroma, 8);
    EXPECT_EQ(s.Log2MaxFrameNum, 4);
    EXPECT_EQ(s.Log2MaxPicOrderCnt, 4);
    EXPECT_EQ(s.MbWidth, 120);
    EXPECT_EQ(s.MbHeight, 68);
    EXPECT_EQ(s.Width(), 1920);
    EXPECT_EQ(s.Height(), 1080);
    EXPECT_THAT(s.Supported(), IsOk());

    // Profile 100 is in the high set, so the chroma format is now part of the stream; size and
    // crop carry over from above.
    f.profile = 100;
    f.chromaFormat = 2;
    ASSERT_OK_AND_ASSIGN(SPS high, ParseSPS(testing::spsRBSP(f)));
    EXPECT_EQ(high.ChromaFormatIDC, 2u);
    // 4:2:2 crops whole columns pairs but single rows.
    EXPECT_EQ(high.Height(), 1088 - 4);
}

// Limits are tested from both sides where possible: the largest accepted value has a null error,
// the next one the full message. The messages also show that sums are made in 64 bits, as
// 4294967299 would otherwise appear as 3.
TEST(SPSTest, Refusals) {
    struct Case {
        const char* name;
        SPSFields f;
        const char* error;
    };
    // Applies one change to default fields, so each case states only what sets it apart.
    auto with = [](auto change) {
        SPSFields f;
        change(f);
        return f;
    };
    const Case cases[] = {
        {"1024 macroblocks wide", with([](SPSFields& f) { f.widthMbsMinus1 = 1023; }), nullptr},
        {"1025 macroblocks wide", with([](SPSFields& f) { f.widthMbsMinus1 = 1024; }),
         "h264: bitstream ended or is malformed: 1025x1 macroblocks"},
        {"interlaced 513 map units", with([](SPSFields& f) {
             // 513 map units are two rows each without the frame-only flag, giving 1026 rows,
             // although 513 alone would be within the limit.
             f.frameMbsOnly = false;
             f.heightMapUnitsMinus1 = 512;
         }),
         "h264: bitstream ended or is malformed: 1x1026 macroblocks"},
        {"width past 32 bits", with([](SPSFields& f) { f.widthMbsMinus1 = 0xFFFFFFFFull; }),
         "h264: bitstream ended or is malformed: 4294967296x1 macroblocks"},
        {"poc type 3", with([](SPSFields& f) { f.pocType = 3; }),
         "h264: bitstream ended or is malformed: pic_order_cnt_type 3"},
        {"frame_num of 16 bits", with([](SPSFields& f) { f.log2MaxFrameNumMinus4 = 12; }), nullptr},
        {"frame_num of 17 bits", with([](SPSFields& f) { f.log2MaxFrameNumMinus4 = 13; }),
         "h264: bitstream ended or is malformed: log2_max_frame_num 17 outside 4..16"},
        {"frame_num of 2^32 + 3 bits",
         with([](SPSFields& f) { f.log2MaxFrameNumMinus4 = 0xFFFFFFFFu; }),
         "h264: bitstream ended or is malformed: log2_max_frame_num 4294967299 outside 4..16"},
        {"poc lsb of 17 bits", with([](SPSFields& f) { f.log2MaxPocLsbMinus4 = 13; }),
         "h264: bitstream ended or is malformed: log2_max_pic_order_cnt_lsb 17 outside 4..16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = ParseSPS(testing::spsRBSP(c.f));
        if (c.error == nullptr)
            EXPECT_THAT(s, IsOk());
        else
            EXPECT_THAT(s, HasErrorText(c.error));
    }
    // A cycle of 256 offsets in POC type 1.
    std::string cycle =
        Bits().u(24, 0x42001E).ue(0).ue(0).ue(1).u(1, 0).se(0).se(0).ue(256).trailing().bytes();
    // The stream ends after the count, with none of the 256 offsets. The count must be refused
    // before they are read, or the error would be the plain one for truncation.
    EXPECT_THAT(ParseSPS(cycle),
                HasErrorText("h264: bitstream ended or is malformed: 256 entries in the "
                             "pic-order cycle"));
    // Only profile and constraint bytes are present. The rest reads as zeros that pass the range
    // checks, so the reader's own error comes back without detail.
    EXPECT_THAT(ParseSPS(std::string("\x42\x00", 2)),
                HasErrorText("h264: bitstream ended or is malformed"));
}

// Fills SPS objects directly instead of parsing them, so each refusal depends on the changed
// fields alone.
TEST(SPSTest, Supported) {
    struct Case {
        SPS s;
        const char* error;
    };
    auto with = [](auto change) {
        SPS s;
        // Needed because interlaced coding is refused; the first case shows that nothing else in
        // the base object is.
        s.FrameMbsOnly = true;
        change(s);
        return s;
    };
    const Case cases[] = {
        {with([](SPS&) {}), nullptr},
        {with([](SPS& s) { s.ChromaFormatIDC = 0; }),
         "h264: unsupported stream feature: chroma_format_idc 0 (only 4:2:0 is implemented)"},
        {with([](SPS& s) {
             // Two unsupported values at once: the chroma format is checked first and must be the
             // one named.
             s.ChromaFormatIDC = 3;
             s.BitDepthLuma = 10;
         }),
         "h264: unsupported stream feature: chroma_format_idc 3 (only 4:2:0 is implemented)"},
        {with([](SPS& s) { s.BitDepthChroma = 9; }),
         "h264: unsupported stream feature: 8-bit luma / 9-bit chroma (only 8-bit is "
         "implemented)"},
        {with([](SPS& s) { s.FrameMbsOnly = false; }),
         "h264: unsupported stream feature: interlaced coding (frame_mbs_only_flag is 0)"},
    };
    for (const Case& c : cases) {
        if (c.error == nullptr)
            EXPECT_THAT(c.s.Supported(), IsOk());
        else
            EXPECT_THAT(c.s.Supported(), HasErrorText(c.error));
    }
}

// Turns on each optional group before the timing except overscan. Skipping one by the wrong number
// of bits would garble the tick and time scale, which are checked at the end.
TEST(SPSTest, VUITiming) {
    Bits b;
    // POC type 2 adds no fields of its own, so the reference frame count follows at once. The
    // final zero bit says there is no cropping.
    b.u(24, 0x42001E).ue(0).ue(0).ue(2).ue(1).u(1, 0).ue(0).ue(0).u(1, 1).u(1, 1).u(1, 0);
    b.u(1, 1);                                   // VUI
    b.u(1, 1).u(8, 255).u(16, 4).u(16, 3);       // aspect ratio, extended
    b.u(1, 0);                                   // overscan
    b.u(1, 1).u(3, 5).u(1, 1).u(1, 1).u(24, 0);  // video signal with colour description
    b.u(1, 1).ue(1).ue(2);                       // chroma location
    b.u(1, 1).u(32, 1001).u(32, 60000).u(1, 1);  // timing
    ASSERT_OK_AND_ASSIGN(SPS s, ParseSPS(b.trailing().bytes()));
    EXPECT_EQ(s.PicOrderCntType, 2u);
    EXPECT_TRUE(s.HasTiming);
    EXPECT_EQ(s.NumUnitsInTick, 1001u);
    EXPECT_EQ(s.TimeScale, 60000u);
    EXPECT_TRUE(s.FixedFrameRate);
}

TEST(PPSTest, Fields) {
    // Without the tail, the second chroma offset has to repeat the first, -3, and the 8x8 flag
    // stays off.
    PPSFields f;
    f.chromaOffset = -3;
    ASSERT_OK_AND_ASSIGN(PPS p, ParsePPS(testing::ppsRBSP(f)));
    EXPECT_FALSE(p.Transform8x8);
    EXPECT_EQ(p.ChromaQPOffset, -3);
    EXPECT_EQ(p.SecondChromaQPOffset, -3);
    // The stream holds the difference from 26, which is zero here.
    EXPECT_EQ(p.PicInitQP, 26);
    EXPECT_EQ(p.NumRefIdxL0, 1u);

    // With the tail the second offset is read by itself and no longer follows the first, which is
    // still -3.
    f.tail = true;
    f.transform8x8 = true;
    f.secondChromaOffset = 5;
    ASSERT_OK_AND_ASSIGN(PPS t, ParsePPS(testing::ppsRBSP(f)));
    EXPECT_TRUE(t.Transform8x8);
    EXPECT_EQ(t.SecondChromaQPOffset, 5);

    PPSFields g;
    g.sliceGroupsMinus1 = 0xFFFFFFFFu;
    EXPECT_THAT(ParsePPS(testing::ppsRBSP(g)), IsOk());  // 2^32 groups wrap to 0
    // The field holds the count minus one, so this is two groups, the smallest number refused.
    g.sliceGroupsMinus1 = 1;
    EXPECT_THAT(ParsePPS(testing::ppsRBSP(g)),
                HasErrorText("h264: unsupported stream feature: 2 slice groups (FMO)"));
}

// Supplies the parameter sets that slice headers refer to. PPS 0 is plain, PPS 1 names SPS 4,
// which is absent, and PPS 2 adds weighted prediction and redundant picture counts.
class SliceHeaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SPSFields sf;
        sf.widthMbsMinus1 = 3;
        sf.heightMapUnitsMinus1 = 2;
        sps_[0] = std::make_shared<const SPS>(ParseSPS(testing::spsRBSP(sf)).value());
        PPSFields pf;
        pps_[0] = std::make_shared<const PPS>(ParsePPS(testing::ppsRBSP(pf)).value());
        // The same struct is reused, so changes carry over: PPS 2 has to set its SPS back to 0
        // after PPS 1 pointed it at 4.
        pf.id = 1;
        pf.spsID = 4;
        pps_[1] = std::make_shared<const PPS>(ParsePPS(testing::ppsRBSP(pf)).value());
        pf.id = 2;
        pf.spsID = 0;
        pf.weightedPred = true;
        pf.redundantPicCnt = true;
        pps_[2] = std::make_shared<const PPS>(ParsePPS(testing::ppsRBSP(pf)).value());
    }

    base::Result<SliceHeader> parse(const std::string& data, int type, int refIdc,
                                    int64_t* pos = nullptr) {
        BitReader r(data);
        auto h = ParseSliceHeader(r, type, refIdc, sps_, pps_);
        // Stored whether or not parsing succeeded. Tests use it to see how many bits the header
        // took.
        if (pos) *pos = r.Pos();
        return h;
    }

    SPSMap sps_;
    PPSMap pps_;
};

// The five extra bits stand for slice data; the reader must stop right before them. The delta of
// -4 gives QP 26 - 4 = 22.
TEST_F(SliceHeaderTest, IntraSlice) {
    Bits b = testing::idrSliceHeader(5, -4, 0);
    size_t headerBits = b.size();
    b.u(5, 0x15);
    int64_t pos = 0;
    ASSERT_OK_AND_ASSIGN(SliceHeader h, parse(b.bytes(), 5, 3, &pos));
    EXPECT_EQ(pos, static_cast<int64_t>(headerBits));
    EXPECT_EQ(h.FirstMB, 5);
    EXPECT_EQ(h.Type, SliceType::I);
    EXPECT_TRUE(h.IDR);
    EXPECT_EQ(h.QP, 22);
    EXPECT_EQ(h.DisableDeblocking, 0u);
    // Compares pointers, so the header must refer to the very objects in the maps and not to equal
    // ones.
    EXPECT_EQ(h.sps, sps_[0]);
    EXPECT_EQ(h.pps, pps_[0]);
}

TEST_F(SliceHeaderTest, PSliceWithWeightsAndReordering) {
    // PPS 2: weighted prediction and redundant_pic_cnt present; a non-IDR P slice with an
    // override to two references, one reordering command, weights and adaptive marking.
    Bits b;
    // First macroblock 0, slice type 5, which folds to P, and PPS 2. Then come frame number 3 and
    // POC 6, each four bits wide as the SPS sets.
    b.ue(0).ue(5).ue(2).u(4, 3).u(4, 6);
    b.ue(0);                                              // redundant_pic_cnt
    b.u(1, 1).ue(1);                                      // override: 2 references
    b.u(1, 1).ue(0).ue(4).ue(3);                          // reordering: one command then the end
    b.ue(5).ue(3);                                        // weight denominators
    b.u(1, 1).se(3).se(-2).u(1, 0);                       // reference 0: luma weights only
    b.u(1, 0).u(1, 1).se(1).se(1).se(-1).se(-1);          // reference 1: chroma weights only
    // Operation 1 has operand 2, operation 3 has operands 0 and 7, operation 5 has none, and 0
    // ends the list. Swapping operands for operations would end it early or late.
    b.u(1, 1).ue(1).ue(2).ue(3).ue(0).ue(7).ue(5).ue(0);  // marking, ops then the end
    b.se(2).ue(2);                                        // QP 28, deblocking off across slices
    b.se(1).se(-1);
    size_t headerBits = b.size();
    b.trailing();
    int64_t pos = 0;
    ASSERT_OK_AND_ASSIGN(SliceHeader h, parse(b.bytes(), 1, 2, &pos));
    // The strongest check here: weights, reordering and marking are not stored, so only the
    // position and the fields after them show that they were skipped exactly.
    EXPECT_EQ(pos, static_cast<int64_t>(headerBits));
    EXPECT_EQ(h.Type, SliceType::P);
    EXPECT_EQ(h.FrameNum, 3u);
    EXPECT_EQ(h.POCLsb, 6u);
    EXPECT_EQ(h.NumRefIdxL0, 2u);
    EXPECT_EQ(h.QP, 28);
    EXPECT_EQ(h.DisableDeblocking, 2u);
    // The coded offsets 1 and -1 come out doubled. They are present because only a deblocking
    // value of 1 leaves them out.
    EXPECT_EQ(h.AlphaC0Offset, 2);
    EXPECT_EQ(h.BetaOffset, -2);
}

// Each stream needs to be valid only up to the field that is refused. The QP cases lie just
// outside 0..51: 26 + 26 = 52 and 26 - 27 = -1.
TEST_F(SliceHeaderTest, Refusals) {
    struct Case {
        const char* name;
        Bits bits;
        int nalType;
        const char* error;
    };
    const Case cases[] = {
        {"slice_type 10", Bits().ue(0).ue(10), 5,
         "h264: bitstream ended or is malformed: slice_type 10"},
        {"PPS never sent", Bits().ue(0).ue(7).ue(9), 5,
         "h264: bitstream ended or is malformed: slice references PPS 9, which was never sent"},
        {"SPS never sent", Bits().ue(0).ue(7).ue(1), 5,
         "h264: bitstream ended or is malformed: PPS 1 references SPS 4, which was never sent"},
        {"redundant picture", Bits().ue(0).ue(2).ue(2).u(4, 0).u(4, 0).ue(1), 1,
         "h264: unsupported stream feature: redundant coded pictures"},
        {"SP slice", Bits().ue(0).ue(3).ue(0).u(4, 0).u(4, 0).u(1, 0).u(1, 0).se(0), 1,
         "h264: unsupported stream feature: SP/SI slices"},
        {"QP 52", testing::idrSliceHeader(0, 26), 5,
         "h264: bitstream ended or is malformed: slice QP 52"},
        {"QP -1", testing::idrSliceHeader(0, -27), 5,
         "h264: bitstream ended or is malformed: slice QP -1"},
        {"reordering op 4", Bits().ue(0).ue(0).ue(0).u(4, 0).u(4, 0).u(1, 0).u(1, 1).ue(4), 1,
         "h264: bitstream ended or is malformed: reordering op 4"},
        {"truncated", Bits().ue(0).ue(2).ue(0), 1, "h264: bitstream ended or is malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(parse(c.bits.bytes(), c.nalType, 3), HasErrorText(c.error));
    }
    // 64 reordering commands without an end.
    Bits endless = Bits().ue(0).ue(0).ue(0).u(4, 0).u(4, 0).u(1, 0).u(1, 1);
    // Each pair is a command 0 and its operand. The parser gives up after 64 commands, so the data
    // is long enough to reach that limit instead of running out first.
    for (int i = 0; i < 64; i++) endless.ue(0).ue(0);
    EXPECT_THAT(parse(endless.bytes(), 1, 0),
                HasErrorText("h264: bitstream ended or is malformed: reordering list never "
                             "terminated"));
    // slice_type 7 is an I slice.
    ASSERT_OK_AND_ASSIGN(SliceHeader h, parse(testing::idrSliceHeader(0, 0, 1, 7).bytes(), 5, 3));
    EXPECT_EQ(h.Type, SliceType::I);
}

TEST(SliceTypeTest, NamesAndIntra) {
    struct Case {
        int type;
        const char* name;
        bool intra;
    };
    const Case cases[] = {{0, "P", false},  {1, "B", false}, {2, "I", true},
                          {3, "SP", false}, {4, "SI", true}, {7, "?", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(String(static_cast<SliceType>(c.type)), c.name);
        EXPECT_EQ(Intra(static_cast<SliceType>(c.type)), c.intra);
    }
}

}  // namespace
}  // namespace zelko::h264
