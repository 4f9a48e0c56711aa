/*
 * Tests the WebP entry points on small files assembled in memory and on encoded fixtures read from
 * disk. The assembled files pin down chunk order, sizes and error texts, where a single byte
 * decides the outcome. The fixtures compare whole pictures with reference pixels, and cut copies
 * of one check that truncated input is refused. The last test goes through the image registry, so
 * it also covers premultiplying and the size check made before decoding.
 */
#include "media/webp/webp.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/testing.h"
#include "graphics/image/registry.h"
#include "media/webp/internal/stream_testing.h"
#include "media/webp/internal/vp8l.h"

namespace zelko::webp {
namespace {

using base::testing::HasErrorText;
using internal::testing::bitWriter;
using internal::testing::riff;
using internal::testing::riffChunk;
using internal::testing::simpleCode;
using internal::testing::vp8lHeader;

// An unreadable file is recorded as a failure but does not stop the test; the caller gets an empty
// string, which the decoder refuses.
std::string fixture(const std::string& name) {
    auto bytes = base::ReadFile(std::string(ZELKO_TESTDATA) + "/" + name);
    EXPECT_TRUE(bytes.ok()) << name << ": " << bytes.error().Message();
    return bytes.ok() ? *bytes : std::string();
}

// A VP8L payload of one pixel (red 0x30, green 0x40, blue 0x20, alpha 0x80) drawn from
// single-symbol codes, declared as w × h.
std::string onePixel(int w = 1, int h = 1) {
    bitWriter b = vp8lHeader(w, h);
    // The three zero bits say that there is no transform, no colour cache and no table of several
    // code groups.
    b.bits(0, 1).bits(0, 1).bits(0, 1);
    // The codes come in the order the bitstream fixes: green, red, blue, alpha, distance. A code
    // with a single symbol takes no bits per pixel, so nothing follows them, whatever size is
    // declared.
    for (int sym : {0x40, 0x30, 0x20, 0x80, 0}) simpleCode(b, {sym});
    return b.bytes();
}
// In the decoder's output order, red first, unlike the green-first order of the codes above.
const std::vector<uint8_t> kOnePixel = {0x30, 0x40, 0x20, 0x80};

// A VP8X payload for a canvas of w × h.
std::string vp8x(uint32_t w, uint32_t h) {
    std::string p(10, '\0');
    for (int i = 0; i < 3; i++) {
        p[static_cast<size_t>(4 + i)] = static_cast<char>((w - 1) >> (8 * i));
        p[static_cast<size_t>(7 + i)] = static_cast<char>((h - 1) >> (8 * i));
    }
    return p;
}

TEST(ParseRIFF, WalksChunksToTheEnd) {
    struct Case {
        std::string name;
        std::string file;
        std::vector<std::string> ids;  // empty: "webp: invalid WebP"
    };
    // The first chunk takes 12 bytes: 8 of header, 3 of payload and 1 of padding. A declared size
    // of 4 + 12 therefore puts the end at byte 24, just where the second chunk begins.
    const std::string two = riffChunk("ABC ", "odd") + riffChunk("VP8L", onePixel());
    std::string noPad = riff(riffChunk("ABC ", "odd"));
    noPad.pop_back();  // the last pad byte may be missing
    const std::vector<Case> cases = {
        {"odd chunk then its pad byte", riff(two), {"ABC ", "VP8L"}},
        {"size larger than the data is cut to it", riff(two, 1 << 30), {"ABC ", "VP8L"}},
        {"size shorter than the data ends the walk", riff(two, 4 + 12), {"ABC "}},
        {"missing pad at the end", noPad, {"ABC "}},
        {"a few bytes past the last chunk", riff(two + "1234567"), {"ABC ", "VP8L"}},
        {"payload past the end",
         riff(riffChunk("ABC ", "odd") + "VP8L" + std::string("\x10\0\0\0", 4)),
         {}},
        {"no chunk", riff(""), {}},
        {"tiny size", riff(two, 0), {}},
        {"not WEBP", "RIFF" + internal::testing::le32(4) + "WAVE" + two, {}},
        {"too short", std::string("RIFF\4\0\0\0WEB", 11), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chunks = internal::parseRIFF(c.file);
        if (c.ids.empty()) {
            EXPECT_THAT(chunks, HasErrorText("webp: invalid WebP"));
            continue;
        }
        ASSERT_TRUE(chunks.ok()) << chunks.error().Message();
        std::vector<std::string> ids;
        for (const auto& ch : *chunks) ids.push_back(ch.id);
        EXPECT_EQ(ids, c.ids);
        // Every accepted case starts with the same three-byte chunk, so this also shows that the
        // pad byte stays out of the payload.
        EXPECT_EQ(chunks->front().payload, "odd");
    }
}

TEST(Decode, TheFirstDecidingChunkWins) {
    struct Case {
        std::string name;
        std::string file;
        std::string want;  // empty: the one pixel
    };
    // The expected byte count is the file length less 20: 12 bytes of RIFF header and 8 of chunk
    // header. That holds while the fixture is a single VP8 chunk of even length.
    const std::string lossy = fixture("lossy.webp");
    const std::vector<Case> cases = {
        {"lossless", riff(riffChunk("VP8L", onePixel())), ""},
        {"extended lossless",
         riff(riffChunk("VP8X", vp8x(1, 1)) + riffChunk("ICCP", "abc") +
              riffChunk("VP8L", onePixel())),
         ""},
        {"animated", riff(riffChunk("VP8X", vp8x(4, 4)) + riffChunk("ANIM", std::string(6, '\0'))),
         "webp: animated WebP not supported"},
        {"frame before a still", riff(riffChunk("ANMF", "x") + riffChunk("VP8L", onePixel())),
         "webp: animated WebP not supported"},
        {"lossy", lossy,
         "webp: lossy VP8 not supported (" + std::to_string(lossy.size() - 20) + " bytes)"},
        {"lossy with alpha", fixture("lossy_alpha.webp"), "webp: lossy VP8 not supported ("},
        {"only metadata", riff(riffChunk("EXIF", "ab")), "webp: invalid WebP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = Decode(c.file);
        if (c.want.empty()) {
            ASSERT_TRUE(img.ok()) << img.error().Message();
            EXPECT_EQ(img->Pix, kOnePixel);
            continue;
        }
        ASSERT_FALSE(img.ok());
        // Only the start of the message is compared, so the case with alpha can leave out its byte
        // count.
        EXPECT_EQ(img.error().Message().substr(0, c.want.size()), c.want);
    }
    // The lossy error names its byte count and stays testable as the lossy sentinel.
    auto img = Decode(lossy);
    ASSERT_FALSE(img.ok());
    EXPECT_TRUE(img.error().Is(ErrLossy()));
}

TEST(DecodeConfig, SizeFromTheFirstImageChunk) {
    struct Case {
        std::string name;
        std::string file;
        int w, h;  // 0: "webp: invalid WebP"
    };
    // The explicit length is needed because the bytes contain a zero, where a plain literal would
    // end. The last three are the start code that DecodeConfig checks at offsets 3 to 5.
    std::string vp8Frame("\x10\x02\x00\x9d\x01\x2a", 6);
    vp8Frame += std::string("\x2c\xc1\x90\x40", 4);  // 0x012c = 300, 0x0090 = 144, top bits set
    // Each refused case breaks one rule and keeps the ones tested before it: ten zero bytes are
    // long enough but lack the start code, the zero-width frame has it, and the VP8X payload is
    // one byte short. The height of 70000 needs the third byte of its field, and 16384 is the
    // widest picture a VP8L header can declare.
    const std::vector<Case> cases = {
        {"lossy fixture", fixture("lossy.webp"), 48, 32},
        {"lossy with alpha is extended", fixture("lossy_alpha.webp"), 24, 16},
        {"lossless fixture", fixture("photo_z5.webp"), 48, 32},
        {"VP8 masks the scale bits", riff(riffChunk("VP8 ", vp8Frame)), 300, 144},
        {"VP8X canvas beats VP8L",
         riff(riffChunk("VP8X", vp8x(300, 70000)) + riffChunk("VP8L", onePixel())), 300, 70000},
        {"VP8L after metadata",
         riff(riffChunk("XMP ", "x") + riffChunk("VP8L", onePixel(16384, 7))), 16384, 7},
        {"VP8 without start code", riff(riffChunk("VP8 ", std::string(10, '\0'))), 0, 0},
        {"VP8 of zero width",
         riff(riffChunk("VP8 ", std::string("\0\0\0\x9d\x01\x2a\0\0\1\0", 10))), 0, 0},
        {"short VP8X", riff(riffChunk("VP8X", std::string(9, '\0'))), 0, 0},
        {"no image chunk", riff(riffChunk("ICCP", "abc")), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = DecodeConfig(c.file);
        if (c.w == 0) {
            EXPECT_THAT(cfg, HasErrorText("webp: invalid WebP"));
            continue;
        }
        ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
        EXPECT_EQ(cfg->Model, ColorModel::NRGBA);
        EXPECT_EQ(cfg->Width, c.w);
        EXPECT_EQ(cfg->Height, c.h);
    }
    // The version error comes from the VP8L header reader and passes through DecodeConfig
    // unchanged, not turned into the general invalid-file error.
    EXPECT_THAT(DecodeConfig(riff(riffChunk("VP8L", vp8lHeader(1, 1, 1).bytes()))),
                HasErrorText("webp: unsupported VP8L version"));
}

// The RGBA samples of a PAM file as dwebp writes them.
struct pam {
    int w = 0, h = 0;
    std::vector<uint8_t> pix;
};
pam readPAM(const std::string& bytes) {
    pam p;
    const size_t end = bytes.find("ENDHDR\n");
    EXPECT_NE(end, std::string::npos);
    if (end == std::string::npos) return p;
    // The fields are looked up in the header text alone, so pixel bytes that happen to spell a
    // name cannot match.
    const std::string head = bytes.substr(0, end);
    const size_t wAt = head.find("WIDTH "), hAt = head.find("HEIGHT ");
    p.w = std::stoi(head.substr(wAt + 6));
    p.h = std::stoi(head.substr(hAt + 7));
    EXPECT_NE(head.find("TUPLTYPE RGB_ALPHA"), std::string::npos);
    // The 7 skips "ENDHDR\n" itself; everything after it is samples, in the same tightly packed
    // RGBA order as NRGBA::Pix, so the two can be compared directly.
    p.pix.assign(bytes.begin() + static_cast<std::ptrdiff_t>(end + 7), bytes.end());
    return p;
}

TEST(Decode, MatchesTheReferenceDecoderOnEncodedFiles) {
    // Made by make_fixtures.sh: every effort level, exact and plain alpha, near-lossless,
    // palettes of 2, 4, 11 and 40 colours, and a picture of runs and repeats.
    const std::vector<std::string> names = {
        "photo_z0",       "photo_z1",      "photo_z2", "photo_z3", "photo_z4", "photo_z5",
        "photo_z6",       "photo_z7",      "photo_z8", "photo_z9", "alpha",    "alpha_exact",
        "alpha_exact_z9", "near_lossless", "tiles_z0", "tiles_z9", "echo_z3",  "echo_z9",
        "pal2",           "pal4",          "pal11",    "pal40",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const pam want = readPAM(fixture(name + ".pam"));
        ASSERT_OK_AND_ASSIGN(NRGBA img, Decode(fixture(name + ".webp")));
        EXPECT_EQ(img.W, want.w);
        EXPECT_EQ(img.H, want.h);
        // Compared as a bool so that a mismatch prints one line, not two whole pictures.
        EXPECT_TRUE(img.Pix == want.pix) << "pixels differ";
    }
}

TEST(Decode, NeverReadsPastTheInput) {
    // Every cut of a real file fails cleanly; the sanitizers catch any read past the copy.
    const std::string file = fixture("photo_z9.webp");
    for (size_t n = 0; n < file.size(); n += 7) {
        // The cut is a string of its own, because a view into the file would leave the bytes
        // behind it readable. Cuts below 12 bytes fail the RIFF header check, those of 12 to 19
        // hold no full chunk header, and one inside a payload leaves fewer bytes than its chunk
        // declares.
        const std::string cut = file.substr(0, n);
        EXPECT_FALSE(Decode(cut).ok()) << n;
    }
}

TEST(Register, DecodesThroughTheRegistryPremultiplied) {
    // Four threads register at the same moment and the main thread once more after joining them;
    // the lookups below must still find one working entry.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++) threads.emplace_back([] { Register(); });
    for (auto& t : threads) t.join();
    Register();
    const std::string file = riff(riffChunk("VP8L", onePixel()));
    EXPECT_EQ(image::SniffFormat(file), "webp");
    ASSERT_OK_AND_ASSIGN(image::Decoded d, image::Decode(file));
    EXPECT_EQ(d.format, "webp");
    ASSERT_EQ(d.img.W(), 1);
    // 0x30, 0x40, 0x20 at alpha 0x80, premultiplied with rounding.
    EXPECT_EQ(std::vector<uint8_t>(d.img.pix.begin(), d.img.pix.end()),
              (std::vector<uint8_t>{0x18, 0x20, 0x10, 0x80}));
    // Both checks use the same lossy file. Without the limit its decoder refuses it as
    // Unsupported; with a limit of 1 the error becomes OutOfRange, which is possible because the
    // size query answers for lossy files too.
    EXPECT_THAT(image::Decode(fixture("lossy.webp")),
                base::testing::HasError(base::ErrorCode::Unsupported));
    // The size is read from the header before anything is decoded.
    EXPECT_THAT(image::Decode(fixture("lossy.webp"), 1),
                base::testing::HasError(base::ErrorCode::OutOfRange));
}

}  // namespace
}  // namespace zelko::webp
