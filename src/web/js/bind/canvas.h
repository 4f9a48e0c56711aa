#pragma once

// The 2D drawing context of canvas elements: the object a page script gets from a canvas's
// "getContext", which draws solid-colour rectangles, polygons and polylines and other
// canvases straight into the canvas node's pixels.

#include <cstdint>
#include <functional>

#include "web/html/node.h"
#include "web/js/value.h"

namespace zelko::js {
class VM;
}  // namespace zelko::js

namespace zelko::js::bind {

// The node behind an element object of the page, or null for any other value. drawImage
// asks it for the canvas a script passes as its source.
using NodeOfFn = std::function<html::NodePtr(const Value&)>;

// The largest canvas that gets pixels, as page layout allows: pixels a side and in all. A
// context on a larger canvas draws nothing.
inline constexpr int64_t kMaxCanvasSide = 8192;
inline constexpr int64_t kMaxCanvasPixels = int64_t{16} << 20;

// A context keeps at most this many path points; later ones are dropped.
inline constexpr size_t kMaxPathPoints = 16384;

// The element member "getContext" of `node` called with `args`: on a canvas element whose
// first argument reads "2d", makes the canvas's pixels when it has none (within the limits
// above), sets `dirty` and returns a new context; otherwise undefined, `dirty` untouched.
// Never throws.
Value getContext(VM& vm, const html::NodePtr& node, Args args, bool& dirty, NodeOfFn nodeOf);

// The pixel size a canvas element asks for: its "width" and "height" attributes read as an
// optional sign, digits and an optional "px", each 300 (width) or 150 (height) when absent,
// unreadable or not above zero.
struct CanvasDims {
    int64_t W = 300;
    int64_t H = 150;
};
CanvasDims canvasSize(const html::Node& canvas);

}  // namespace zelko::js::bind
