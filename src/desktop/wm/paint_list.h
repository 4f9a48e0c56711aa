#pragma once

// A frame worked out as a list of drawing steps before it is painted, so that what a window
// shows can be compared step by step in tests without reading pixels.

#include <string>
#include <vector>

#include "desktop/wm/window.h"

namespace zelko::wm {

// One step: a filled rectangle, or 8×8 bitmap text at a scale.
struct PaintOp {
    enum class Kind { Rect, Text };
    Kind kind = Kind::Rect;
    int x = 0, y = 0, w = 0, h = 0;  // w and h for a rectangle
    Color color = 0;
    std::string text;  // text only
    int scale = 1;
    bool operator==(const PaintOp&) const = default;
};
using PaintList = std::vector<PaintOp>;

PaintOp RectOp(int x, int y, int w, int h, Color c);
PaintOp TextOp(int x, int y, std::string text, Color c, int scale = 1);
// Paints the steps in order.
void Paint(Canvas& canvas, const PaintList& ops);

}  // namespace zelko::wm
