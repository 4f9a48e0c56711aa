#pragma once

// Page layout: a document tree and its style sheets become a tree of positioned boxes for one
// viewport size. Block flow stacks boxes downwards; rows, flex and grid containers place them
// side by side; inline content (words, links, small pictures, form fields) is broken into
// lines of spans. Every coordinate is a whole pixel in page coordinates, origin at the page's
// top left corner; the host adds its own origin and scroll offset when it paints.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/image/image.h"
#include "web/css/style.h"
#include "web/html/node.h"
#include "web/html/render.h"
#include "web/layout/imagecache.h"

namespace zelko::layout {

// Which form field a span shows.
struct FieldRef {
    int FormIndex = 0;   // in Document::Forms
    int FieldIndex = 0;  // in that form's Fields
    bool IsSubmit = false;

    bool operator==(const FieldRef&) const = default;
};

// One painted unit of a line: a word, a field's bracketed text or a small picture.
struct Span {
    std::string Text;  // empty for a picture
    // Y is the line's top and H the line's height, the same for every span of a line.
    int64_t X = 0, Y = 0, W = 0, H = 0;
    css::Color Color;
    bool Bold = false;
    int64_t Scale = 1;    // at least 1
    int64_t FontPx = 16;  // the size of the face the span was measured with, at least 1
    std::string Href;     // link target as written, or empty
    std::optional<FieldRef> Field;
    Picture Img;  // drawn at X, Y instead of text
};

struct Line {
    std::vector<Span> Spans;  // left to right
};

enum class BoxKind : int {
    Ordinary = 0,
    // Img is drawn at X, Y: images, canvases, inline SVG and video frames.
    Image = 1,
};

struct Box {
    BoxKind Kind = BoxKind::Ordinary;
    // The border box.
    int64_t X = 0, Y = 0, W = 0, H = 0;
    css::Color Background;  // alpha 0: none
    Picture Img;            // none for a missing picture
    std::vector<Line> Lines;
    // In paint order: later children cover earlier ones.
    std::vector<std::unique_ptr<Box>> Children;
    bool ClipX = false, ClipY = false;
    // The box's own background, borders, picture and lines are not painted; its children are.
    bool Hidden = false;
    int64_t BorderT = 0, BorderR = 0, BorderB = 0, BorderL = 0;  // drawn inside the border box
    css::Color BorderColor;
    int64_t Radius = 0;
    int64_t ZIndex = 0;
};

// What HitTest finds under a point.
struct Hit {
    std::string Href;  // as written; the host resolves it against the page URL
    std::optional<FieldRef> Field;
    bool Found = false;
};

// The result of Layout; read-only afterwards.
struct Document {
    std::unique_ptr<Box> Root;
    int64_t Height = 0;
    std::vector<html::Form> Forms;  // in the order met, each with the fields met inside it
    std::vector<std::string> Scripts;

    // The link or form field of the span under (x, y), in page coordinates. Children are
    // searched from the last painted to the first, so positioned boxes outside their parent
    // are found.
    Hit HitTest(int64_t x, int64_t y) const;
};

// Elements nested deeper than this are not laid out, nor is their content collected: scripts
// can build trees of any depth, and every level costs a few stack frames.
inline constexpr int kMaxLayoutDepth = 512;

// The largest canvas a page gets a pixel store for: pixels a side and in all.
inline constexpr int64_t kMaxCanvasSide = 8192;
inline constexpr int64_t kMaxCanvasPixels = int64_t{16} << 20;

// Absolute style-sheet URL to its text; Layout adds the sheets it had to fetch, a failed one
// as the empty text.
using SheetMap = std::map<std::string, std::string>;

// Lays the document out in a viewport of the given size. Without a cache every picture is
// fetched and decoded in this call. Style sheets missing from `sheets` (or all of them when it
// is null) are fetched on this thread. Canvas elements get a new CanvasBuf when their size
// changed. Reports no errors: what cannot be fetched shows as a placeholder or counts as empty.
// Every fetch (sheets, pictures, videos) is made on behalf of the page at `base`, so a page that
// is not local cannot reach local hosts. Elements nested deeper than kMaxLayoutDepth are not
// laid out; a canvas beyond kMaxCanvasSide or kMaxCanvasPixels shows as the 120 by 80 grey
// placeholder and gets no CanvasBuf.
Document Layout(html::Node& root, std::string_view base, int64_t viewportW, int64_t viewportH,
                ImageCache* images, SheetMap* sheets);

struct CanvasDims {
    int64_t W = 300, H = 150;
};
// A canvas element's size from its width and height attributes (300 by 150 by default).
CanvasDims CanvasSize(const html::Node& canvas);

}  // namespace zelko::layout
