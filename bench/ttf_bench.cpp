// Cached TrueType text: a line of 60 characters at 16 px drawn with the proportional Face
// onto a 1920×1080 FB (DrawStringFace) and with the drawing package's Font onto a Surface
// (DrawTTF), each beside FreeType alone doing the same per-glyph work (load, hint and render
// each glyph at its pen, kern, blend the coverage into a 32-bit buffer). Items are glyphs.

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <vector>

#include "graphics/draw/text.h"
#include "graphics/font/face.h"
#include "graphics/font/ttf.h"

namespace {

using namespace zelko;

constexpr int kW = 1920, kH = 1080;
constexpr int kPx = 16;
constexpr std::string_view kLine = "The quick brown fox jumps over the lazy dog, 0123456789 AVTo";
// Item counts take one byte of the line as one glyph, which holds because the text is plain ASCII.
static_assert(kLine.size() == 60);

void BM_FaceLine_Ours(benchmark::State& state) {
    auto fb = framebuffer::FB::NewOffscreen(kW, kH);
    fb->Clear(0xFF102030);
    // The face is looked up before the loop, so its cost stays out of the timed part.
    font::Face* f = font::Scalable(kPx);
    int y = 0;
    for (auto _ : state) {
        font::DrawStringFace(fb.get(), 20, y, kLine, 0xFFE0E0E0, f);
        // The line moves down 20 rows per pass and wraps at 1040: y runs 0, 20, up to 1020, then 0
        // again, so the text stays above the bottom edge.
        y = (y + 20) % (kH - 40);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLine.size()));
}

void BM_SurfaceLine_Ours(benchmark::State& state) {
    draw::Surface s(kW, 64);
    draw::Font* f = draw::DefaultFont(kPx);
    for (auto _ : state) {
        // Each pass draws at the same place, so after the first one the text blends over its own
        // pixels.
        draw::DrawTTF(s, 20, 10, kLine, {224, 224, 224, 255}, f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLine.size()));
}

// FreeType alone: the same glyphs at the same size, blended into a plain 32-bit buffer.
void bareFreeType(benchmark::State& state) {
    FT_Library lib;
    FT_Face face;
    const std::string_view ttf = font::PrimaryTTF();
    // FreeType reads the font from the caller's memory without copying it, so the bytes must stay
    // valid until FT_Done_Face.
    if (FT_Init_FreeType(&lib) != 0 ||
        FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(ttf.data()),
                           static_cast<FT_Long>(ttf.size()), 0, &face) != 0) {
        state.SkipWithError("freetype");
        return;
    }
    // Sizes are in 1/64 point, and at 72 dpi a point is a pixel: 16 * 64 gives 16 px. The zero
    // width means the same as the height.
    FT_Set_Char_Size(face, 0, kPx * 64, 72, 72);
    std::vector<uint32_t> buf(size_t{kW} * kH, 0xFF102030);
    int y = 0;
    for (auto _ : state) {
        FT_Pos pen = 20 * 64;
        FT_UInt prev = 0;
        for (char ch : kLine) {
            const FT_UInt gi = FT_Get_Char_Index(face, static_cast<unsigned char>(ch));
            if (prev != 0) {
                FT_Vector k;
                FT_Get_Kerning(face, prev, gi, FT_KERNING_DEFAULT, &k);
                pen += k.x;
            }
            // The pen counts 1/64 pixels. Its fraction shifts the outline before rendering and its
            // whole part places the bitmap: pen 1300 is pixel 20 plus 20/64.
            FT_Vector delta{pen & 63, 0};
            FT_Set_Transform(face, nullptr, &delta);
            if (FT_Load_Glyph(face, gi, FT_LOAD_DEFAULT | FT_LOAD_RENDER) == 0) {
                FT_GlyphSlot g = face->glyph;
                const int x0 = static_cast<int>(pen >> 6) + g->bitmap_left;
                // The baseline lies 17 rows below y, and bitmap_top counts upwards from it: with y
                // 0 and a top of 12 the bitmap starts at row 5.
                const int y0 = y + 17 - g->bitmap_top;
                for (unsigned i = 0; i < g->bitmap.rows; i++) {
                    const uint8_t* row = g->bitmap.buffer + i * g->bitmap.pitch;
                    uint32_t* out = &buf[static_cast<size_t>(y0 + static_cast<int>(i)) * kW];
                    for (unsigned j = 0; j < g->bitmap.width; j++) {
                        const unsigned a = row[j];
                        if (a == 0) {
                            continue;
                        }
                        uint32_t& d = out[x0 + static_cast<int>(j)];
                        const unsigned ia = 255 - a;
                        // Coverage weighs the text colour against what is there: a = 128 over red
                        // 16 gives (224 * 128 + 16 * 127) / 255 = 120.
                        const unsigned r = (224 * a + ((d >> 16) & 0xFF) * ia) / 255;
                        const unsigned gg = (224 * a + ((d >> 8) & 0xFF) * ia) / 255;
                        const unsigned b = (224 * a + (d & 0xFF) * ia) / 255;
                        d = 0xFF000000u | r << 16 | gg << 8 | b;
                    }
                }
                pen += g->advance.x;
            }
            prev = gi;
        }
        y = (y + 20) % (kH - 40);
        benchmark::ClobberMemory();
    }
    FT_Set_Transform(face, nullptr, nullptr);
    // The face goes before the library, since FT_Done_FreeType also frees the faces still open in
    // it.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLine.size()));
}

void BM_FaceLine_FreeType(benchmark::State& state) {
    bareFreeType(state);
}

void BM_SurfaceLine_FreeType(benchmark::State& state) {
    // The same reference as for the face line, so here too it steps down a full 1920×1080 buffer.
    bareFreeType(state);
}

}  // namespace

BENCHMARK(BM_FaceLine_Ours)->Name("ttf_face_line_16px/ours");
BENCHMARK(BM_FaceLine_FreeType)->Name("ttf_face_line_16px/linux");
BENCHMARK(BM_SurfaceLine_Ours)->Name("ttf_surface_line_16px/ours");
BENCHMARK(BM_SurfaceLine_FreeType)->Name("ttf_surface_line_16px/linux");
BENCHMARK_MAIN();
