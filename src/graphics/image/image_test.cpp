#include "graphics/image/image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "base/testing.h"
#include "graphics/image/registry.h"

namespace zelko::image {
namespace {

using base::testing::HasErrorText;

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

    auto unknown = Decode("GIF89a");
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

}  // namespace
}  // namespace zelko::image
