#pragma once

// The 2D drawing context of canvas elements: the object a page script gets from a canvas's
// "getContext", which draws solid-colour rectangles, polygons and polylines and other
// canvases straight into the canvas node's pixels.

#include <cstddef>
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

// A context keeps at most this many path points; later ones are dropped.
inline constexpr size_t kMaxPathPoints = 16384;

// The element member "getContext" of `node` called with `args`: on a canvas element whose
// first argument reads "2d", makes the canvas's pixels when it has none (within the limits
// of page layout: a context on a larger canvas draws nothing), sets `dirty` and returns a new
// context; otherwise undefined, `dirty` untouched. Pixels count against the page's heap:
// this and the drawing methods raise the VM's heap-size error instead of making pixels that
// would pass its limit, and nothing else.
Value getContext(VM& vm, const html::NodePtr& node, Args args, bool& dirty, NodeOfFn nodeOf);

// The bytes of the pixels `n` holds or will hold: a canvas element's pixel store, or when it
// has none the store its size asks for (page layout makes it when the canvas is shown) when
// that size is within the limits; 0 for any other node.
size_t CanvasBytes(const html::Node& n);

}  // namespace zelko::js::bind
