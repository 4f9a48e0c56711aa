#include "graphics/image/image.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <string>

#include "base/fmt.h"
#include "base/testing.h"
#include "graphics/image/registry.h"

namespace zelko::image {
namespace {

using base::testing::HasErrorText;
using base::testing::IsOk;
using base::testing::IsOkAndHolds;

// A PNG of the given header fields and raw (filter byte + pixels) rows, with good checksums.
std::string makePNG(uint32_t w, uint32_t h, uint8_t colourType, const std::string& raw) {
    auto be32 = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string td = type + data;
        const uLong crc =
            crc32(0, reinterpret_cast<const Bytef*>(td.data()), static_cast<uInt>(td.size()));
        return be32(static_cast<uint32_t>(data.size())) + td + be32(static_cast<uint32_t>(crc));
    };
    std::string ihdr = be32(w) + be32(h);
    ihdr += std::string{8, static_cast<char>(colourType), 0, 0, 0};
    uLongf n = compressBound(raw.size());
    std::string z(n, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
             raw.size());
    z.resize(n);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) +
           chunk("IEND", "");
}

// Pictures hold premultiplied colour (a channel never above its alpha); the file holds it
// straight.
// Small and large buffers, fresh and reused: always exactly n zero bytes.
TEST(Pixels, AllocGivesZeroBytesWhateverWasThere) {
    for (const size_t n : {size_t{0}, size_t{16}, size_t{4} << 20, (size_t{48} << 20) + 3}) {
        std::vector<uint8_t> pix(64, 0xff);
        AllocPixels(pix, n);
        ASSERT_EQ(pix.size(), n);
        EXPECT_EQ(std::count(pix.begin(), pix.end(), 0), static_cast<ptrdiff_t>(n)) << n;
        if (n > 0) pix[n - 1] = 7;
        AllocPixels(pix, n);
        EXPECT_EQ(std::count(pix.begin(), pix.end(), 0), static_cast<ptrdiff_t>(n)) << n;
    }
}

TEST(PNG, RoundTripKeepsPixelsAndPremultiplies) {
    RGBA img = RGBA::New(3, 2);
    const uint8_t px[6][4] = {{255, 0, 0, 255},   {0, 255, 0, 255}, {0, 0, 255, 255},
                              {100, 50, 25, 128}, {0, 0, 0, 0},     {10, 20, 30, 255}};
    for (int i = 0; i < 6; i++) {
        std::copy(px[i], px[i] + 4, img.At(i % 3, i / 3));
    }
    const std::string png = MUST(EncodePNG(img));
    const RGBA back = MUST(DecodePNG(png));
    ASSERT_EQ(back.bounds, (Rect{0, 0, 3, 2}));
    for (int i = 0; i < 6; i++) {
        const uint8_t* p = back.At(i % 3, i / 3);
        for (int k = 0; k < 4; k++) {
            EXPECT_NEAR(p[k], px[i][k], 1) << i << "/" << k;
        }
    }
}

TEST(PNG, RGBWithoutAlphaDecodesOpaque) {
    const std::string png = makePNG(2, 1, 2, std::string("\0\x01\x02\x03\x04\x05\x06", 7));
    const RGBA img = MUST(DecodePNG(png));
    EXPECT_EQ(std::vector<uint8_t>(img.pix.begin(), img.pix.end()),
              (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
}

TEST(PNG, DamagedAndHugePicturesAreRefused) {
    const std::string good = makePNG(2, 1, 2, std::string("\0\x01\x02\x03\x04\x05\x06", 7));
    EXPECT_FALSE(DecodePNG("").ok());
    EXPECT_FALSE(DecodePNG("not a png at all").ok());
    EXPECT_FALSE(DecodePNG(good.substr(0, good.size() - 20)).ok());
    // A whole file whose rows stop short of what its header claims.
    EXPECT_THAT(DecodePNG(makePNG(4096, 4096, 2, std::string(3 * 4096 + 1, '\0'))),
                HasErrorText("png: Not enough image data"));
    // The header claims 100000 × 100000 pixels: refused before anything is allocated.
    EXPECT_THAT(DecodePNG(makePNG(100000, 100000, 2, "")),
                HasErrorText("png: picture of 100000x100000 is too large"));
    EXPECT_THAT(DecodePNG(makePNG(16384, 16384, 2, "")),
                HasErrorText("png: picture of 16384x16384 is too large"));
    EXPECT_FALSE(EncodePNG(RGBA::New(0, 5)).ok());
}

// A stand-in decoder: a 1×1 picture whose red channel is the fifth byte of the file.
base::Result<RGBA> decodeFake(std::string_view bytes) {
    RGBA img = RGBA::New(1, 1);
    img.pix = {static_cast<uint8_t>(bytes.at(4)), 0, 0, 255};
    return img;
}

TEST(Registry, SniffsByMagicAndDecodesWithTheMatchingFormat) {
    RegisterFormat("fake", "FA?E", decodeFake);
    const std::string png = makePNG(1, 1, 6, std::string("\0\x10\x20\x30\xff", 5));
    EXPECT_EQ(SniffFormat(png), "png");
    EXPECT_EQ(SniffFormat("FAKE!"), "fake");
    EXPECT_EQ(SniffFormat("FAxE*"), "fake");
    EXPECT_EQ(SniffFormat("FAK"), "");  // shorter than the magic
    EXPECT_EQ(SniffFormat(""), "");

    ASSERT_OK_AND_ASSIGN(Decoded d, Decode("FA-E\x42"));
    EXPECT_EQ(d.format, "fake");
    EXPECT_EQ(d.img.pix[0], 0x42);
    ASSERT_OK_AND_ASSIGN(Decoded p, Decode(png));
    EXPECT_EQ(p.format, "png");
    EXPECT_EQ(p.img.W(), 1);

    auto unknown = Decode("BM\x01\x02");
    ASSERT_FALSE(unknown.ok());
    EXPECT_TRUE(base::IsNotFound(unknown.error()));
    EXPECT_THAT(unknown, HasErrorText("image: unknown format"));
}

TEST(Registry, RegisteringANameAgainReplacesIt) {
    RegisterFormat("again", "AG1", decodeFake);
    RegisterFormat("again", "AG2", decodeFake);
    EXPECT_EQ(SniffFormat("AG1xx"), "");
    EXPECT_EQ(SniffFormat("AG2xx"), "again");
}

enum class Scans { Baseline, Progressive, Arithmetic };

// A JPEG of w × h pixels of one (grey), three (RGB) or four (CMYK, with the Adobe marker
// that says the inks are stored inverted) components at the best quality.
std::string makeJPEG(int w, int h, int components, const std::vector<uint8_t>& pix,
                     Scans scans = Scans::Baseline) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    if (scans == Scans::Progressive) {
        jpeg_simple_progression(&c);
    }
    c.arith_code = scans == Scans::Arithmetic ? TRUE : FALSE;
    jpeg_set_quality(&c, 100, TRUE);
    // No chroma subsampling: the test compares pixel by pixel.
    for (int i = 0; i < c.num_components; i++) {
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(pix);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data() + static_cast<size_t>(c.next_scanline) * static_cast<size_t>(w) *
                                      static_cast<size_t>(components);
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::string file(reinterpret_cast<char*>(out), size);
    jpeg_destroy_compress(&c);
    std::free(out);  // NOLINT(cppcoreguidelines-no-malloc): the library allocated it with malloc
    return file;
}

TEST(JPEG, DecodesEveryColourSpaceOpaque) {
    // Four flat 8 × 8 blocks: red, green, blue, grey.
    const uint8_t colours[4][3] = {{250, 10, 10}, {10, 250, 10}, {10, 10, 250}, {128, 128, 128}};
    std::vector<uint8_t> rgb, cmyk;
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) {
            const uint8_t* c = colours[(y / 8) * 2 + x / 8];
            rgb.insert(rgb.end(), c, c + 3);
            // Inverted inks with no black: each stored value is the colour channel itself.
            cmyk.insert(cmyk.end(), {c[0], c[1], c[2], 255});
        }
    }
    struct Case {
        std::string name;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"baseline", makeJPEG(16, 16, 3, rgb)},
        {"progressive", makeJPEG(16, 16, 3, rgb, Scans::Progressive)},
        {"cmyk", makeJPEG(16, 16, 4, cmyk)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RGBA img = MUST(DecodeJPEG(c.file));
        ASSERT_EQ(img.bounds, (Rect{0, 0, 16, 16}));
        for (int i = 0; i < 4; i++) {
            const uint8_t* p = img.At((i % 2) * 8 + 3, (i / 2) * 8 + 3);
            for (int k = 0; k < 3; k++) {
                EXPECT_NEAR(p[k], colours[i][k], 3) << i << "/" << k;
            }
            EXPECT_EQ(p[3], 255);
        }
    }

    const RGBA grey = MUST(DecodeJPEG(makeJPEG(8, 8, 1, std::vector<uint8_t>(64, 77))));
    const uint8_t* g = grey.At(4, 4);
    EXPECT_NEAR(g[0], 77, 1);
    EXPECT_EQ(g[0], g[1]);
    EXPECT_EQ(g[1], g[2]);
    EXPECT_EQ(g[3], 255);
}

TEST(JPEG, DamagedAndHugePicturesAreRefused) {
    std::string good = makeJPEG(8, 8, 1, std::vector<uint8_t>(64, 0));
    // The frame header's height and width, patched to 20000 × 20000.
    std::string huge = good;
    const size_t sof = huge.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    for (size_t at : {sof + 5, sof + 7}) {
        huge[at] = static_cast<char>(20000 >> 8);
        huge[at + 1] = static_cast<char>(20000 & 0xff);
    }
    struct Case {
        std::string name;
        std::string file;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"empty", "", "jpeg: empty input file"},
        {"not a jpeg", "not a jpeg at all", "jpeg: not a JPEG file: starts with 0x6e 0x6f"},
        {"huge", huge, "jpeg: picture of 20000x20000 is too large"},
        {"header only", good.substr(0, 20), "jpeg: JPEG datastream contains no image"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(DecodeJPEG(c.file), HasErrorText(c.want)) << c.name;
        // The header alone gives the same verdict.
        if (c.name != "header only") {
            EXPECT_THAT(JPEGBounds(c.file), HasErrorText(c.want)) << c.name;
        }
    }
    EXPECT_THAT(JPEGBounds(good), IsOkAndHolds(Rect{0, 0, 8, 8}));
}

// The file with its frame header claiming w × h pixels.
std::string claimingSize(std::string file, int w, int h) {
    size_t sof = std::string::npos;
    for (const char* marker : {"\xff\xc0", "\xff\xc2", "\xff\xc9"}) {
        sof = std::min(sof, file.find(marker));
    }
    EXPECT_NE(sof, std::string::npos);
    if (sof == std::string::npos) return file;
    file[sof + 5] = static_cast<char>(h >> 8);
    file[sof + 6] = static_cast<char>(h & 0xff);
    file[sof + 7] = static_cast<char>(w >> 8);
    file[sof + 8] = static_cast<char>(w & 0xff);
    return file;
}

// A file whose data stops before its picture is complete gives no picture, whatever its
// header claims; one that lacks only its end marker is complete.
TEST(JPEG, AFileThatEndsEarlyGivesNoPicture) {
    std::vector<uint8_t> stripes;
    for (int y = 0; y < 64; y++) {
        for (int x = 0; x < 64; x++) stripes.push_back(static_cast<uint8_t>(x * 4));
    }
    struct Case {
        std::string name;
        Scans scans;
        // An arithmetic-coded file tells no short data from a missing end marker.
        bool wholeWithoutEnd;
    };
    const std::vector<Case> cases = {
        {"baseline", Scans::Baseline, true},
        {"progressive", Scans::Progressive, true},
        {"arithmetic", Scans::Arithmetic, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = makeJPEG(64, 64, 1, stripes, c.scans);
        ASSERT_EQ(file.substr(file.size() - 2), "\xff\xd9");
        const std::string noEnd = file.substr(0, file.size() - 2);
        const RGBA whole = MUST(DecodeJPEG(file));
        if (c.wholeWithoutEnd) {
            ASSERT_OK_AND_ASSIGN(RGBA again, DecodeJPEG(noEnd));
            EXPECT_EQ(again.pix, whole.pix);
        } else {
            EXPECT_THAT(DecodeJPEG(noEnd), HasErrorText("jpeg: truncated file"));
        }
        EXPECT_THAT(DecodeJPEG(file.substr(0, file.size() * 3 / 4)),
                    HasErrorText("jpeg: truncated file"));
        // A small file that claims a huge picture is short of nearly all of it.
        EXPECT_THAT(DecodeJPEG(claimingSize(noEnd, 16384, 4096)),
                    HasErrorText("jpeg: truncated file"));
        // The header alone cannot tell.
        EXPECT_THAT(JPEGBounds(claimingSize(noEnd, 16384, 4096)),
                    IsOkAndHolds(Rect{0, 0, 16384, 4096}));
    }
}

// One image of a GIF under test: its rectangle, its pixels (in file order, so an
// interlaced image gives its rows pass by pass) and its control block.
struct gifImage {
    Rect r;
    std::vector<uint8_t> pix;
    std::vector<GifColorType> local = {};
    int delay = 0;
    int transparent = NO_TRANSPARENT_COLOR;
    int dispose = 0;
    bool interlace = false;
};

int appendGIF(GifFileType* gif, const GifByteType* data, int n) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), n);
    return n;
}

// A GIF file with a global colour table (none when empty) and the given images.
std::string makeGIF(int w, int h, const std::vector<GifColorType>& global,
                    const std::vector<gifImage>& images) {
    std::string out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, appendGIF, &err);
    EGifSetGifVersion(gif, true);
    ColorMapObject* gmap =
        global.empty() ? nullptr : GifMakeMapObject(static_cast<int>(global.size()), global.data());
    EGifPutScreenDesc(gif, w, h, 8, 0, gmap);
    for (const auto& im : images) {
        GraphicsControlBlock gcb{im.dispose, false, im.delay, im.transparent};
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
        ColorMapObject* lmap =
            im.local.empty() ? nullptr
                             : GifMakeMapObject(static_cast<int>(im.local.size()), im.local.data());
        EGifPutImageDesc(gif, im.r.x0, im.r.y0, im.r.Dx(), im.r.Dy(), im.interlace, lmap);
        std::vector<uint8_t> pix(im.pix);
        for (int y = 0; y < im.r.Dy(); y++) {
            EGifPutLine(gif, pix.data() + y * im.r.Dx(), im.r.Dx());
        }
        GifFreeMapObject(lmap);
    }
    EGifCloseFile(gif, &err);
    GifFreeMapObject(gmap);
    return out;
}

const std::vector<GifColorType> kRGBW = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

TEST(GIF, FramesKeepBoundsPalettesDelaysAndTransparency) {
    // An interlaced 1 × 9 column: rows in the order 0 8 | 4 | 2 6 | 1 3 5 7.
    gifImage column{{2, 1, 3, 10}, {0, 0, 1, 2, 2, 3, 3, 3, 3}, {}, 7, -1, 1, true};
    gifImage local{{0, 0, 2, 1}, {0, 1}, {{9, 8, 7}, {1, 2, 3}}, 0, 1, 2, false};
    const std::string file = makeGIF(4, 10, kRGBW, {column, local});
    const GIF g = MUST(DecodeGIFFrames(file));
    EXPECT_EQ(g.W, 4);
    EXPECT_EQ(g.H, 10);
    ASSERT_EQ(g.frames.size(), 2u);

    const GIFFrame& a = g.frames[0];
    EXPECT_EQ(a.img.bounds, (Rect{2, 1, 3, 10}));
    EXPECT_EQ(a.img.pix, (std::vector<uint8_t>{0, 3, 2, 3, 1, 3, 2, 3, 0}));
    EXPECT_EQ(a.delay, 7);
    EXPECT_EQ(a.dispose, 1);
    ASSERT_EQ(a.img.palette.size(), 4u);
    EXPECT_EQ(a.img.palette[2], (std::array<uint8_t, 4>{0, 0, 255, 255}));

    const GIFFrame& b = g.frames[1];
    EXPECT_EQ(b.delay, 0);
    EXPECT_EQ(b.dispose, 2);
    EXPECT_EQ(b.img.palette, (std::vector<std::array<uint8_t, 4>>{{9, 8, 7, 255}, {0, 0, 0, 0}}));

    // The still picture is the first frame on the transparent screen.
    const RGBA still = MUST(DecodeGIF(file));
    EXPECT_EQ(still.bounds, (Rect{0, 0, 4, 10}));
    EXPECT_EQ(std::vector<uint8_t>(still.At(2, 1), still.At(2, 1) + 4),
              (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(still.At(2, 2), still.At(2, 2) + 4),
              (std::vector<uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(still.At(0, 0)[3], 0);
}

// A control block longer than its four bytes still gives them; one shorter gives nothing.
TEST(GIF, ControlBlocksOfOtherLengths) {
    const gifImage img{{0, 0, 2, 1}, {0, 1}, {}, 7, 1, 2, false};
    const std::string file = makeGIF(2, 1, kRGBW, {img});
    const size_t gce = file.find("\x21\xf9\x04");
    ASSERT_NE(gce, std::string::npos);
    std::string longer = file;
    longer[gce + 2] = 5;
    longer.insert(gce + 7, 1, '\x55');
    ASSERT_OK_AND_ASSIGN(GIF g, DecodeGIFFrames(longer));
    EXPECT_EQ(g.frames[0].delay, 7);
    EXPECT_EQ(g.frames[0].dispose, 2);
    EXPECT_EQ(g.frames[0].img.palette[1][3], 0);

    std::string shorter = file;
    shorter[gce + 2] = 3;
    shorter.erase(gce + 6, 1);
    ASSERT_OK_AND_ASSIGN(GIF s, DecodeGIFFrames(shorter));
    EXPECT_EQ(s.frames[0].delay, 0);
    EXPECT_EQ(s.frames[0].dispose, 0);
    EXPECT_EQ(s.frames[0].img.palette[1][3], 255);
}

TEST(GIF, DamagedHugeAndUnpaintableFilesAreRefused) {
    const gifImage one{{0, 0, 2, 2}, {0, 1, 2, 3}};
    const std::string good = makeGIF(2, 2, kRGBW, {one});
    // The same file with its image descriptor claiming 9000 × 9000 pixels (the descriptor
    // follows the header, the screen, the colour table and the control block).
    std::string huge = good;
    const size_t desc = 6 + 7 + 12 + 8;
    ASSERT_EQ(huge[desc], ',');
    for (size_t at : {desc + 5, desc + 7}) {
        huge[at] = static_cast<char>(9000 & 0xff);
        huge[at + 1] = static_cast<char>(9000 >> 8);
    }
    // And without a colour table: the screen's flag cleared and the table cut out.
    std::string bare = good;
    bare[10] = 0;
    bare.erase(13, 12);
    // Without its trailer the file still gives its complete frame.
    ASSERT_OK_AND_ASSIGN(GIF noTrailer, DecodeGIFFrames(good.substr(0, good.size() - 1)));
    EXPECT_EQ(noTrailer.frames.size(), 1u);

    struct Case {
        std::string name;
        std::string file;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"short screen", std::string("GIF89a\x01\x00\x01\x00\x00\x00", 12), "gif: truncated file"},
        {"plain text", "hello, world", "gif: not a GIF file"},
        {"cut inside the image", good.substr(0, good.size() - 6), "gif: truncated file"},
        {"no images", makeGIF(2, 2, kRGBW, {}), "gif: no images in the file"},
        {"no colour table", bare, "gif: no colour table"},
        {"index past the table", makeGIF(2, 2, {{1, 1, 1}, {2, 2, 2}}, {one}),
         "gif: pixel value outside the colour table"},
        {"huge screen", makeGIF(20000, 2, kRGBW, {one}), "gif: screen of 20000x2 is too large"},
        {"huge frame", huge, "gif: frame of 9000x9000 is too large"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(DecodeGIFFrames(c.file), HasErrorText(c.want)) << c.name;
    }
}

TEST(Registry, KnowsJPEGAndGIFFromTheStart) {
    const std::string gif = makeGIF(2, 2, kRGBW, {{{0, 0, 2, 2}, {0, 1, 2, 3}}});
    const std::string jpeg = makeJPEG(8, 8, 1, std::vector<uint8_t>(64, 9));
    EXPECT_EQ(SniffFormat(gif), "gif");
    EXPECT_EQ(SniffFormat("GIF87a......"), "gif");
    EXPECT_EQ(SniffFormat(jpeg), "jpeg");
    ASSERT_OK_AND_ASSIGN(Decoded d, Decode(jpeg));
    EXPECT_EQ(d.format, "jpeg");
    EXPECT_EQ(d.img.W(), 8);
}

// The caller's limit is held from the header where the format reads one, so a file that
// claims too much is refused before its data is looked at; the formats without a header
// reader are held to it once decoded.
TEST(Registry, RefusesAPictureOverTheCallersLimit) {
    const std::string gif = makeGIF(40, 30, kRGBW, {{{0, 0, 2, 2}, {0, 1, 2, 3}}});
    const std::string png = makePNG(40, 30, 0, std::string(30 * 41, '\0'));
    const std::string jpeg = makeJPEG(40, 30, 1, std::vector<uint8_t>(40 * 30, 9));
    struct Case {
        std::string name;
        std::string file;
        int w, h;
        bool whole;
    };
    const std::vector<Case> cases = {
        {"gif", gif, 40, 30, true},
        {"png", png, 40, 30, true},
        {"jpeg", jpeg, 40, 30, true},
        // A screen of no size takes the first image's extent from the origin.
        {"gif without a screen", makeGIF(0, 0, kRGBW, {{{2, 1, 5, 4}, std::vector<uint8_t>(9, 1)}}),
         5, 4, true},
        // Damaged past their headers: the limit is the first thing wrong.
        {"gif cut after its colour table", gif.substr(0, 6 + 7 + 12), 40, 30, false},
        {"png cut inside its data", png.substr(0, 8 + 25 + 8 + 4), 40, 30, false},
        {"jpeg cut after its scan header", jpeg.substr(0, jpeg.find("\xff\xda") + 2 + 8), 40, 30,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t pixels = int64_t{c.w} * c.h;
        EXPECT_THAT(
            Decode(c.file, pixels - 1),
            HasErrorText(base::Sprintf("image: picture of %dx%d is over the limit of %d pixels",
                                       c.w, c.h, pixels - 1)));
        EXPECT_EQ(Decode(c.file, pixels).ok(), c.whole);
    }
    RegisterFormat("sizeless", "SZL",
                   [](std::string_view) { return base::Result<RGBA>(RGBA::New(3, 2)); });
    EXPECT_THAT(Decode("SZL", 5),
                HasErrorText("image: picture of 3x2 is over the limit of 5 pixels"));
    EXPECT_THAT(Decode("SZL", 6), IsOk());
}

}  // namespace
}  // namespace zelko::image
