// A full-frame flush of a 1920×1080 screen: the framebuffer's copy of its back buffer into a
// shared mapping standing for the device (as a DRM dumb buffer or a shadow fbdev device gets
// it), beside one memcpy of the same bytes between the same two buffers. Items are bytes.

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstring>
#include <span>

#include "graphics/framebuffer/framebuffer.h"

namespace {

using namespace zelko;

constexpr int kW = 1920, kH = 1080;
constexpr size_t kBytes = size_t{kW} * kH * 4;

struct mapping {
    mapping() {
        p = static_cast<uint8_t*>(
            ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        std::memset(p, 0, kBytes);  // fault every page in before timing
    }
    ~mapping() { ::munmap(p, kBytes); }
    uint8_t* p;
};

void BM_FullFlush_Ours(benchmark::State& state) {
    mapping dev;
    auto fb = framebuffer::FB::NewMemFB(std::span<uint8_t>(dev.p, kBytes), kW, kH, kW * 4, nullptr);
    fb->Clear(0xFF204060);
    for (auto _ : state) {
        fb->MarkDirtyRect(0, 0, kW, kH);
        fb->Flush();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_FullFlush_Memcpy(benchmark::State& state) {
    mapping dev;
    std::vector<uint8_t> back(kBytes, 0x40);
    for (auto _ : state) {
        std::memcpy(dev.p, back.data(), kBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

}  // namespace

BENCHMARK(BM_FullFlush_Ours)->Name("fb_flush_1080p/ours")->UseRealTime();
BENCHMARK(BM_FullFlush_Memcpy)->Name("fb_flush_1080p/linux")->UseRealTime();
BENCHMARK_MAIN();
