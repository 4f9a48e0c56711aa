// The inline svg renderer over hostile pages: the first svg element of the parsed input is
// drawn, and the picture must have the size its attributes ask for (or the bounded fallback).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/html/parse.h"
#include "web/raster/raster.h"

using namespace zelko;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const html::NodePtr root =
        html::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    const html::Node* svg = html::findFirst(*root, "svg");
    if (svg == nullptr) return 0;
    const image::RGBA img = raster::renderSVG(*svg);
    const raster::Size want = raster::svgCanvasSize(*svg);
    const bool bounded = want.W <= image::kMaxSide && want.H <= image::kMaxSide &&
                         want.W * want.H <= image::kMaxPixels;
    if (bounded && (img.W() != want.W || img.H() != want.H)) __builtin_trap();
    if (!bounded && (img.W() != 1 || img.H() != 1)) __builtin_trap();
    if (img.pix.size() != static_cast<size_t>(img.W()) * static_cast<size_t>(img.H()) * 4)
        __builtin_trap();
    return 0;
}
