// The 2-D engine beside pixman on 1920×1080 pictures, the same operation on both sides in
// the same run: a fill, a half-transparent colour blended over a picture, a picture of varied
// alpha blended over another, and a picture copied onto a screen framebuffer. pixman works in
// premultiplied alpha with its own rounding, so the two sides do the same work, not the same
// bytes. Items are pixels.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "graphics/draw/surface.h"
#include "graphics/framebuffer/framebuffer.h"

namespace {

using namespace zelko;

constexpr int kW = 1920, kH = 1080;
constexpr int64_t kPixels = int64_t{kW} * kH;

// A picture of varied colours and alphas, the same on every call; opaque keeps every alpha
// at 255.
draw::Surface picture(bool opaque) {
    draw::Surface s(kW, kH);
    uint32_t seed = 12345;
    for (draw::Color& c : s.Pix()) {
        seed = seed * 1664525u + 1013904223u;
        c = {static_cast<uint8_t>(seed >> 8), static_cast<uint8_t>(seed >> 16),
             static_cast<uint8_t>(seed >> 24), opaque ? uint8_t{255} : static_cast<uint8_t>(seed)};
    }
    return s;
}

// The same picture as pixman holds it: a8b8g8r8 (R, G, B, A in memory), premultiplied.
std::vector<uint32_t> premultiplied(const draw::Surface& s) {
    std::vector<uint32_t> out(s.Pix().size());
    for (size_t i = 0; i < out.size(); ++i) {
        const draw::Color c = s.Pix()[i];
        auto pm = [&c](uint8_t v) { return static_cast<uint8_t>((v * c.A + 127) / 255); };
        const uint8_t bytes[4] = {pm(c.R), pm(c.G), pm(c.B), c.A};
        std::memcpy(&out[i], bytes, 4);
    }
    return out;
}

struct image {
    explicit image(pixman_format_code_t format, uint32_t* bits)
        : img(pixman_image_create_bits(format, kW, kH, bits, kW * 4)) {}
    ~image() { pixman_image_unref(img); }
    pixman_image_t* img;
};

// Times one whole-picture operation writing to `out`; items are its pixels.
template <typename Op>
void timed(benchmark::State& state, const void* out, Op op) {
    for (auto _ : state) {
        op();
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void Fill_ours(benchmark::State& state) {
    draw::Surface s(kW, kH);
    timed(state, s.Pix().data(), [&] { s.FillRect(0, 0, kW, kH, {0x20, 0x40, 0x60, 0xFF}); });
}

void Fill_pixman(benchmark::State& state) {
    std::vector<uint32_t> bits(kPixels);
    image dst(PIXMAN_a8b8g8r8, bits.data());
    const pixman_color_t color = {0x2020, 0x4040, 0x6060, 0xFFFF};
    const pixman_rectangle16_t rect = {0, 0, kW, kH};
    timed(state, bits.data(),
          [&] { pixman_image_fill_rectangles(PIXMAN_OP_SRC, dst.img, &color, 1, &rect); });
}

void FillBlend_ours(benchmark::State& state) {
    draw::Surface s = picture(true);
    timed(state, s.Pix().data(), [&] { s.FillRectBlend(0, 0, kW, kH, {0x20, 0x40, 0x60, 0x80}); });
}

void FillBlend_pixman(benchmark::State& state) {
    std::vector<uint32_t> bits = premultiplied(picture(true));
    // NOTE: pixman has a vector path for a solid colour over a8r8g8b8 only (over a8b8g8r8
    // it takes five times as long); for one colour over opaque pixels the byte order is no
    // part of the work, so pixman gets the order it is fast at.
    image dst(PIXMAN_a8r8g8b8, bits.data());
    // 0x80 of alpha, the colour premultiplied by it.
    const pixman_color_t color = {0x1010, 0x2020, 0x3030, 0x8080};
    pixman_image_t* solid = pixman_image_create_solid_fill(&color);
    timed(state, bits.data(), [&] {
        pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, dst.img, 0, 0, 0, 0, 0, 0, kW, kH);
    });
    pixman_image_unref(solid);
}

void BlitBlend_ours(benchmark::State& state) {
    const draw::Surface src = picture(false);
    draw::Surface dst = picture(true);
    timed(state, dst.Pix().data(), [&] { dst.BlitSurface(src, 0, 0); });
}

void BlitBlend_pixman(benchmark::State& state) {
    std::vector<uint32_t> srcBits = premultiplied(picture(false));
    std::vector<uint32_t> dstBits = premultiplied(picture(true));
    image src(PIXMAN_a8b8g8r8, srcBits.data()), dst(PIXMAN_a8b8g8r8, dstBits.data());
    timed(state, dstBits.data(), [&] {
        pixman_image_composite32(PIXMAN_OP_OVER, src.img, nullptr, dst.img, 0, 0, 0, 0, 0, 0, kW,
                                 kH);
    });
}

// A finished frame (every alpha 255, as a drawn scene is) onto the screen's back buffer.
void BlitFB_ours(benchmark::State& state) {
    const draw::Surface src = picture(true);
    auto fb = framebuffer::FB::NewOffscreen(kW, kH);
    timed(state, fb->BufBytes().data(), [&] {
        src.Blit(*fb, 0, 0);
        fb->DiscardDirty();
    });
}

void BlitFB_pixman(benchmark::State& state) {
    std::vector<uint32_t> srcBits = premultiplied(picture(true));
    std::vector<uint32_t> dstBits(kPixels);
    image src(PIXMAN_a8b8g8r8, srcBits.data()), dst(PIXMAN_x8r8g8b8, dstBits.data());
    timed(state, dstBits.data(), [&] {
        pixman_image_composite32(PIXMAN_OP_SRC, src.img, nullptr, dst.img, 0, 0, 0, 0, 0, 0, kW,
                                 kH);
    });
}

}  // namespace

BENCHMARK(Fill_ours)->Name("draw_fill_1080p/ours")->UseRealTime();
BENCHMARK(Fill_pixman)->Name("draw_fill_1080p/linux")->UseRealTime();
BENCHMARK(FillBlend_ours)->Name("draw_fill_blend_1080p/ours")->UseRealTime();
BENCHMARK(FillBlend_pixman)->Name("draw_fill_blend_1080p/linux")->UseRealTime();
BENCHMARK(BlitBlend_ours)->Name("draw_blit_blend_1080p/ours")->UseRealTime();
BENCHMARK(BlitBlend_pixman)->Name("draw_blit_blend_1080p/linux")->UseRealTime();
BENCHMARK(BlitFB_ours)->Name("draw_blit_fb_1080p/ours")->UseRealTime();
BENCHMARK(BlitFB_pixman)->Name("draw_blit_fb_1080p/linux")->UseRealTime();
BENCHMARK_MAIN();
