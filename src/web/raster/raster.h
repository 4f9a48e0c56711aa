#pragma once

// A small software rasteriser on RGBA pictures: rectangles, pixels, lines, polylines, filled
// polygons and ellipses; nearest-neighbour scalers and solid placeholder pictures; and the
// renderer that draws an inline svg element with them. Coordinates are whole pixels in the
// picture's own space; everything clips at the picture's bounds.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "graphics/image/image.h"
#include "web/css/style.h"
#include "web/html/node.h"

namespace zelko::raster {

// Four bytes, colour channels premultiplied by alpha like the pictures themselves.
struct Color {
    uint8_t R = 0;
    uint8_t G = 0;
    uint8_t B = 0;
    uint8_t A = 0;

    bool operator==(const Color&) const = default;
};

// A style colour (straight alpha) in the premultiplied form the primitives draw.
Color FromCSS(css::Color c);

struct Point {
    int x = 0;
    int y = 0;

    bool operator==(const Point&) const = default;
};

// Polygons and polylines of more points than this draw nothing.
inline constexpr size_t kMaxPoints = 16384;

// Composites `c` over the rectangle (x, y)-(x + w, y + h) clipped to the picture.
void FillRect(image::RGBA& img, int64_t x, int64_t y, int64_t w, int64_t h, Color c);
// One-pixel outline: four FillRects, so translucent corners are covered twice.
void StrokeRect(image::RGBA& img, int64_t x, int64_t y, int64_t w, int64_t h, Color c);
// Replaces the pixel (no compositing) when it lies inside the bounds.
void SetPixel(image::RGBA& img, int64_t x, int64_t y, Color c);
// A one-pixel Bresenham line, both ends included.
void DrawLine(image::RGBA& img, int x0, int y0, int x1, int y1, Color c);
// Lines between consecutive points; closed also joins the last point to the first.
enum class Closed { No, Yes };
void StrokePolyline(image::RGBA& img, const std::vector<Point>& points, Closed closed, Color c);
// Even-odd scanline fill, composited over.
void FillPolygon(image::RGBA& img, const std::vector<Point>& points, Color c);
// Filled ellipse, one FillRect a row.
void FillEllipse(image::RGBA& img, int cx, int cy, int rx, int ry, Color c);
// The two end pixels of each row of the filled ellipse.
void StrokeEllipse(image::RGBA& img, int cx, int cy, int rx, int ry, Color c);

// The picture narrowed to at most `maxW` pixels (aspect kept, nearest neighbour, origin
// (0, 0)); a copy of the picture itself when no reduction is needed.
image::RGBA scaleDown(const image::RGBA& img, int maxW);
// The picture sampled to exactly w by h (each below 1 taken as 1). A size beyond
// image::kMaxSide or image::kMaxPixels gives a transparent 1 by 1 picture instead.
image::RGBA scaleExact(const image::RGBA& img, int w, int h);
// A w by h picture of exactly `c` (each side below 1 taken as 1). A size beyond
// image::kMaxSide or image::kMaxPixels gives a 1 by 1 picture of `c` instead.
image::RGBA newPlaceholderImage(int64_t w, int64_t h, Color c);

// The picture size an svg element asks for: width and height attributes, else the view box's
// last two numbers, else 300 by 150.
struct Size {
    int64_t W = 0;
    int64_t H = 0;

    bool operator==(const Size&) const = default;
};
Size svgCanvasSize(const html::Node& svg);
// The drawing of an svg element's shapes at one drawing unit a pixel, origin (0, 0). A size
// beyond image::kMaxSide or image::kMaxPixels draws nothing and gives a transparent 1 by 1
// picture.
image::RGBA renderSVG(const html::Node& svg);

// The attribute parsers the renderer uses.
// Trimmed decimal truncated toward zero (clamped to the int range); 0 when missing or
// unreadable.
int svgNum(const html::Node& el, std::string_view attr);
int svgNumText(std::string_view text);
std::optional<Color> svgFill(const html::Node& el);
std::optional<Color> svgStroke(const html::Node& el);
std::vector<Point> parseSVGPoints(std::string_view text);

}  // namespace zelko::raster
