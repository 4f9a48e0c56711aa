#include "media/webp/internal/vp8l.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing.h"
#include "media/webp/internal/stream_testing.h"

namespace zelko::webp::internal {
namespace {

using testing::bitWriter;
using testing::literalImage;
using testing::normalCode;
using testing::prefixCode;
using testing::simpleCode;
using testing::vp8lHeader;

// The pixels of a decoded picture as argb values, for comparing with hand-made ones.
std::vector<uint32_t> argbOf(const NRGBA& img) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i + 3 < img.Pix.size(); i += 4) {
        out.push_back((uint32_t{img.Pix[i + 3]} << 24) | (uint32_t{img.Pix[i]} << 16) |
                      (uint32_t{img.Pix[i + 1]} << 8) | img.Pix[i + 2]);
    }
    return out;
}

TEST(BitReader, TakesBitsLowestFirstAndKeepsTheFirstError) {
    bitReader br(std::string_view("\xb4\x01", 2));
    EXPECT_EQ(br.read(0), 0u);
    EXPECT_EQ(br.read(3), 0b100u);
    EXPECT_EQ(br.read(6), 0b110110u);  // crosses into the second byte
    EXPECT_EQ(br.read(7), 0u);
    EXPECT_EQ(br.err(), nullptr);
    EXPECT_EQ(br.read(1), 0u);
    ASSERT_NE(br.err(), nullptr);
    EXPECT_EQ(br.err()->Message(), "webp: truncated bitstream");
    // Sticky: nothing more is read, even with n = 0.
    EXPECT_EQ(br.read(0), 0u);
    EXPECT_TRUE(br.err()->Is(ErrTruncated()));
}

TEST(NewHuffman, BuildsCompleteCodesAndRefusesOthers) {
    struct Case {
        std::string name;
        std::vector<uint8_t> lengths;
        bool ok;
        bool single;
        int sym;
    };
    const std::vector<Case> cases = {
        {"one symbol of length 5", {0, 0, 5, 0}, true, true, 2},
        {"two of length 1", {1, 1}, true, false, 0},
        {"lengths 1, 2, 2", {2, 1, 2}, true, false, 0},
        {"1, 1, 1 over-subscribed", {1, 1, 1}, false, false, 0},
        {"1, 2 incomplete", {1, 2}, false, false, 0},
        {"no symbol", {0, 0, 0}, false, false, 0},
        {"length 16", {16, 1}, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = newHuffman(c.lengths);
        if (!c.ok) {
            EXPECT_THAT(h, base::testing::HasErrorText("webp: invalid Huffman code lengths"));
            continue;
        }
        ASSERT_OK_AND_ASSIGN(huffman code, std::move(h));
        EXPECT_EQ(code.single, c.single);
        if (c.single) {
            // A lone symbol reads no bits, even from an empty reader.
            bitReader br(std::string_view{});
            EXPECT_EQ(code.decode(br), static_cast<uint32_t>(c.sym));
            EXPECT_EQ(br.err(), nullptr);
        }
    }
}

TEST(NewHuffman, DecodesCanonicalCodesShortAndLong) {
    struct Case {
        std::string name;
        std::vector<int> lengths;
    };
    const std::vector<Case> cases = {
        {"lengths 2, 1, 3, 3", {2, 1, 3, 3}},
        // 1 to 14 and two of 15: every length, the long ones past the first-level table.
        {"every length to 15", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}},
        {"many long codes",
         [] {
             std::vector<int> l(300, 0);
             l[7] = 1;
             l[8] = 2;
             l[9] = l[10] = 4;
             for (int s = 20; s < 20 + 128; s++) l[static_cast<size_t>(s)] = 10;
             return l;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> lens(c.lengths.begin(), c.lengths.end());
        ASSERT_OK_AND_ASSIGN(huffman code, newHuffman(lens));
        // Every symbol, forwards then backwards, through one reader.
        const prefixCode want(c.lengths);
        std::vector<int> syms;
        for (size_t s = 0; s < c.lengths.size(); s++) {
            if (c.lengths[s] != 0) syms.push_back(static_cast<int>(s));
        }
        std::vector<int> order = syms;
        order.insert(order.end(), syms.rbegin(), syms.rend());
        bitWriter w;
        for (int s : order) want.put(w, s);
        const std::string bytes = w.bytes();
        bitReader br(bytes);
        for (int s : order) ASSERT_EQ(code.decode(br), static_cast<uint32_t>(s));
        EXPECT_EQ(br.err(), nullptr);
        bitReader empty(std::string_view{});
        EXPECT_EQ(code.decode(empty), 0u);
        ASSERT_NE(empty.err(), nullptr);
        EXPECT_EQ(empty.err()->Message(), "webp: truncated bitstream");
    }
}

TEST(ReadHuffTree, SimpleAndNormalCodes) {
    struct Case {
        std::string name;
        int alphabet;
        void (*write)(bitWriter&);
        std::vector<std::pair<int, int>> codes;  // (symbol, its code in one bit) read back
        int single;                              // the lone symbol, or -1
    };
    const std::vector<Case> cases = {
        {"one symbol in one bit",
         256,
         [](bitWriter& w) { w.bits(1, 1).bits(0, 1).bits(0, 1).bits(1, 1); },
         {},
         1},
        {"two symbols, the larger first",
         256,
         [](bitWriter& w) { w.bits(1, 1).bits(1, 1).bits(1, 1).bits(200, 8).bits(3, 8); },
         {{3, 0}, {200, 1}, {3, 0}},
         -1},
        {"the same symbol twice is one",
         256,
         [](bitWriter& w) { w.bits(1, 1).bits(1, 1).bits(1, 1).bits(9, 8).bits(9, 8); },
         {},
         9},
        // Lengths 0, 1, 16 and 18 in two bits each: 38 zeros, a 1, then 16 repeating it
        // three times stops at the end of 40 symbols.
        {"a repeat stops at the alphabet's end",
         40,
         [](bitWriter& w) {
             w.bits(0, 1).bits(9 - 4, 4);  // order: 17, 18, 0, 1, 2, 3, 4, 5, 16
             for (int len : {0, 2, 2, 2, 0, 0, 0, 0, 2}) w.bits(static_cast<uint32_t>(len), 3);
             w.bits(0, 1);
             w.code(3, 2).bits(38 - 11, 7);  // 18: zeros
             w.code(1, 2);                   // 1
             w.code(2, 2).bits(0, 2);        // 16: three more of length 1
         },
         {{38, 0}, {39, 1}},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bitWriter w;
        c.write(w);
        for (const auto& [sym, bit] : c.codes) w.bits(static_cast<uint32_t>(bit), 1);
        const std::string bytes = w.bytes();
        bitReader br(bytes);
        ASSERT_OK_AND_ASSIGN(huffman code, readHuffTree(br, c.alphabet));
        EXPECT_EQ(code.single, c.single >= 0);
        if (c.single >= 0) {
            EXPECT_EQ(code.singleSym, c.single);
        }
        for (const auto& [sym, bit] : c.codes)
            EXPECT_EQ(code.decode(br), static_cast<uint32_t>(sym));
        EXPECT_EQ(br.err(), nullptr);
    }
}

TEST(ReadExtra, PrefixValues) {
    struct Case {
        uint32_t prefix;
        uint32_t extraBits;  // the value of the extra bits, written in the needed width
        int width;
        uint32_t want;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, 1},         {3, 0, 0, 4},
        {4, 0, 1, 5},         {4, 1, 1, 6},
        {5, 1, 1, 8},         {6, 3, 2, 12},
        {13, 24, 5, 121},     {23, 0, 10, 3073},
        {23, 1023, 10, 4096}, {39, 262143, 18, 1048576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        bitWriter w;
        w.bits(c.extraBits, c.width).bits(0x5, 3);
        const std::string bytes = w.bytes();
        bitReader br(bytes);
        EXPECT_EQ(readExtra(br, c.prefix), c.want);
        EXPECT_EQ(br.read(3), 0x5u);  // exactly the extra bits were taken
    }
}

TEST(Predict, ModesRoundAndClampAsSpecified) {
    struct Case {
        std::string name;
        int mode;
        argb l, t, tl, tr, want;
    };
    const std::vector<Case> cases = {
        {"0 opaque black", 0, 0x11111111, 0x22222222, 0x33333333, 0x44444444, 0xff000000},
        {"3 top right", 3, 1, 2, 3, 4, 4},
        {"5 avg of avg", 5, 0x00000010, 0x00000004, 0, 0x00000021, 0x0000000e},
        {"7 avg rounds down", 7, 0x01ff0003, 0x02000004, 0, 0, 0x017f0003},
        {"10 four-way", 10, 0x00000008, 0x00000004, 0x00000002, 0x00000010, 0x00000007},
        {"11 tie picks T", 11, 0x00000000, 0x10101010, 0x08080808, 0, 0x10101010},
        {"11 T nearer TL picks L", 11, 0x00000000, 0x09090909, 0x08080808, 0, 0x00000000},
        {"12 clamps both ways", 12, 0xff10ff00, 0xf0050000, 0x10200001, 0, 0xff00ff00},
        {"13 truncates toward zero", 13, 0x0a0a0a0a, 0x0a0a0a0a, 0x0d0d0d0d, 0, 0x09090909},
        {"13 clamps", 13, 0xfafa0000, 0xfafa0000, 0x0000fafa, 0, 0xffff0000},
        {"14 left", 14, 7, 8, 9, 10, 7},
        {"15 left", 15, 7, 8, 9, 10, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(predict(c.mode, c.l, c.t, c.tl, c.tr), c.want);
    }
}

pixels pixelsOf(const std::vector<argb>& v, size_t room = 0) {
    pixels p = pixels::make(std::max(room, v.size()));
    std::copy(v.begin(), v.end(), p.data());
    return p;
}

std::vector<argb> valuesOf(const pixels& p, size_t n) {
    return std::vector<argb>(p.data(), p.data() + n);
}

TEST(UndoPredictor, EdgesAndTopRightInTheLastColumn) {
    // One block whose mode is 3 (top right): row 0 predicts from the left, column 0 from
    // above, and the last column's top right is the first pixel of its own row.
    transform t;
    t.kind = 0;
    t.bits = 2;
    t.w = t.h = 1;
    t.sub = pixelsOf({0x00000300});
    pixels px = pixelsOf({0, 1, 2, 0x10, 0x20, 0x30});
    undoPredictor(px, 3, 2, t);
    EXPECT_EQ(valuesOf(px, 6), (std::vector<argb>{0xff000000, 0xff000001, 0xff000003, 0xff000010,
                                                  0xff000023, 0xff000040}));
}

TEST(UndoColorTransform, SignedFactorsAndTheNewRed) {
    struct Case {
        std::string name;
        argb elem, in, want;
    };
    const std::vector<Case> cases = {
        // green-to-red 0x20, green-to-blue -16, red-to-blue 0x20 over green -128: red-to-blue
        // works on the red already changed.
        {"all three factors", 0x0020f020, 0xff108021, 0xff9080f1},
        // 5 × -20 = -100, shifted arithmetically: -4, not -3.
        {"shift rounds down", 0x00000005, 0xff10ec00, 0xff0cec00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transform t;
        t.kind = 1;
        t.bits = 2;
        t.w = t.h = 1;
        t.sub = pixelsOf({c.elem});
        pixels px = pixelsOf({c.in});
        undoColorTransform(px, 1, 1, t);
        EXPECT_EQ(px[0], c.want);
    }
}

// A colour-indexing picture: a palette of `colors` entries (entry k is k + 1 in every byte,
// written as deltas), then the packed main image whose green bytes are `packed`.
std::string paletteStream(int width, int height, int colors, const std::vector<uint32_t>& packed) {
    bitWriter w = vp8lHeader(width, height);
    w.bits(1, 1).bits(3, 2).bits(static_cast<uint32_t>(colors - 1), 8);
    std::vector<uint32_t> deltas(static_cast<size_t>(colors), 0x01010101);
    literalImage(w, deltas, false);
    w.bits(0, 1);
    std::vector<uint32_t> px;
    for (uint32_t g : packed) px.push_back(g << 8);
    literalImage(w, px, true);
    return w.bytes();
}

TEST(DecodeVP8L, PalettesPackPixelsByTheirCount) {
    struct Case {
        std::string name;
        int colors;
        int width;
        std::vector<uint32_t> packed;   // per row, green bytes of the packed pixels
        std::vector<uint32_t> indices;  // the palette index of each output pixel
    };
    const std::vector<Case> cases = {
        {"2 colours, 8 a byte", 2, 9, {0b10110101, 0b1}, {1, 0, 1, 0, 1, 1, 0, 1, 1}},
        {"3 colours, 4 a byte", 3, 5, {0b10010011, 0b10}, {3, 0, 1, 2, 2}},
        {"4 colours, 4 a byte", 4, 4, {0b11100100}, {0, 1, 2, 3}},
        {"5 colours, 2 a byte", 5, 3, {0x74, 0x02}, {4, 7, 2}},
        {"16 colours, 2 a byte", 16, 2, {0xf0}, {0, 15}},
        {"17 colours, 1 a byte", 17, 3, {16, 17, 255}, {16, 17, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_OK_AND_ASSIGN(NRGBA img, decodeVP8L(paletteStream(c.width, 1, c.colors, c.packed)));
        ASSERT_EQ(img.W, c.width);
        std::vector<uint32_t> want;
        for (uint32_t k : c.indices) {
            // Entry k is k + 1 in every byte; an index past the palette is transparent black.
            want.push_back(k < static_cast<uint32_t>(c.colors) ? 0x01010101u * (k + 1) : 0);
        }
        EXPECT_EQ(argbOf(img), want);
    }
}

// Green code for the reference tests: literals 0x11 and 0x22, length prefixes 0 (length 1)
// and 5 (lengths 7 and 8), two bits each; red, blue and alpha are the lone symbols 0, 0 and
// 0xff; the distance code has prefixes 0, 1, 3 and 13, two bits each.
struct refStream {
    bitWriter w;
    prefixCode green{{}}, dist{{}};

    refStream(int width, int height) : w(vp8lHeader(width, height)) {
        w.bits(0, 1).bits(0, 1).bits(0, 1);  // no transform, no cache, no meta codes
        std::vector<int> g(280, 0);
        g[0x11] = g[0x22] = g[256] = g[261] = 2;
        green = normalCode(w, g, 280);
        simpleCode(w, {0});
        simpleCode(w, {0});
        simpleCode(w, {0xff});
        std::vector<int> d(40, 0);
        d[0] = d[1] = d[3] = d[13] = 2;
        dist = normalCode(w, d, 40);
    }
    refStream& lit(int g) {
        green.put(w, g);
        return *this;
    }
    // A copy of `length` (1, 7 or 8) with a distance prefix and its extra bits.
    refStream& copy(int length, int prefix, uint32_t extra = 0, int extraWidth = 0) {
        if (length == 1) {
            green.put(w, 256);
        } else {
            green.put(w, 261);
            w.bits(static_cast<uint32_t>(length - 7), 1);
        }
        dist.put(w, prefix);
        w.bits(extra, extraWidth);
        return *this;
    }
};

constexpr argb kA = 0xff001100, kB = 0xff002200;

TEST(DecodeVP8L, BackwardReferences) {
    struct Case {
        std::string name;
        int width, height;
        refStream stream;
        std::vector<argb> want;  // empty: "webp: invalid WebP"
    };
    std::vector<Case> cases;
    // Distance code 121 is distance 1.
    cases.push_back({"distance 1 repeats the previous pixel",
                     4,
                     2,
                     std::move(refStream(4, 2).lit(0x11).copy(7, 13, 24, 5)),
                     {}});
    cases.back().want.assign(8, kA);
    cases.push_back(
        {"distance code 1 is the pixel above",
         3,
         2,
         std::move(refStream(3, 2).lit(0x11).lit(0x22).lit(0x22).copy(1, 0).lit(0x22).lit(0x22)),
         {kA, kB, kB, kA, kB, kB}});
    // Code 4 is (-1, 1): in a picture one pixel wide that is 0, taken as 1.
    cases.push_back({"an offset below 1 is distance 1",
                     1,
                     3,
                     std::move(refStream(1, 3).lit(0x11).lit(0x22).copy(1, 3)),
                     {kA, kB, kB}});
    cases.push_back({"code 2 is the pixel to the left",
                     2,
                     2,
                     std::move(refStream(2, 2).lit(0x22).lit(0x11).lit(0x22).copy(1, 1)),
                     {kB, kA, kB, kB}});
    cases.push_back({"distance before the first pixel",
                     3,
                     2,
                     std::move(refStream(3, 2).lit(0x11).copy(1, 0)),
                     {}});
    cases.push_back(
        {"copy past the end", 2, 2, std::move(refStream(2, 2).lit(0x11).copy(7, 1)), {}});
    {
        // The data ends inside the first copy's distance code: that is the error, not the
        // distance its missing bits would give.
        refStream s(4, 2);
        while ((s.w.bitCount() + 2) % 8 != 0 && (s.w.bitCount() + 2) % 8 != 7) s.lit(0x11);
        s.green.put(s.w, 256);
        EXPECT_THAT(decodeVP8L(s.w.bytes()),
                    base::testing::HasErrorText("webp: truncated bitstream"));
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = decodeVP8L(c.stream.w.bytes());
        if (c.want.empty()) {
            EXPECT_THAT(img, base::testing::HasErrorText("webp: invalid WebP"));
            continue;
        }
        ASSERT_TRUE(img.ok()) << img.error().Message();
        EXPECT_EQ(argbOf(*img), c.want);
    }
}

TEST(DecodeVP8L, MetaCodesPickTheGroupOfEachBlock) {
    // 8 × 2 pixels in blocks of 4: the entropy image names group 0 for the left block and
    // group 256 (green byte 0, red byte 1) for the right. Group 0 has a literal and a copy of
    // 5 from the left, so its first row's copy ends inside the right block, whose pixels
    // group 256 gives without bits.
    bitWriter w = vp8lHeader(8, 2);
    w.bits(0, 1).bits(0, 1).bits(1, 1).bits(0, 3);
    literalImage(w, {0x00000000, 0x00010000}, false);
    std::vector<int> g(280, 0);
    g[0x40] = g[256 + 4] = 1;
    const prefixCode green = normalCode(w, g, 280);
    for (int sym : {1, 2, 0xff, 1}) simpleCode(w, {sym});
    for (int k = 1; k < 256; k++) {
        for (int code = 0; code < 5; code++) simpleCode(w, {0});
    }
    for (int sym : {0x80, 3, 4, 0xff, 0}) simpleCode(w, {sym});
    green.put(w, 0x40);
    green.put(w, 256 + 4);
    w.bits(0, 1);  // length 5; distance code 2 takes no bits
    green.put(w, 0x40);
    green.put(w, 0x40);
    green.put(w, 0x40);
    green.put(w, 0x40);
    ASSERT_OK_AND_ASSIGN(NRGBA img, decodeVP8L(w.bytes()));
    const argb left = 0xff014002, right = 0xff038004;
    EXPECT_EQ(argbOf(img), (std::vector<argb>{left, left, left, left, left, left, right, right,
                                              left, left, left, left, right, right, right, right}));
}

TEST(DecodeVP8L, ColourCacheHits) {
    // Cache of 2 entries: a literal, then the cache index it went to.
    const argb p = 0xff123456;
    const auto index = static_cast<int>((p * 0x1E35A7BDu) >> 31);
    bitWriter w = vp8lHeader(2, 1);
    w.bits(0, 1).bits(1, 1).bits(1, 4).bits(0, 1);
    std::vector<int> g(282, 0);
    g[0x34] = g[static_cast<size_t>(280 + index)] = 1;
    const prefixCode green = normalCode(w, g, 282);
    simpleCode(w, {0x12});
    simpleCode(w, {0x56});
    simpleCode(w, {0xff});
    simpleCode(w, {0});
    green.put(w, 0x34);
    green.put(w, 280 + index);
    ASSERT_OK_AND_ASSIGN(NRGBA img, decodeVP8L(w.bytes()));
    EXPECT_EQ(argbOf(img), (std::vector<argb>{p, p}));
}

TEST(DecodeVP8L, RefusesBadStreams) {
    struct Case {
        std::string name;
        std::string payload;
        std::string want;
    };
    auto header = [](int w, int h, int version = 0) { return vp8lHeader(w, h, version); };
    std::vector<Case> cases;
    cases.push_back({"version 1", header(1, 1, 1).bytes(), "webp: unsupported VP8L version"});
    cases.push_back({"short", std::string("\x2f\0\0\0", 4), "webp: invalid WebP"});
    cases.push_back({"no signature", std::string("\x2e\0\0\0\0", 5), "webp: invalid WebP"});
    {
        bitWriter w = header(1, 1);
        w.bits(1, 1).bits(2, 2).bits(1, 1).bits(2, 2);
        cases.push_back({"subtract green twice", w.bytes(), "webp: transform repeated"});
    }
    for (int bits : {0, 12}) {
        bitWriter w = header(1, 1);
        w.bits(0, 1).bits(1, 1).bits(static_cast<uint32_t>(bits), 4);
        cases.push_back({"cache bits " + std::to_string(bits), w.bytes() + std::string(40, '\0'),
                         "webp: invalid WebP"});
    }
    {
        bitWriter w = header(1, 1);
        w.bits(0, 1).bits(0, 1).bits(0, 1);
        w.bits(1, 1).bits(0, 1).bits(1, 1).bits(255, 8);  // 255 fits green's alphabet
        w.bits(1, 1).bits(1, 1).bits(0, 1).bits(1, 1).bits(200, 8);
        w.bits(1, 1).bits(0, 1).bits(0, 1).bits(0, 1);
        w.bits(1, 1).bits(0, 1).bits(0, 1).bits(0, 1);
        w.bits(1, 1).bits(0, 1).bits(1, 1).bits(40, 8);  // not below the distance alphabet
        cases.push_back({"simple symbol past the alphabet", w.bytes() + std::string(8, '\0'),
                         "webp: invalid WebP"});
    }
    {
        bitWriter w = header(1, 1);
        w.bits(0, 1).bits(0, 1).bits(0, 1);
        w.bits(0, 1).bits(0, 4);  // 4 code-length lengths: 17, 18, 0, 1
        w.bits(0, 3).bits(1, 3).bits(1, 3).bits(0, 3);
        w.bits(0, 1);
        // 0 is code 0, 18 code 1; three runs of 138 pass green's 280.
        for (int i = 0; i < 3; i++) w.code(1, 1).bits(127, 7);
        cases.push_back(
            {"zero run past the alphabet", w.bytes() + std::string(8, '\0'), "webp: invalid WebP"});
    }
    {
        // Codes of lengths 0 and 1, then 2 + 65535 tokens for green's 280 symbols.
        bitWriter w = header(1, 1);
        w.bits(0, 1).bits(0, 1).bits(0, 1);
        w.bits(0, 1).bits(0, 4).bits(0, 3).bits(0, 3).bits(1, 3).bits(1, 3);
        w.bits(1, 1).bits(7, 3).bits(65535, 16);
        cases.push_back(
            {"more tokens than symbols", w.bytes() + std::string(8, '\0'), "webp: invalid WebP"});
    }
    {
        bitWriter w = header(2, 1);
        w.bits(0, 1);
        literalImage(w, {0xff000000}, true);  // one pixel of two
        cases.push_back({"pixels cut short", w.bytes(), "webp: truncated bitstream"});
    }
    {
        // The second kind's bits are missing: they read as 0, a predictor again, but the
        // data ran out first.
        bitWriter w = header(1, 1);
        w.bits(1, 1).bits(0, 2).bits(0, 3);
        w.bits(0, 1);  // the sub-image's one pixel: no cache, lone symbols
        // Four of them written in 8 bits bring the next transform's bit to a byte's end.
        for (int k = 0; k < 4; k++) w.bits(1, 1).bits(0, 1).bits(1, 1).bits(0, 8);
        w.bits(1, 1).bits(0, 1).bits(0, 1).bits(0, 1);
        w.bits(1, 1);
        ASSERT_EQ(w.bitCount() % 8, 0u);
        cases.push_back({"kind cut short", w.bytes(), "webp: truncated bitstream"});
    }
    cases.push_back({"codes cut short", header(1, 1).bits(0, 3).bits(0, 1).bytes(),
                     "webp: truncated bitstream"});
    cases.push_back({"too many pixels", header(16384, 16384).bytes(),
                     "webp: invalid WebP: picture of 16384x16384 is too large"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(decodeVP8L(c.payload), base::testing::HasErrorText(c.want));
    }
}

TEST(DecodeVP8L, OnePixelFromSingleSymbolCodes) {
    bitWriter w = vp8lHeader(1, 1);
    w.bits(0, 1).bits(0, 1).bits(0, 1);
    for (int sym : {0x40, 0x30, 0x20, 0x80, 0}) simpleCode(w, {sym});
    const std::string bytes = w.bytes();
    EXPECT_LE(bytes.size(), 12u);
    ASSERT_OK_AND_ASSIGN(NRGBA img, decodeVP8L(bytes));
    EXPECT_EQ(img.W, 1);
    EXPECT_EQ(img.H, 1);
    EXPECT_EQ(img.Pix, (std::vector<uint8_t>{0x30, 0x40, 0x20, 0x80}));
}

}  // namespace
}  // namespace zelko::webp::internal
