/*
 * Checks sniffing, decoding, probing and the avcC reader against fixture files and against files
 * built or spoilt in memory. Small chunk writers put APNGs together byte by byte, while the
 * damaged MP4s are good fixtures overwritten in place, so that their length and the offsets inside
 * them stay true. Decoded clips are held against separately decoded source images, raw RGBA dumps
 * or pixels written out in a table. Refusals are checked by their text and, in several tests, also
 * by the sentinel they wrap.
 */
#include "media/video/video.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "base/testing.h"
#include "media/mp4/mp4.h"
#include "media/video/internal.h"

namespace zelko::video {
namespace {

using base::Duration;
using base::testing::HasErrorText;
using std::chrono::milliseconds;
using ::testing::StartsWith;
using namespace std::string_literals;

// Binary mode keeps the bytes free of newline translation. A file that does not open is recorded
// as a failure but does not stop the test: the caller goes on with an empty string, so later
// failures may only follow from this one.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ZELKO_TESTDATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A small PNG chunk writer for the APNG cases.
std::string be16(uint16_t v) {
    // Big-endian, as PNG chunks and avcC lengths are stored: 0x0102 gives the bytes 01 02. The
    // braces build a two-character string, zero bytes included.
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be32(uint32_t v) {
    return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v));
}
// The CRC covers the type and the data but not the length, so those two are joined first. The
// length field counts the data alone, without the type's 4 bytes.
std::string chunk(const std::string& typ, const std::string& data) {
    const std::string td = typ + data;
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(td.data()), static_cast<uInt>(td.size()));
    return be32(static_cast<uint32_t>(data.size())) + td + be32(static_cast<uint32_t>(crc));
}
const std::string kSig("\x89PNG\r\n\x1a\n", 8);
// An 8-bit RGBA header.
std::string ihdr(uint32_t w, uint32_t h) {
    // The last five bytes are bit depth 8, colour type 6 (RGBA), then compression, filter and
    // interlace methods of 0. The pixel rows from solid() must match this layout of 4 bytes a
    // pixel.
    return chunk("IHDR", be32(w) + be32(h) + std::string{8, 6, 0, 0, 0});
}
// The second number is the play count, where 0 means endless. The frame count is written as given
// and need not be true: apngOver writes 2 even for its files of three frames, which are expected
// to decode in full.
std::string actl(uint32_t frames) {
    return chunk("acTL", be32(frames) + be32(0));
}
std::string fctl(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint16_t num, uint16_t den,
                 uint8_t dispose, uint8_t blend) {
    // The sequence number is fixed at 0 here and at 1 in fdat, so a file with several frames
    // repeats its numbers. The tests rely on the decoder following file order; one that checked
    // the numbering would refuse such files.
    return chunk("fcTL", be32(0) + be32(w) + be32(h) + be32(x) + be32(y) + be16(num) + be16(den) +
                             std::string{static_cast<char>(dispose), static_cast<char>(blend)});
}
// The zlib stream of a w × h picture of one straight-alpha colour.
std::string solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> c) {
    std::string raw;
    for (uint32_t y = 0; y < h; y++) {
        // A PNG row starts with its filter type, and 0 leaves the bytes as they are. A 2 × 1
        // picture is thus 1 + 2 * 4 = 9 raw bytes.
        raw += '\0';
        for (uint32_t x = 0; x < w; x++) {
            raw.append(reinterpret_cast<const char*>(c.data()), 4);
        }
    }
    // compressBound gives the most the stream can need. compress then writes the real length into
    // n, and the string is cut down to it so that no padding ends up in the chunk.
    uLongf n = compressBound(raw.size());
    std::string z(n, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
             raw.size());
    z.resize(n);
    return z;
}
std::string idat(const std::string& z) {
    return chunk("IDAT", z);
}
std::string fdat(const std::string& z) {
    // The frame data follows a 4-byte sequence number, which is what sets this chunk apart from an
    // IDAT.
    return chunk("fdAT", be32(1) + z);
}
std::string iend() {
    return chunk("IEND", "");
}

using Pixel = std::array<uint8_t, 4>;
// Copies the four channels, so that two pixels compare as whole arrays. x and y must lie inside
// the image, since the pointer is read without a check.
Pixel at(const image::RGBA& img, int x, int y) {
    const uint8_t* p = img.At(x, y);
    return {p[0], p[1], p[2], p[3]};
}
constexpr Pixel kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kClear{0, 0, 0, 0};

TEST(Sniff, NamesContainersByTheirFirstBytes) {
    // The two PNGs differ only in the acTL chunk, so that chunk alone turns "unknown" into "apng".
    const std::string png = kSig + ihdr(1, 1) + idat(solid(1, 1, kRed)) + iend();
    const std::string apng = kSig + ihdr(1, 1) + actl(1) + idat(solid(1, 1, kRed)) + iend();
    const std::string jpeg = fixture("frame0.jpg");
    struct Case {
        std::string data;
        std::string want;
    };
    // One JPEG alone is unknown, while the file of two is mjpeg. The s suffix keeps the zero bytes
    // that would otherwise end the literals. The mp4 literal is split because the f of "ftyp" is a
    // hex digit and would be read as part of the \x20 escape.
    const std::vector<Case> cases = {
        {"GIF89a12345", "unknown"},  // 11 bytes
        {"GIF89a123456", "gif"},
        {"GIF87a123456", "gif"},
        {png, "unknown"},
        {apng, "apng"},
        // The chunk after acTL runs past the end: no animation.
        {apng.substr(0, apng.size() - 2), "unknown"},
        {jpeg, "unknown"},
        {fixture("two.mjpeg"), "mjpeg"},
        {"RIFF\x10\0\0\0WEBPVP8L"s, "webp"},
        {"RIFF\x10\0\0\0AVI LIST"s, "avi"},
        {std::string("\0\0\0\x20"
                     "ftypisom",
                     12),
         "mp4"},
        {"\x1a\x45\xdf\xa3\x01\0\0\0\0\0\0\x1f"s, "webm/mkv"},
        {"hello, world, and more", "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sniff(c.data), c.want) << c.data.substr(0, 12);
    }
}

TEST(Decode, RefusesWhatItDoesNotDecode) {
    const std::string png = kSig + ihdr(1, 1) + idat(solid(1, 1, kRed)) + iend();
    struct Case {
        std::string data;
        std::string want;
        // Held by reference, so the errors behind the accessors must outlive the table.
        const base::Error& sentinel;
    };
    const std::vector<Case> cases = {
        {"short", "video: not a recognized video container", ErrNotVideo()},
        {png, "video: not a recognized video container", ErrNotVideo()},
        {fixture("frame0.jpg"), "video: not a recognized video container", ErrNotVideo()},
        {"RIFF\x10\0\0\0WEBPVP8L"s, "video: unsupported format: webp", ErrUnsupported()},
        {"RIFF\x10\0\0\0AVI LIST"s, "video: unsupported format: avi", ErrUnsupported()},
        {"\x1a\x45\xdf\xa3\x01\0\0\0\0\0\0\x1f"s, "video: unsupported format: webm/mkv",
         ErrUnsupported()},
        {fixture("hevc.mp4"), "video: unsupported format: mp4/H.265", ErrUnsupported()},
        {fixture("audio.mp4"), "video: not a recognized video container: mp4 with no video track",
         ErrNotVideo()},
    };
    for (const auto& c : cases) {
        auto clip = Decode(c.data);
        EXPECT_THAT(clip, HasErrorText(c.want));
        // If decoding succeeded, the line above has already recorded the failure; the guard keeps
        // error() from being asked of a result that holds a clip.
        if (!clip.ok()) {
            EXPECT_TRUE(base::Is(clip.error(), c.sentinel)) << c.want;
        }
    }
    // The GIF decoder's own error comes back unchanged.
    EXPECT_THAT(Decode("GIF89a123456"), HasErrorText("gif: truncated file"));
}

TEST(FrameAt, LoopsOverTheDelays) {
    Clip clip;
    for (int i = 0; i < 3; i++) {
        clip.Frames.push_back(image::RGBA::New(1, 1));
        // The first byte of each frame carries its index, which tells below which frame was
        // returned.
        clip.Frames.back().pix[0] = static_cast<uint8_t>(i);
        clip.Delays.push_back(milliseconds(100));
    }
    internal::finish(clip);
    EXPECT_EQ(clip.Total, milliseconds(300));
    struct Case {
        Duration t;
        int want;
    };
    // Frame i covers the times from 100i up to but not including 100i + 100 ms, so 99 is still
    // frame 0 and 100 is frame 1. 350 wraps to 50 and gives frame 0. -5 does not wrap: at 295 it
    // would have given frame 2.
    const std::vector<Case> cases = {
        {milliseconds(0), 0},   {milliseconds(99), 0},  {milliseconds(100), 1},
        {milliseconds(299), 2}, {milliseconds(350), 0}, {milliseconds(-5), 0},
    };
    for (const auto& c : cases) {
        const image::RGBA* f = clip.FrameAt(c.t);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->pix[0], c.want) << c.t.count();
    }

    // Delays of 0 show the last frame from 0 on; no frames show nothing.
    Clip still = clip;
    // Total becomes 0 here, so a lookup that took t modulo Total without a check would divide by
    // zero.
    still.Delays.assign(3, Duration{0});
    internal::finish(still);
    EXPECT_EQ(still.FrameAt(Duration{0})->pix[0], 2);
    EXPECT_EQ(still.FrameAt(milliseconds(1000))->pix[0], 2);
    EXPECT_EQ(Clip{}.FrameAt(Duration{0}), nullptr);
}

// Each frame of the clip is the source frame it was made from, pixel for pixel.
void expectFrames(const Clip& clip, const std::vector<image::RGBA>& want) {
    // Keeps the loop from indexing past the shorter vector. ASSERT returns from this helper only:
    // the calling test carries on after a mismatch.
    ASSERT_EQ(clip.Frames.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(clip.Frames[i].bounds, want[i].bounds) << "frame " << i;
        EXPECT_EQ(clip.Frames[i].pix, want[i].pix) << "frame " << i;
    }
}

// Each frame of the clip against ffmpeg's decoding of the same file: opaque 16 × 12 RGBA
// frames one after another, each channel within `tolerance`.
void expectDecodedAs(const Clip& clip, const std::string& raw, int tolerance) {
    // 16 * 12 * 4 is 768 bytes, so a clip of three frames needs a dump of 2304 bytes. The size
    // check below therefore also fixes the number of frames.
    const size_t frameBytes = 16 * 12 * 4;
    ASSERT_EQ(clip.Frames.size() * frameBytes, raw.size());
    for (size_t i = 0; i < clip.Frames.size(); i++) {
        const image::RGBA& f = clip.Frames[i];
        ASSERT_EQ(f.bounds, (image::Rect{0, 0, 16, 12}));
        int worst = 0;
        // The dump's chars may be signed, so they pass through uint8_t before widening: 0xff must
        // count as 255, not -1. Keeping only the worst difference gives at most one failure a
        // frame instead of one for each byte.
        for (size_t k = 0; k < frameBytes; k++) {
            worst = std::max(worst, std::abs(int{f.pix[k]} -
                                             int{static_cast<uint8_t>(raw[i * frameBytes + k])}));
        }
        EXPECT_LE(worst, tolerance) << "frame " << i;
    }
}

TEST(Decode, GIFFixtureMatchesItsSourceFrames) {
    // gifsicle stores the later frames as cropped, partly transparent rectangles.
    ASSERT_OK_AND_ASSIGN(Clip clip, Decode(fixture("anim.gif")));
    std::vector<image::RGBA> want;
    // The source frames are full pictures, so a match shows that drawing over the earlier frames
    // filled in what the cropped rectangles leave out.
    for (const char* name : {"frame0.gif", "frame1.gif", "frame2.gif"}) {
        want.push_back(MUST(image::DecodeGIF(fixture(name))));
    }
    expectFrames(clip, want);
    expectDecodedAs(clip, fixture("anim.gif.rgba"), 0);
    // Delay 5 is 50 ms; delay 0 is 80 ms.
    EXPECT_EQ(clip.Delays,
              (std::vector<Duration>{milliseconds(50), milliseconds(50), milliseconds(80)}));
    // The total includes the 80 ms that stand in for the last frame's delay of 0: 50 + 50 + 80.
    EXPECT_EQ(clip.Total, milliseconds(180));
    EXPECT_EQ(clip.W, 16);
    EXPECT_EQ(clip.H, 12);
}

TEST(Decode, APNGFixtureMatchesItsSourceFrames) {
    // apngasm crops the later frames to what changed.
    ASSERT_OK_AND_ASSIGN(Clip clip, Decode(fixture("anim.png")));
    std::vector<image::RGBA> want;
    for (const char* name : {"frame0.png", "frame1.png", "frame2.png"}) {
        want.push_back(MUST(image::DecodePNG(fixture(name))));
    }
    expectFrames(clip, want);
    // PNG is lossless, so no channel may differ from the other decoder's output.
    expectDecodedAs(clip, fixture("anim.png.rgba"), 0);
    EXPECT_EQ(clip.Delays, std::vector<Duration>(3, milliseconds(100)));
    EXPECT_EQ(clip.Total, milliseconds(300));
    EXPECT_EQ(clip.W, 16);
    EXPECT_EQ(clip.H, 12);
}

TEST(Decode, MJPEGSplitsTheImagesAndSkipsBrokenPieces) {
    const std::string a = fixture("frame0.jpg"), b = fixture("frame2.jpg");
    const std::vector<image::RGBA> want = {MUST(image::DecodeJPEG(a)), MUST(image::DecodeJPEG(b))};
    ASSERT_OK_AND_ASSIGN(Clip two, Decode(fixture("two.mjpeg")));
    // The wanted images come from the same JPEG decoder that decodeMJPEG uses, so this proves the
    // splitting and the order of the frames. The decoding itself is checked by the comparison with
    // the dump.
    expectFrames(two, want);
    // Another JPEG decoder rounds its transforms and upsampling its own way: within 2.
    expectDecodedAs(two, fixture("two.mjpeg.rgba"), 2);
    // Two default delays: 2 * 66'666'666 ns. Since the default is rounded down to whole
    // nanoseconds, this falls just short of 2/15 s.
    EXPECT_EQ(two.Total, Duration{133'333'332});
    EXPECT_EQ(two.W, 16);

    // Junk between the images and a piece that is no image change nothing.
    ASSERT_OK_AND_ASSIGN(Clip noisy, Decode(a + "junk" + "\xff\xd8garbage\xff\xd9" + "xx" + b));
    // The garbage piece has both markers and is split off like an image, but appendJPEG passes
    // over it and adds neither frame nor delay. "junk" and "xx" lie outside the markers and never
    // become pieces.
    expectFrames(noisy, want);

    // Markers but no image among them.
    EXPECT_THAT(Decode("\xff\xd8not\xff\xd9\xff\xd8"
                       "an image"),
                HasErrorText("video: not a recognized video container"));
}

// An APNG of a 2 × 1 canvas: an opaque red default image, then the given frames.
std::string apngOver(const std::string& frames) {
    // The default image stands before any fcTL and still counts as a frame, so a case that adds n
    // frames wants n + 1. Its red pixels are what the added frames are drawn on.
    return kSig + ihdr(2, 1) + actl(2) + idat(solid(2, 1, kRed)) + frames + iend();
}

TEST(Decode, APNGFramesCompositeTimeAndDispose) {
    struct Case {
        std::string name;
        std::string file;
        std::vector<std::vector<Pixel>> want;  // each frame's pixels, left to right
        std::vector<Duration> delays;
    };
    // clearLeft is fully transparent: drawn as source it wipes the red pixel, composited over it
    // leaves the red standing. That difference is what tells the two blend modes apart.
    const std::string blueLeft = solid(1, 1, kBlue), clearLeft = solid(1, 1, {0, 0, 0, 0});
    // In fctl the size and offset come first, then the delay as a fraction of a second, then
    // dispose and blend. 3/30 is 100 ms, and 1/30 is cut to 33'333'333 ns. Both 1/0 and 0/7 are
    // expected as 10 ms, a zero denominator counting as 100 and a zero delay being raised.
    const std::vector<Case> cases = {
        // The default image is the first frame, 10 ms long.
        {"source replaces",
         apngOver(fctl(1, 1, 0, 0, 1, 0, 0, 0) + fdat(clearLeft)),
         {{kRed, kRed}, {kClear, kRed}},
         {milliseconds(10), milliseconds(10)}},
        {"over keeps",
         apngOver(fctl(1, 1, 0, 0, 0, 7, 0, 1) + fdat(clearLeft)),
         {{kRed, kRed}, {kRed, kRed}},
         {milliseconds(10), milliseconds(10)}},
        {"offset and delays",
         apngOver(fctl(1, 1, 1, 0, 3, 30, 0, 0) + fdat(blueLeft) + fctl(1, 1, 0, 0, 1, 30, 0, 0) +
                  fdat(blueLeft)),
         {{kRed, kRed}, {kRed, kBlue}, {kBlue, kBlue}},
         {milliseconds(10), milliseconds(100), Duration{33'333'333}}},
        // Width 0 covers the canvas.
        {"width 0",
         apngOver(fctl(0, 5, 0, 0, 1, 0, 0, 0) + fdat(solid(2, 1, kBlue))),
         {{kRed, kRed}, {kBlue, kBlue}},
         {milliseconds(10), milliseconds(10)}},
        // Clipped at the canvas's edge.
        {"clipped",
         apngOver(fctl(2, 1, 1, 0, 1, 0, 0, 0) + fdat(solid(2, 1, kBlue))),
         {{kRed, kRed}, {kRed, kBlue}},
         {milliseconds(10), milliseconds(10)}},
        {"dispose 1 clears the rectangle",
         apngOver(fctl(1, 1, 1, 0, 1, 0, 1, 0) + fdat(blueLeft) + fctl(1, 1, 0, 0, 1, 0, 0, 1) +
                  fdat(blueLeft)),
         {{kRed, kRed}, {kRed, kBlue}, {kBlue, kClear}},
         {milliseconds(10), milliseconds(10), milliseconds(10)}},
        {"dispose 2 restores the canvas",
         apngOver(fctl(1, 1, 1, 0, 1, 0, 2, 0) + fdat(blueLeft) + fctl(1, 1, 0, 0, 1, 0, 2, 0) +
                  fdat(blueLeft)),
         {{kRed, kRed}, {kRed, kBlue}, {kBlue, kRed}},
         {milliseconds(10), milliseconds(10), milliseconds(10)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_OK_AND_ASSIGN(Clip clip, Decode(c.file));
        ASSERT_EQ(clip.Frames.size(), c.want.size());
        // A dispose mode shows only in the frame after the one that sets it. With dispose 1 on the
        // right pixel, frame 1 still has blue there and frame 2 has it clear; with dispose 2 it is
        // red again.
        for (size_t i = 0; i < c.want.size(); i++) {
            EXPECT_EQ(at(clip.Frames[i], 0, 0), c.want[i][0]) << "frame " << i;
            EXPECT_EQ(at(clip.Frames[i], 1, 0), c.want[i][1]) << "frame " << i;
        }
        EXPECT_EQ(clip.Delays, c.delays);
        EXPECT_EQ(clip.W, 2);
        EXPECT_EQ(clip.H, 1);
    }
}

TEST(Decode, APNGFaultsAndCanvasLimits) {
    const std::string red = solid(1, 1, kRed);
    struct Case {
        std::string name;
        std::string file;
        std::string want;  // a prefix of the error's text
    };
    // The size cases sit on both sides of two limits. A side of 32769 is one past the longest
    // allowed. 32768 × 32768 passes that check but needs four times kMaxClipBytes for one frame,
    // so it fails with the budget's kind of error instead.
    const std::vector<Case> cases = {
        {"short IHDR", kSig + chunk("IHDR", "short") + actl(1) + iend(), "video: short IHDR"},
        {"short fcTL", kSig + ihdr(1, 1) + actl(1) + chunk("fcTL", "0123") + iend(),
         "video: short fcTL"},
        {"short fdAT",
         kSig + ihdr(1, 1) + actl(1) + fctl(1, 1, 0, 0, 1, 1, 0, 0) + chunk("fdAT", "123") + iend(),
         "video: short fdAT"},
        {"fdAT first", kSig + ihdr(1, 1) + actl(1) + fdat(red) + iend(), "video: fdAT before fcTL"},
        // An fcTL with no data after it: its frame is an empty PNG.
        {"frame without data",
         kSig + ihdr(1, 1) + actl(1) + idat(red) + fctl(1, 1, 0, 0, 1, 1, 0, 0) + iend(),
         "video: frame decode: png: "},
        {"no IDAT", kSig + ihdr(1, 1) + actl(1) + fctl(1, 1, 0, 0, 1, 1, 0, 0) + fdat(red) + iend(),
         "video: not a recognized video container"},
        {"no IHDR", kSig + actl(1) + idat(red) + iend(), "video: not a recognized video container"},
        {"32769 wide", kSig + ihdr(32769, 1) + actl(1) + idat(red) + iend(),
         "video: implausible APNG canvas 32769x1"},
        {"0 wide", kSig + ihdr(0, 10) + actl(1) + idat(red) + iend(),
         "video: implausible APNG canvas 0x10"},
        // A frame header of 2^32 - 1 a side: the PNG decoder refuses it.
        {"huge frame",
         kSig + ihdr(1, 1) + actl(1) + fctl(0xffffffff, 0xffffffff, 0, 0, 1, 1, 0, 0) + idat(red) +
             iend(),
         "video: frame decode: png: "},
        // Plausible, but 4 GiB a frame: refused before the canvas is allocated.
        {"over the pixel limit",
         kSig + ihdr(32768, 32768) + actl(1) + fctl(1, 1, 0, 0, 1, 1, 0, 0) + idat(red) + iend(),
         "video: clip too large: an APNG canvas of 32768x32768"},
    };
    for (const auto& c : cases) {
        auto clip = Decode(c.file);
        // Has to stop the test rather than just record a failure, because the next line asks for
        // the error.
        ASSERT_FALSE(clip.ok()) << c.name;
        EXPECT_THAT(clip.error().Message(), StartsWith(c.want)) << c.name;
    }

    // 32768 × 1 is plausible: a 1 × 1 frame on it decodes.
    ASSERT_OK_AND_ASSIGN(Clip wide, Decode(kSig + ihdr(32768, 1) + actl(1) +
                                           fctl(1, 1, 5, 0, 1, 1, 0, 0) + idat(red) + iend()));
    EXPECT_EQ(wide.W, 32768);
    // The frame was placed at x = 5, so its one pixel is red there. The neighbour at 4 shows that
    // canvas no frame has touched is transparent.
    EXPECT_EQ(at(wide.Frames[0], 5, 0), kRed);
    EXPECT_EQ(at(wide.Frames[0], 4, 0), kClear);
}

TEST(Budget, RefusesTheFrameThatWouldNotFit) {
    internal::Budget b;
    // Four frames of 16384 × 4096 are exactly 1 GiB; checking takes nothing.
    for (int i = 0; i < 4; i++) {
        // 16384 * 4096 * 4 is 268'435'456 bytes, a quarter of the limit. The fourth round must
        // pass as well, since a frame that fits exactly is allowed.
        EXPECT_THAT(b.Check(16384, 4096), base::testing::IsOk()) << i;
        EXPECT_THAT(b.Take(16384, 4096), base::testing::IsOk()) << i;
    }
    EXPECT_THAT(
        b.Take(1, 1),
        HasErrorText("video: clip too large: its frames would take more than 1073741824 bytes"));
    // The product of these sides is 2^64, which wraps to 0 in 64 bits; multiplied without care,
    // the frame would look free and be accepted.
    EXPECT_FALSE(internal::Budget().Take(int64_t{1} << 32, int64_t{1} << 32).ok());
    // A refusal gives nothing back: the budget is still used up, so the same request fails again.
    auto err = b.Take(1, 1);
    EXPECT_TRUE(base::Is(err.error(), ErrClipTooLarge()));
}

TEST(ParseAVCC, ReadsTheRecordAndRefusesMalformedOnes) {
    // Version, profile, compatibility, level and the byte with the length size; ParseAVCC does not
    // look at the version. The SPS count is left out for each case to add. Escapes here and below
    // are followed by no stray hex digit.
    const std::string head = std::string("\x01\x42\xc0\x1e\xff", 5);
    const std::string sps = "\x67\x42\xc0\x1e", pps = "\x68\xce";
    ASSERT_OK_AND_ASSIGN(AVCConfig c,
                         ParseAVCC(head + "\xe1" + be16(4) + sps + "\x01" + be16(2) + pps + "ext"));
    // That the record parses at all shows that the "ext" after its last PPS is ignored.
    EXPECT_EQ(c.Profile, 0x42);
    EXPECT_EQ(c.Compat, 0xc0);
    EXPECT_EQ(c.Level, 0x1e);
    EXPECT_EQ(c.LengthSize, 4);
    EXPECT_EQ(c.SPS, std::vector<std::string>{sps});  // 0xE1 counts one SPS
    EXPECT_EQ(c.PPS, std::vector<std::string>{pps});

    ASSERT_OK_AND_ASSIGN(AVCConfig none, ParseAVCC(std::string("\x01\x42\xc0\x1e\xfd\xe0\x00", 7)));
    // 0xfd & 3 is 1, which makes 2-byte lengths. 0xe0 counts no SPS and the zero after it no PPS,
    // so these 7 bytes are the shortest record that is accepted.
    EXPECT_EQ(none.LengthSize, 2);
    EXPECT_TRUE(none.SPS.empty());
    EXPECT_TRUE(none.PPS.empty());

    struct Case {
        std::string payload;
        std::string want;
    };
    // Each record breaks off at a different read. In the truncated one 0xe2 counts two SPS: the
    // first ends at byte 12, and the single byte left there cannot hold a 16-bit length. The last
    // case has no SPS, so its bad length belongs to a PPS.
    const std::vector<Case> cases = {
        {head + "\xe1", "video: malformed avcC: 6 bytes, need at least 7"},
        {head + "\xe1" + be16(4) + sps, "video: malformed avcC: no PPS count"},
        {head + "\xe2" + be16(4) + sps + '\0',
         "video: malformed avcC: truncated parameter set length"},
        {head + "\xe1" + be16(9) + sps,
         "video: malformed avcC: parameter set claims 9 bytes, 4 left"},
        {head + "\xe0\x01" + be16(3) + "\x68",
         "video: malformed avcC: parameter set claims 3 bytes, 1 left"},
    };
    for (const auto& c : cases) {
        auto r = ParseAVCC(c.payload);
        EXPECT_THAT(r, HasErrorText(c.want));
        if (!r.ok()) {
            EXPECT_TRUE(base::Is(r.error(), ErrMalformedAVCC())) << c.want;
        }
    }
}

// The file with sample i of its first track overwritten by 0xFF bytes.
std::string spoilSample(std::string file, size_t i) {
    // The demuxer tells where the sample lies. Overwriting it with as many bytes moves nothing, so
    // the container still demuxes and only this sample is damaged.
    const mp4::Sample s = MUST(mp4::DemuxMP4(file)).Tracks[0].Samples.at(i);
    file.replace(static_cast<size_t>(s.Offset), static_cast<size_t>(s.Size),
                 static_cast<size_t>(s.Size), '\xff');
    return file;
}

TEST(Decode, MotionJPEGInMP4) {
    const std::string mov = fixture("mjpeg.mov");
    ASSERT_OK_AND_ASSIGN(Clip clip, Decode(mov));
    ASSERT_EQ(clip.Frames.size(), 3u);
    EXPECT_EQ(clip.Delays, std::vector<Duration>(3, milliseconds(100)));
    EXPECT_EQ(clip.W, 16);
    EXPECT_EQ(clip.H, 12);
    // The middle of frame 1's blue box, through lossy coding.
    const Pixel p = at(clip.Frames[1], 5, 3);
    EXPECT_LT(p[0], 60);
    EXPECT_GT(p[2], 180);

    // A sample that does not decode is passed over.
    ASSERT_OK_AND_ASSIGN(Clip two, Decode(spoilSample(mov, 1)));
    // The spoilt sample takes its 100 ms with it: frames 0 and 2 remain, and the total is 200 ms
    // rather than 300.
    ASSERT_EQ(two.Frames.size(), 2u);
    EXPECT_EQ(two.Frames[0].pix, clip.Frames[0].pix);
    EXPECT_EQ(two.Frames[1].pix, clip.Frames[2].pix);
    EXPECT_EQ(two.Total, milliseconds(200));

    // The three samples are still listed in the container but none decodes, so the error speaks of
    // frames, not of a missing video track.
    auto none = Decode(spoilSample(spoilSample(spoilSample(mov, 0), 1), 2));
    EXPECT_THAT(
        none,
        HasErrorText("video: not a recognized video container: no decodable frames in the mp4"));
}

// The file with the payload of its avcC box rewritten by `edit` (which keeps its length).
std::string withAVCC(std::string file, const std::function<std::string(std::string)>& edit) {
    // The box is found by its type's text, so the same four letters must not occur earlier in the
    // file. Its 32-bit size stands just before the type and its payload just after.
    const size_t at = file.find("avcC");
    EXPECT_NE(at, std::string::npos);
    // Only the low 16 bits of the size are read, which holds for a box under 65'536 bytes. The
    // size counts the 8 bytes of size and type as well, so a box of 50 has a payload of 42.
    const size_t size =
        static_cast<uint8_t>(file[at - 2]) << 8 | static_cast<uint8_t>(file[at - 1]);
    const std::string payload = file.substr(at + 4, size - 8);
    const std::string edited = edit(payload);
    // A payload of another length would shift what follows and contradict the sizes of this box
    // and those around it.
    EXPECT_EQ(edited.size(), payload.size());
    file.replace(at + 4, payload.size(), edited);
    return file;
}

// The record's first SPS, and the record with only that SPS, no PPS and ignored padding.
std::string firstSPS(const std::string& avcc) {
    // The first SPS has its length in bytes 6 and 7 and its content from 8 on, as ParseAVCC reads
    // it. The record must hold at least one SPS.
    const size_t n = static_cast<uint8_t>(avcc[6]) << 8 | static_cast<uint8_t>(avcc[7]);
    return avcc.substr(8, n);
}
std::string spsOnly(std::string avcc) {
    const std::string sps = firstSPS(avcc);
    // Bytes 0 to 4 stay as they were, 0xe1 counts one SPS, and the zero at the end counts no PPS.
    std::string out =
        avcc.substr(0, 5) + "\xe1" + be16(static_cast<uint16_t>(sps.size())) + sps + '\0';
    // Restores the old length that withAVCC insists on. The zeros lie past the last parameter set,
    // where ParseAVCC no longer reads.
    out.resize(avcc.size(), '\0');
    return out;
}
// One SPS that runs to the end of the record: no PPS count after it.
std::string noPPSCount(std::string avcc) {
    avcc[5] = '\xe1';
    // The SPS claims all that follows its length field: in a record of 40 bytes that is 32, from
    // byte 8 to the end. The claim is just within bounds, so reading the SPS succeeds and only the
    // count after it is missing.
    const std::string len = be16(static_cast<uint16_t>(avcc.size() - 8));
    avcc.replace(6, 2, len);
    return avcc;
}

TEST(Decode, H264TrackGivesItsPicturesInDecodeOrder) {
    ASSERT_OK_AND_ASSIGN(Clip clip, Decode(fixture("avc_cavlc.mp4")));
    ASSERT_EQ(clip.Frames.size(), 3u);
    EXPECT_EQ(clip.Delays, std::vector<Duration>(3, milliseconds(100)));
    EXPECT_EQ(clip.Total, milliseconds(300));
    EXPECT_EQ(clip.W, 32);
    EXPECT_EQ(clip.H, 16);
    for (const auto& f : clip.Frames) {
        EXPECT_EQ(f.bounds, (image::Rect{0, 0, 32, 16}));
        // The bottom right pixel is opaque, so alpha reaches the last row and column of the
        // picture.
        EXPECT_EQ(at(f, 31, 15)[3], 255);
    }
    // The test pattern moves from frame to frame.
    EXPECT_NE(clip.Frames[0].pix, clip.Frames[1].pix);
}

// The file with the slice NAL units of its first track spoilt: their headers kept, the rest
// 0xFF bytes (a slice of type P, which the decoder refuses).
std::string spoilSlices(std::string file) {
    const mp4::MP4 m = MUST(mp4::DemuxMP4(file));
    for (const auto& s : m.Tracks[0].Samples) {
        size_t pos = static_cast<size_t>(s.Offset);
        const size_t end = pos + static_cast<size_t>(s.Size);
        // A unit is looked at only if its 4 length bytes and its header byte lie inside the
        // sample.
        while (pos + 5 <= end) {
            // x264's samples carry 4-byte lengths.
            const size_t n = static_cast<size_t>(static_cast<uint8_t>(file[pos])) << 24 |
                             static_cast<size_t>(static_cast<uint8_t>(file[pos + 1])) << 16 |
                             static_cast<size_t>(static_cast<uint8_t>(file[pos + 2])) << 8 |
                             static_cast<size_t>(static_cast<uint8_t>(file[pos + 3]));
            // The low five bits of the header are the NAL unit type: 1 is a slice of a non-IDR
            // picture, 5 a slice of an IDR picture. Units of other types are left whole.
            const int type = file[pos + 4] & 0x1f;
            if ((type == 1 || type == 5) && n > 1) {
                // n counts the header byte too, so n - 1 bytes follow it. The length prefix stays
                // true and the walk finds the next unit. A single 1 bit is an Exp-Golomb zero, so
                // the slice header reads first macroblock 0, then slice type 0, which is P.
                file.replace(pos + 5, n - 1, n - 1, '\xff');
            }
            pos += 4 + n;
        }
    }
    return file;
}

// The file with its sample-size table declaring no samples.
std::string noSamples(std::string file) {
    // From the start of the type, 4 bytes of type, 4 of version and flags and 4 of common sample
    // size come before the sample count, hence 12. The table's entries stay in the file but are no
    // longer counted.
    const size_t at = file.find("stsz");
    file.replace(at + 12, 4, be32(0));
    return file;
}

// The record's first SPS spoilt: its header kept, every other byte 0xFF.
std::string badSPS(std::string avcc) {
    // Byte 8 is the SPS header, so the damage runs from 9 over n - 1 bytes. The lengths around it
    // are untouched: the record itself still parses, and the failure comes from the SPS.
    const size_t n = static_cast<uint8_t>(avcc[6]) << 8 | static_cast<uint8_t>(avcc[7]);
    avcc.replace(9, n - 1, n - 1, '\xff');
    return avcc;
}

TEST(Decode, H264TracksThatGiveNoPictures) {
    const std::string cavlc = fixture("avc_cavlc.mp4");
    // Makes sure that the edited file still demuxes and really has no samples; otherwise the case
    // below could fail for a broken container instead.
    ASSERT_OK_AND_ASSIGN(mp4::MP4 empty, mp4::DemuxMP4(noSamples(cavlc)));
    ASSERT_TRUE(empty.Tracks[0].Samples.empty());
    struct Case {
        std::string name;
        std::string file;
        std::string want;  // a prefix of the error's text
        const base::Error& sentinel;
    };
    // Only the track without samples wraps ErrNotVideo, as there was nothing to try. Where the
    // decoder or the avcC reader refused what it was given, the error wraps ErrUnsupported and
    // carries the reason.
    const std::vector<Case> cases = {
        {"every sample fails", spoilSlices(cavlc),
         "video: unsupported format: mp4/H.264: h264: ", ErrUnsupported()},
        {"CABAC", fixture("avc_cabac.mp4"),
         "video: unsupported format: mp4/H.264: h264: ", ErrUnsupported()},
        {"no samples", noSamples(cavlc),
         "video: not a recognized video container: no decodable H.264 frames", ErrNotVideo()},
        {"unreadable avcC", withAVCC(cavlc, noPPSCount),
         "video: unsupported format: avcC: video: malformed avcC: no PPS count", ErrUnsupported()},
        {"unreadable SPS", withAVCC(cavlc, badSPS),
         "video: unsupported format: h264: ", ErrUnsupported()},
    };
    for (const auto& c : cases) {
        auto clip = Decode(c.file);
        ASSERT_FALSE(clip.ok()) << c.name;
        EXPECT_THAT(clip.error().Message(), StartsWith(c.want)) << c.name;
        EXPECT_TRUE(base::Is(clip.error(), c.sentinel)) << c.name;
    }
}

// Every field of an Info, for comparing whole results.
std::string fields(const Info& i) {
    // Comparing one line of text shows every difference of a case at once. A field added to Info
    // goes unchecked by the Probe table until it is printed here too.
    return base::Sprintf(
        "format=%s codec=%s %dx%d duration=%v frames=%d decodable=%t why=%q "
        "audio=%t/%s",
        i.Format, i.Codec, i.W, i.H, i.Duration, i.Frames, i.Decodable, i.Why, i.HasAudio,
        i.AudioCodec);
}

Info info(std::string format, std::string codec, int w, int h, Duration d, int64_t frames,
          std::string why) {
    Info i;
    i.Format = std::move(format);
    i.Codec = std::move(codec);
    i.W = w;
    i.H = h;
    i.Duration = d;
    i.Frames = frames;
    i.Why = std::move(why);
    // Reads the member because the parameter was moved from just above. A result is decodable
    // exactly when it has no reason against it; the audio fields keep their defaults for the
    // caller to set.
    i.Decodable = i.Why.empty();
    return i;
}

TEST(Probe, DescribesFilesAndWhyTheyWillNotPlay) {
    const std::string cavlc = fixture("avc_cavlc.mp4");
    // The duration is taken from the demuxer, so only its passing through Probe is checked. The
    // frame count stays -1, unknown, since there is no video track to count samples in.
    Info audio = info("mp4", "", 0, 0, MUST(mp4::DemuxMP4(fixture("audio.mp4"))).Duration, -1,
                      "no video track");
    audio.HasAudio = true;
    audio.AudioCodec = "mp4a";
    struct Case {
        std::string name;
        std::string data;
        Info want;
    };
    // The H.264 cases keep their size and frame count even when the avcC is unreadable, because
    // the container supplies them before the parameter sets are looked at. An SPS without any PPS
    // still counts as decodable, while a record that ends before the PPS count does not. For webm
    // only the format is known, so size and duration stay 0 and frames -1.
    const std::vector<Case> cases = {
        {"gif", fixture("anim.gif"), info("gif", "", 16, 12, milliseconds(180), 3, "")},
        {"apng", fixture("anim.png"), info("apng", "", 16, 12, milliseconds(300), 3, "")},
        {"mjpeg", fixture("two.mjpeg"), info("mjpeg", "", 16, 12, Duration{133'333'332}, 2, "")},
        {"webm", "\x1a\x45\xdf\xa3\x01\0\0\0\0\0\0\x1f"s,
         info("webm/mkv", "", 0, 0, Duration{0}, -1, "no decoder for webm/mkv")},
        {"audio only", fixture("audio.mp4"), audio},
        {"H.265", fixture("hevc.mp4"),
         info("mp4", "H.265", 32, 16, milliseconds(100), 1, "no decoder for H.265")},
        {"CABAC", fixture("avc_cabac.mp4"),
         info("mp4", "H.264", 32, 16, milliseconds(100), 1,
              "CABAC entropy coding (this decoder implements CAVLC only)")},
        {"8x8 transform", fixture("avc_8x8.mp4"),
         info("mp4", "H.264", 32, 16, milliseconds(100), 1,
              "h264: unsupported stream feature: 8x8 transform")},
        {"P pictures", fixture("avc_p.mp4"),
         info("mp4", "H.264", 32, 16, milliseconds(300), 3,
              "h264: unsupported stream feature: P slices (this decoder reconstructs intra "
              "pictures only)")},
        {"CAVLC", cavlc, info("mp4", "H.264", 32, 16, milliseconds(300), 3, "")},
        {"SPS and no PPS", withAVCC(cavlc, spsOnly),
         info("mp4", "H.264", 32, 16, milliseconds(300), 3, "")},
        {"no PPS count", withAVCC(cavlc, noPPSCount),
         info("mp4", "H.264", 32, 16, milliseconds(300), 3,
              "unreadable avcC: video: malformed avcC: no PPS count")},
        {"Motion JPEG", fixture("mjpeg.mov"),
         info("mp4", "Motion JPEG", 16, 12, milliseconds(300), 3, "")},
    };
    for (const auto& c : cases) {
        // An undecodable file is still a successful probe; the reason is in the result, not in an
        // error.
        ASSERT_OK_AND_ASSIGN(Info got, Probe(c.data));
        EXPECT_EQ(fields(got), fields(c.want)) << c.name;
    }

    EXPECT_THAT(Probe("hello, world, and more"),
                HasErrorText("video: not a recognized video container"));
    // A GIF is probed by decoding it, so damage comes back as the decoder's error and not as a
    // Why.
    EXPECT_THAT(Probe("GIF89a123456"), HasErrorText("gif: truncated file"));
}

TEST(Info, StringIsOneLine) {
    struct Case {
        std::string format, codec;
        int w, h;
        Duration d;
        std::string want;
    };
    // Under 10 s the duration is rounded to 10 ms, from there on to 100 ms. The unit is chosen
    // before rounding: 9'995 ms goes by 10 ms steps and becomes 10s. Halves go up, so 5 ms gives
    // 10ms but 4 ms gives 0s, while a duration of exactly 0 is left out. One side of 0 drops the
    // size. The largest duration has no multiple above it and takes the one below.
    const std::vector<Case> cases = {
        {"mp4", "H.264", 1280, 720, milliseconds(83'460), "H.264 1280\u00d7720 \u00b7 1m23.5s"},
        {"gif", "", 64, 64, milliseconds(2000), "gif 64\u00d764 \u00b7 2s"},
        {"avi", "", 0, 0, Duration{0}, "avi"},
        {"mp4", "H.264", 0, 720, Duration{0}, "H.264"},
        {"gif", "", 8, 8, milliseconds(9'995), "gif 8\u00d78 \u00b7 10s"},
        {"gif", "", 8, 8, milliseconds(4), "gif 8\u00d78 \u00b7 0s"},
        {"gif", "", 8, 8, milliseconds(5), "gif 8\u00d78 \u00b7 10ms"},
        {"gif", "", 8, 8, milliseconds(1'254), "gif 8\u00d78 \u00b7 1.25s"},
        {"mp4", "", 0, 0, milliseconds(3'603'449), "mp4 \u00b7 1h0m3.4s"},
        {"mp4", "", 0, 0, Duration::max(), "mp4 \u00b7 2562047h47m16.8s"},
    };
    for (const auto& c : cases) {
        Info info;
        info.Format = c.format;
        info.Codec = c.codec;
        info.W = c.w;
        info.H = c.h;
        info.Duration = c.d;
        EXPECT_EQ(info.String(), c.want);
    }
}

}  // namespace
}  // namespace zelko::video
