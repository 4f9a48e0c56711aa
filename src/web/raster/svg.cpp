/*
 * Turns an svg element of the parsed tree into a picture. renderSVG takes the size from
 * svgCanvasSize, then walks the descendants and lets drawShape paint onto one shared image, so
 * later shapes cover earlier ones. Shape numbers are cut to whole pixels and used directly as
 * picture coordinates: the viewbox supplies a size, not a scale. Paint is read from the shape
 * itself and not from its parents.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "web/css/sheet.h"
#include "web/raster/raster.h"

namespace zelko::raster {
namespace {

constexpr std::string_view kSpace = " \t\n\r\f\v";

// The result is a view into the argument's characters, which must outlive it.
std::string_view trim(std::string_view s) {
    const size_t b = s.find_first_not_of(kSpace);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

const std::string* attr(const html::Node& el, std::string_view name) {
    auto it = el.Attrs.find(std::string(name));
    return it == el.Attrs.end() ? nullptr : &it->second;
}

// Commas read as spaces, split at white space.
std::vector<std::string_view> fields(std::string& text) {
    // The caller's string is changed in place and the returned views point into it, so callers
    // pass a local copy and keep it alive while they read the fields.
    std::replace(text.begin(), text.end(), ',', ' ');
    std::vector<std::string_view> out;
    std::string_view rest = text;
    while (true) {
        const size_t b = rest.find_first_not_of(kSpace);
        if (b == std::string_view::npos) break;
        rest.remove_prefix(b);
        // The last field may have no space after it; min turns npos into the remaining length.
        const size_t e = std::min(rest.find_first_of(kSpace), rest.size());
        out.push_back(rest.substr(0, e));
        rest.remove_prefix(e);
    }
    return out;
}

// A positive pixel number from the attribute, else `fallback`.
int64_t attrPxOr(const html::Node& el, std::string_view name, int64_t fallback) {
    const std::string* v = attr(el, name);
    if (v == nullptr) return fallback;
    const std::optional<int64_t> px = css::ParsePxOK(*v);
    return px && *px > 0 ? *px : fallback;
}

std::optional<Color> readColor(std::string_view text) {
    const std::optional<css::Color> c = css::ParseColor(text);
    if (!c) return std::nullopt;
    return FromCSS(*c);
}

void drawShape(image::RGBA& img, const html::Node& el) {
    const std::string& tag = el.Tag;
    if (tag == "rect") {
        const int64_t x = svgNum(el, "x"), y = svgNum(el, "y");
        const int64_t w = svgNum(el, "width"), h = svgNum(el, "height");
        // The fill goes first so that the outline covers the edge pixels.
        if (auto f = svgFill(el)) FillRect(img, x, y, w, h, *f);
        if (auto s = svgStroke(el)) StrokeRect(img, x, y, w, h, *s);
    } else if (tag == "circle" || tag == "ellipse") {
        const int cx = svgNum(el, "cx"), cy = svgNum(el, "cy");
        const int rx = tag == "circle" ? svgNum(el, "r") : svgNum(el, "rx");
        const int ry = tag == "circle" ? rx : svgNum(el, "ry");
        if (auto f = svgFill(el)) FillEllipse(img, cx, cy, rx, ry, *f);
        if (auto s = svgStroke(el)) StrokeEllipse(img, cx, cy, rx, ry, *s);
    } else if (tag == "line") {
        if (auto s = svgStroke(el)) {
            DrawLine(img, svgNum(el, "x1"), svgNum(el, "y1"), svgNum(el, "x2"), svgNum(el, "y2"),
                     *s);
        }
    } else if (tag == "polygon" || tag == "polyline") {
        const std::string* text = attr(el, "points");
        const std::vector<Point> pts = parseSVGPoints(text ? *text : std::string_view{});
        // A single point draws nothing, even for a polygon that has a stroke.
        if (pts.size() < 2) return;
        if (tag == "polygon") {
            if (auto f = svgFill(el)) FillPolygon(img, pts, *f);
            if (auto s = svgStroke(el)) StrokePolyline(img, pts, Closed::Yes, *s);
        } else if (auto s = svgStroke(el)) {
            StrokePolyline(img, pts, Closed::No, *s);
        }
    }
}

}  // namespace

int svgNumText(std::string_view text) {
    // strtod needs a terminated string, which a view does not promise.
    const std::string t(trim(text));
    if (t.empty()) return 0;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(t.c_str(), &end);
    // The whole text must be a number, so 5px gives 0. NaN is caught here because it would fail
    // both range tests and reach the cast.
    if (end != t.c_str() + t.size() || std::isnan(v)) return 0;
    const double tv = std::trunc(v);
    // Values out of range are clamped first, since casting them to int is undefined: 1e300 gives
    // 2147483647, and so does infinity.
    if (tv >= 2147483647.0) return 2147483647;
    if (tv <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(tv);
}

int svgNum(const html::Node& el, std::string_view name) {
    const std::string* v = attr(el, name);
    return v == nullptr ? 0 : svgNumText(*v);
}

// An empty result means do not paint, and it comes from none alone. A missing, empty or unreadable
// fill is opaque black.
std::optional<Color> svgFill(const html::Node& el) {
    const std::string* v = attr(el, "fill");
    const std::string_view t = v ? trim(*v) : std::string_view{};
    if (t == "none") return std::nullopt;
    if (auto c = readColor(t); !t.empty() && c) return c;
    return Color{0, 0, 0, 255};
}

// Unlike the fill, a missing or unreadable stroke means no outline.
std::optional<Color> svgStroke(const html::Node& el) {
    const std::string* v = attr(el, "stroke");
    const std::string_view t = v ? trim(*v) : std::string_view{};
    if (t.empty() || t == "none") return std::nullopt;
    return readColor(t);
}

std::vector<Point> parseSVGPoints(std::string_view text) {
    std::string copy(text);
    const std::vector<std::string_view> f = fields(copy);
    std::vector<Point> out;
    out.reserve(f.size() / 2);
    // An odd last number is dropped. An unreadable field counts as 0 and keeps its place, so later
    // pairs do not shift.
    for (size_t i = 0; i + 1 < f.size(); i += 2)
        out.push_back({svgNumText(f[i]), svgNumText(f[i + 1])});
    return out;
}

// Each side is settled alone: attribute first, then the viewbox, then 300 by 150. Width 10 with
// viewbox 0 0 24 24 gives 10 by 24.
Size svgCanvasSize(const html::Node& svg) {
    int64_t w = attrPxOr(svg, "width", 0);
    int64_t h = attrPxOr(svg, "height", 0);
    if (w <= 0 || h <= 0) {
        if (const std::string* vb = attr(svg, "viewbox")) {
            std::string copy(*vb);
            const std::vector<std::string_view> f = fields(copy);
            if (f.size() == 4) {
                if (w <= 0) w = svgNumText(f[2]);
                if (h <= 0) h = svgNumText(f[3]);
            }
        }
    }
    if (w <= 0) w = 300;
    if (h <= 0) h = 150;
    return {w, h};
}

image::RGBA renderSVG(const html::Node& svg) {
    const Size size = svgCanvasSize(svg);
    // The sides are checked before the product, so the multiplication runs only on sides within
    // kMaxSide. Too large a drawing becomes one transparent pixel before its canvas is allocated.
    if (size.W > image::kMaxSide || size.H > image::kMaxSide ||
        size.W * size.H > image::kMaxPixels) {
        return newPlaceholderImage(1, 1, Color{});
    }
    image::RGBA img = image::RGBA::New(static_cast<int>(size.W), static_cast<int>(size.H));
    // Document order without recursion: pending children are kept in reverse.
    std::vector<const html::Node*> stack;
    for (auto it = svg.Children.rbegin(); it != svg.Children.rend(); ++it)
        stack.push_back(it->get());
    while (!stack.empty()) {
        const html::Node* n = stack.back();
        stack.pop_back();
        // Nodes that are not elements are skipped. An element's children are visited even when its
        // own tag draws nothing, which is how shapes inside a group appear.
        if (n->Type != html::NodeType::Element) continue;
        drawShape(img, *n);
        for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it)
            stack.push_back(it->get());
    }
    return img;
}

}  // namespace zelko::raster
