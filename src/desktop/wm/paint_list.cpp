/*
 * Builds drawing steps and plays them onto a canvas. Each builder sets only the fields its kind
 * uses and leaves the others at their defaults, so equal arguments give equal steps; when
 * painting, later steps cover earlier ones.
 */
#include "desktop/wm/paint_list.h"

#include <utility>

namespace zelko::wm {

PaintOp RectOp(int x, int y, int w, int h, Color c) {
    PaintOp op;
    op.kind = PaintOp::Kind::Rect;
    op.x = x;
    op.y = y;
    op.w = w;
    op.h = h;
    op.color = c;
    return op;
}

PaintOp TextOp(int x, int y, std::string text, Color c, int scale) {
    PaintOp op;
    op.kind = PaintOp::Kind::Text;
    op.x = x;
    op.y = y;
    op.color = c;
    op.text = std::move(text);
    op.scale = scale;
    return op;
}

void Paint(Canvas& canvas, const PaintList& ops) {
    for (const PaintOp& op : ops) {
        if (op.kind == PaintOp::Kind::Rect) {
            canvas.FillRect(op.x, op.y, op.w, op.h, op.color);
        } else {
            canvas.Text(op.x, op.y, op.text, op.color, op.scale);
        }
    }
}

}  // namespace zelko::wm
