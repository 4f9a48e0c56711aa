/*
 * Compares each icon from Get pixel by pixel with a glyph drawn afresh by the font, and reads the
 * counter of cache misses to tell a kept answer from a new lookup. The cache lives as long as the
 * process and is shared by the tests, so a count is compared with one read earlier in the same
 * test. Damaged bytes go straight to DecodeIcon, because Get accepts a name and no file.
 */
#include "graphics/icons/icons.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "graphics/font/font.h"
#include "graphics/framebuffer/framebuffer.h"
#include "graphics/icons/internal/icons_internal.h"

namespace zelko::icons {
namespace {

// The colour of an opaque icon pixel as 0xRRGGBB.
uint32_t rgbAt(const image::RGBA& img, int x, int y) {
    const uint8_t* p = img.At(x, y);
    // Channels are premultiplied, so they show the plain colour only at full alpha.
    EXPECT_EQ(p[3], 255) << "at " << x << "," << y;
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

TEST(IconsTest, IconsAreTheBackgroundWithTheFirstCharacterInWhite) {
    struct row {
        const char* name;
        uint32_t background;
        const char* character;
    };
    // Repeats the generator's table by hand; a colour or character changed there must change here
    // too.
    const row rows[] = {
        {"2048", 0xf29b4f, "2"},   {"About", 0x9b6bff, "A"},    {"Caro", 0x8b5a2b, "C"},
        {"Clock", 0x3cb8c4, "C"},  {"Counter", 0xd99a2b, "C"},  {"Fractal", 0x8a5ad0, "F"},
        {"Shapes", 0xff6b6b, "S"}, {"Snake", 0x4fcf6b, "S"},    {"Store", 0x4f9dff, "S"},
        {"System", 0x6b7b8b, "S"}, {"Terminal", 0x3cc47a, "T"}, {"Video", 0xe05a7a, "V"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::shared_ptr<const image::RGBA> icon = Get(r.name);
        ASSERT_NE(icon, nullptr);
        ASSERT_EQ(icon->W(), 32);
        ASSERT_EQ(icon->H(), 32);
        // The glyph as the font draws it at triple scale from (4, 4).
        auto want = framebuffer::FB::NewOffscreen(32, 32);
        want->Clear(0);
        font::DrawText(*want, 4, 4, r.character, framebuffer::RGB(0xff, 0xff, 0xff), 3);
        const image::RGBA glyph = want->ToRGBA();
        int white = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                // The mask is read from a picture cleared to 0, not from the icon: the Shapes
                // background has red 0xff as well.
                const bool set = glyph.At(x, y)[0] == 0xff;
                white += set;
                ASSERT_EQ(rgbAt(*icon, x, y), set ? 0xffffffu : r.background)
                    << "at " << x << "," << y;
            }
        }
        // One font dot at triple scale covers 3×3 = 9 pixels, so this demands more than a single
        // dot; a blank glyph would pass the loop above.
        EXPECT_GT(white, 9);
        EXPECT_EQ(rgbAt(*icon, 0, 0), r.background);
    }
}

TEST(IconsTest, AnswersAreKeptForGood) {
    std::shared_ptr<const image::RGBA> clock = Get("Clock");
    ASSERT_NE(clock, nullptr);
    const int lookups = internal::SetLookups();
    EXPECT_EQ(Get("Clock"), clock);
    EXPECT_EQ(internal::SetLookups(), lookups);

    // Each name must be new to the process, or its kept null would leave the counter still.
    // "Clock.png" misses because Get appends the suffix again.
    for (const char* missing : {"clock", "Missing", "", "Clock.png", "../Clock"}) {
        SCOPED_TRACE(missing);
        const int before = internal::SetLookups();
        EXPECT_EQ(Get(missing), nullptr);
        EXPECT_EQ(internal::SetLookups(), before + 1);
        EXPECT_EQ(Get(missing), nullptr);
        EXPECT_EQ(internal::SetLookups(), before + 1);
    }
}

TEST(IconsTest, TasksAskingAtOnceShareOneDecoding) {
    const int before = internal::SetLookups();
    std::vector<std::shared_ptr<const image::RGBA>> got(8), none(8);
    std::vector<std::thread> askers;
    for (size_t i = 0; i < got.size(); ++i) {
        askers.emplace_back([&got, &none, i] {
            // Each thread writes its own element of vectors that are never resized, so no lock is
            // needed.
            got[i] = Get("Store");
            none[i] = Get("Absent");
        });
    }
    for (std::thread& t : askers) t.join();
    ASSERT_NE(got[0], nullptr);
    for (const auto& g : got) EXPECT_EQ(g, got[0]);
    for (const auto& n : none) EXPECT_EQ(n, nullptr);
    // "Store" may have been asked for before; "Absent" never was.
    EXPECT_LE(internal::SetLookups(), before + 2);
    EXPECT_GE(internal::SetLookups(), before + 1);
}

TEST(IconsTest, DecodeRefusesDamagedFiles) {
    EXPECT_FALSE(internal::DecodeIcon("").ok());
    EXPECT_FALSE(internal::DecodeIcon("\x89PNG\r\n\x1a\n").ok());
    EXPECT_FALSE(internal::DecodeIcon("not a png at all").ok());
}

}  // namespace
}  // namespace zelko::icons
