#include "web/js/bind/canvas.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graphics/image/image.h"
#include "web/css/sheet.h"
#include "web/css/style.h"
#include "web/js/convert.h"
#include "web/js/lib.h"
#include "web/js/vm.h"
#include "web/layout/layout.h"
#include "web/raster/raster.h"

namespace zelko::js::bind {
namespace {

// A script number as a whole pixel coordinate: truncated toward zero; NaN, the infinities
// and values beyond the int64 range give INT64_MIN, far outside every canvas.
int64_t coord(const Value& v) {
    return toInteger(toNum(v));
}

// Path points are ints; a coordinate beyond their range lies outside every canvas anyway.
int clampInt(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

int64_t addSat(int64_t a, int64_t b) {
    int64_t s = 0;
    if (__builtin_add_overflow(a, b, &s)) return b > 0 ? INT64_MAX : INT64_MIN;
    return s;
}

std::optional<raster::Color> colorOf(const std::string& text) {
    const std::optional<css::Color> c = css::ParseColor(text);
    if (!c) return std::nullopt;
    return raster::FromCSS(*c);
}

bool sizeAllowed(const layout::CanvasDims& d) {
    return d.W <= layout::kMaxCanvasSide && d.H <= layout::kMaxCanvasSide &&
           d.W * d.H <= layout::kMaxCanvasPixels;
}

// The node's pixels, made blank at the size it asks for when it has none; null when that
// size is above the limits. New pixels are charged to the page's heap before they are made,
// which raises the heap-size error instead when they would pass its limit.
image::RGBA* ensurePixels(VM& vm, html::Node& n) {
    if (!n.CanvasBuf) {
        const layout::CanvasDims d = layout::CanvasSize(n);
        if (!sizeAllowed(d)) return nullptr;
        vm.chargeHost(static_cast<size_t>(d.W * d.H) * 4);
        n.CanvasBuf = std::make_shared<image::RGBA>(
            image::RGBA::New(static_cast<int>(d.W), static_cast<int>(d.H)));
    }
    return n.CanvasBuf.get();
}

// Source-over of a premultiplied picture onto `dst` with its top-left corner at (x, y),
// clipped to `dst`.
void drawOver(image::RGBA& dst, const image::RGBA& src, int64_t x, int64_t y) {
    const int64_t dx0 = std::max<int64_t>(x, dst.bounds.x0);
    const int64_t dy0 = std::max<int64_t>(y, dst.bounds.y0);
    const int64_t dx1 = std::min<int64_t>(addSat(x, src.W()), dst.bounds.x1);
    const int64_t dy1 = std::min<int64_t>(addSat(y, src.H()), dst.bounds.y1);
    if (dx0 >= dx1 || dy0 >= dy1) return;
    constexpr uint32_t m = 0xffff;
    // Both pictures are within the canvas limits from here on, so ints address them.
    for (int64_t row = dy0; row < dy1; ++row) {
        const int sy = static_cast<int>(row - y) + src.bounds.y0;
        const uint8_t* s = src.At(static_cast<int>(dx0 - x) + src.bounds.x0, sy);
        uint8_t* d = dst.At(static_cast<int>(dx0), static_cast<int>(row));
        for (int64_t col = dx0; col < dx1; ++col, s += 4, d += 4) {
            const uint32_t a = (m - uint32_t{s[3]} * 0x101) * 0x101;
            for (int k = 0; k < 4; ++k) {
                d[k] = static_cast<uint8_t>((d[k] * a / m + uint32_t{s[k]} * 0x101) >> 8);
            }
        }
    }
}

// The context object: its colours and path, drawing into the node's current pixels.
class canvasCtx final : public PropObject {
  public:
    canvasCtx(VM& vm, html::NodePtr n, NodeOfFn nodeOf)
        : vm_(vm), n_(std::move(n)), nodeOf_(std::move(nodeOf)) {}

    std::pair<Value, bool> GetProp(std::string_view name) override;
    bool SetProp(std::string_view name, Value v) override;

  private:
    using method = void (canvasCtx::*)(Args args);
    struct methodRow {
        std::string_view name;
        method fn;
    };
    static const methodRow kMethods[];

    void fillRect(Args args) { rect(args, rectOp::Fill); }
    void strokeRect(Args args) { rect(args, rectOp::Stroke); }
    void clearRect(Args args) { rect(args, rectOp::Clear); }
    void beginPath(Args) {
        path_.clear();
        closed_ = false;
    }
    void moveTo(Args args) { lineTo(args); }
    void lineTo(Args args);
    void closePath(Args) { closed_ = true; }
    void arc(Args args);
    void fill(Args args);
    void stroke(Args args);
    void drawImage(Args args);

    enum class rectOp { Fill, Stroke, Clear };
    void rect(Args args, rectOp op);
    void addPoint(int64_t x, int64_t y) {
        if (path_.size() < kMaxPathPoints) path_.push_back({clampInt(x), clampInt(y)});
    }

    VM& vm_;  // the page's VM; it only reads members while it runs
    html::NodePtr n_;
    NodeOfFn nodeOf_;
    std::string fill_ = "#000000";
    std::string stroke_ = "#000000";
    std::vector<raster::Point> path_;
    bool closed_ = false;
};

const canvasCtx::methodRow canvasCtx::kMethods[] = {
    {"fillRect", &canvasCtx::fillRect},   {"strokeRect", &canvasCtx::strokeRect},
    {"clearRect", &canvasCtx::clearRect}, {"beginPath", &canvasCtx::beginPath},
    {"moveTo", &canvasCtx::moveTo},       {"lineTo", &canvasCtx::lineTo},
    {"closePath", &canvasCtx::closePath}, {"arc", &canvasCtx::arc},
    {"fill", &canvasCtx::fill},           {"stroke", &canvasCtx::stroke},
    {"drawImage", &canvasCtx::drawImage},
};

std::pair<Value, bool> canvasCtx::GetProp(std::string_view name) {
    if (name == "fillStyle") return {Value::String(fill_), true};
    if (name == "strokeStyle") return {Value::String(stroke_), true};
    for (const methodRow& row : kMethods) {
        if (row.name != name) continue;
        // The function keeps the context through its captured value, which the collector
        // sees; the raw pointer is valid as long as that value holds the context.
        canvasCtx* self = this;
        const method fn = row.fn;
        Ref<nativeFn> f = NewBoundNative(vm_.heap(), {Value(Ref<PropObject>(this))},
                                         [self, fn](std::span<Value>, Args args) {
                                             (self->*fn)(args);
                                             return Value();
                                         });
        return {Value(f), true};
    }
    return {Value(), false};
}

bool canvasCtx::SetProp(std::string_view name, Value v) {
    if (name == "fillStyle") {
        fill_ = toStr(v);
        return true;
    }
    if (name == "strokeStyle") {
        stroke_ = toStr(v);
        return true;
    }
    return false;
}

void canvasCtx::rect(Args args, rectOp op) {
    if (args.size() < 4) return;
    std::optional<raster::Color> c = raster::Color{};
    if (op != rectOp::Clear) c = colorOf(op == rectOp::Fill ? fill_ : stroke_);
    if (!c) return;
    const int64_t x = coord(args[0]), y = coord(args[1]);
    const int64_t w = coord(args[2]), h = coord(args[3]);
    if (w <= 0 || h <= 0) return;
    image::RGBA* img = ensurePixels(vm_, *n_);
    if (!img) return;
    switch (op) {
        case rectOp::Fill:
            raster::FillRect(*img, x, y, w, h, *c);
            return;
        case rectOp::Stroke:
            raster::StrokeRect(*img, x, y, w, h, *c);
            return;
        case rectOp::Clear: {
            // Setting, not compositing: FillRect over transparent would change nothing.
            const int64_t x0 = std::max<int64_t>(x, img->bounds.x0);
            const int64_t y0 = std::max<int64_t>(y, img->bounds.y0);
            const int64_t x1 = std::min<int64_t>(addSat(x, w), img->bounds.x1);
            const int64_t y1 = std::min<int64_t>(addSat(y, h), img->bounds.y1);
            if (x0 >= x1 || y0 >= y1) return;
            for (int64_t row = y0; row < y1; ++row) {
                uint8_t* p = img->At(static_cast<int>(x0), static_cast<int>(row));
                std::fill(p, p + (x1 - x0) * 4, uint8_t{0});
            }
            return;
        }
    }
}

void canvasCtx::lineTo(Args args) {
    if (args.size() < 2) {
        addPoint(0, 0);
        return;
    }
    addPoint(coord(args[0]), coord(args[1]));
}

void canvasCtx::arc(Args args) {
    if (args.size() < 3) return;
    const int64_t cx = coord(args[0]), cy = coord(args[1]);
    const double r = toNum(args[2]);
    constexpr double kPi = 3.14159265358979323846;
    for (int i = 0; i <= 24; ++i) {
        const double a = i * 2 * kPi / 24;
        addPoint(addSat(cx, toInteger(std::cos(a) * r)), addSat(cy, toInteger(std::sin(a) * r)));
    }
}

void canvasCtx::fill(Args) {
    const std::optional<raster::Color> c = colorOf(fill_);
    if (!c || path_.size() < 3) return;
    image::RGBA* img = ensurePixels(vm_, *n_);
    if (img) raster::FillPolygon(*img, path_, *c);
}

void canvasCtx::stroke(Args) {
    const std::optional<raster::Color> c = colorOf(stroke_);
    if (!c) return;
    image::RGBA* img = ensurePixels(vm_, *n_);
    if (!img) return;
    raster::StrokePolyline(*img, path_, closed_ ? raster::Closed::Yes : raster::Closed::No, *c);
}

void canvasCtx::drawImage(Args args) {
    if (args.size() < 3 || !nodeOf_) return;
    const html::NodePtr src = nodeOf_(args[0]);
    if (!src || src->Type != html::NodeType::Element || !src->CanvasBuf) return;
    // Held here so a resize of the source during the draw cannot free it.
    const std::shared_ptr<image::RGBA> pixels = src->CanvasBuf;
    const int64_t x = coord(args[1]), y = coord(args[2]);
    image::RGBA* img = ensurePixels(vm_, *n_);
    if (!img) return;
    if (pixels.get() == img) {
        const image::RGBA copy = *pixels;
        drawOver(*img, copy, x, y);
        return;
    }
    drawOver(*img, *pixels, x, y);
}

}  // namespace

Value getContext(VM& vm, const html::NodePtr& node, Args args, bool& dirty, NodeOfFn nodeOf) {
    if (!node || node->Type != html::NodeType::Element || node->Tag != "canvas") return Value();
    if (args.empty() || toStr(args[0]) != "2d") return Value();
    ensurePixels(vm, *node);
    dirty = true;
    return Value(vm.heap().New<canvasCtx>(vm, node, std::move(nodeOf)));
}

size_t CanvasBytes(const html::Node& n) {
    if (n.CanvasBuf) return n.CanvasBuf->pix.capacity();
    if (n.Type != html::NodeType::Element || n.Tag != "canvas") return 0;
    const layout::CanvasDims d = layout::CanvasSize(n);
    return sizeAllowed(d) ? static_cast<size_t>(d.W * d.H) * 4 : 0;
}

}  // namespace zelko::js::bind
