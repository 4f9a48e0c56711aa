// The entry point, style-sheet collection, block flow, positioning, z-order, replaced elements
// (images, canvases, inline SVG, audio) and hit testing.

#include "web/layout/layout.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "base/strings.h"
#include "web/css/sheet.h"
#include "web/fetch/fetch.h"
#include "web/layout/internal/builder.h"
#include "web/raster/raster.h"

namespace zelko::layout {

// Names are compared as views: their sizes first, without measuring the literal.
using namespace std::string_view_literals;

namespace internal {

namespace {

// The picture must not be null: its size is read before the pointer is moved into the box.
std::unique_ptr<Box> imageBox(int64_t x, int64_t y, Picture pic) {
    auto b = newBox(x, y, pic->W());
    b->Kind = BoxKind::Image;
    b->H = pic->H();
    b->Img = std::move(pic);
    return b;
}

// The 120 by 80 grey box of a picture that is missing.
std::unique_ptr<Box> missingImageBox(int64_t x, int64_t y) {
    auto b = newBox(x, y, 120);
    b->Kind = BoxKind::Image;
    b->H = 80;
    b->Background = kPlaceholderGrey;
    return b;
}

// Gives a sheet's text from the map when it is there, otherwise from the network. A failed fetch
// is stored as empty text too, so a broken link costs one request for as long as the map is kept.
// Without a map each call fetches.
std::string sheetText(const std::string& url, const fetch::Origin& origin, SheetMap* sheets) {
    if (sheets != nullptr) {
        auto it = sheets->find(url);
        if (it != sheets->end()) return it->second;
    }
    std::string text;
    auto got = fetch::Fetch(url, origin);
    if (got.ok()) text = std::move(got.value().body);
    if (sheets != nullptr) (*sheets)[url] = text;
    return text;
}

// The rules of every style element and linked sheet in document order, kept when their media
// query applies at the viewport width. The walk keeps its own stack: trees may be of any depth.
std::vector<css::Rule> collectRules(const html::Node& root, std::string_view base,
                                    int64_t viewportW, SheetMap* sheets) {
    const fetch::Origin origin{std::string(base)};
    std::vector<css::Rule> all;
    auto add = [&](std::string_view text) {
        // The media query is tested once, here, so a layout at another viewport width has to
        // collect the rules anew.
        for (auto& r : css::ParseStylesheet(text)) {
            if (r.AppliesAt(viewportW)) all.push_back(std::move(r));
        }
    };
    std::vector<const html::Node*> stack{&root};
    while (!stack.empty()) {
        const html::Node* n = stack.back();
        stack.pop_back();
        if (n->Type == html::NodeType::Element) {
            // Only the first child's text is read as the sheet of a style element.
            if (n->Tag == "style"sv && !n->Children.empty()) {
                add(n->Children.front()->Text);
            } else if (n->Tag == "link"sv &&
                       base::strings::EqualFoldASCII(attrOf(*n, "rel"), "stylesheet") &&
                       !attrOf(*n, "href").empty()) {
                add(sheetText(fetch::Resolve(base, attrOf(*n, "href")), origin, sheets));
            }
        }
        // Children are pushed last to first, so the first is popped next and the rules come out in
        // document order, on which the cascade depends between equal rules.
        for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it) {
            stack.push_back(it->get());
        }
    }
    return all;
}

// Left wins when both sides are set. Right pushes the other way: Right 10 alone moves the box by
// -10.
int64_t relOffsetX(const css::Style& s) {
    if (s.LeftSet) return s.Left;
    if (s.RightSet) return -s.Right;
    return 0;
}

// Top wins over bottom in the same way, and bottom 10 alone moves the box up by 10.
int64_t relOffsetY(const css::Style& s) {
    if (s.TopSet) return s.Top;
    if (s.BottomSet) return -s.Bottom;
    return 0;
}

}  // namespace

std::unique_ptr<Box> newBox(int64_t x, int64_t y, int64_t w) {
    auto b = std::make_unique<Box>();
    b->X = x;
    b->Y = y;
    b->W = w;
    return b;
}

// The result refers to the node's own value or to one shared empty string, so it holds only while
// the node's attributes stay unchanged.
const std::string& attrOf(const html::Node& n, const std::string& name) {
    static const std::string kEmpty;
    auto it = n.Attrs.find(name);
    return it == n.Attrs.end() ? kEmpty : it->second;
}

bool isSkippedTag(std::string_view tag) {
    return tag == "head"sv || tag == "link"sv || tag == "meta"sv || tag == "style"sv ||
           tag == "title"sv || tag == "script"sv || tag == "noscript"sv;
}

// Pictures count as blocks here, but layoutChildren takes small inline ones out before it asks.
bool isBlock(std::string_view tag) {
    return html::IsBlockTag(tag) || tag == "form"sv || tag == "img"sv || tag == "html"sv ||
           tag == "body"sv || tag == "video"sv || tag == "audio"sv || tag == "svg"sv ||
           tag == "canvas"sv;
}

// Content wider than its room starts at the left whatever the alignment. With 7 pixels free,
// centring gives 3.
int64_t alignOffset(std::string_view align, int64_t free) {
    if (free < 1) return 0;
    if (align == "center"sv) return free / 2;
    if (align == "right"sv) return free;
    return 0;
}

// The clamp comes before the cast, so a huge width can't wrap to a negative int and one below 1
// becomes 1.
image::RGBA scaleToWidth(const image::RGBA& img, int64_t w) {
    return raster::scaleDown(img, static_cast<int>(std::clamp<int64_t>(w, 1, INT_MAX)));
}

// Boxes and spans hold absolute page coordinates, so moving a box means moving its whole subtree.
// The explicit stack keeps a deep tree off the call stack.
void translateBox(Box& box, int64_t dx, int64_t dy) {
    std::vector<Box*> stack{&box};
    while (!stack.empty()) {
        Box* b = stack.back();
        stack.pop_back();
        b->X += dx;
        b->Y += dy;
        for (auto& line : b->Lines) {
            for (auto& sp : line.Spans) {
                sp.X += dx;
                sp.Y += dy;
            }
        }
        for (auto& c : b->Children) stack.push_back(c.get());
    }
}

Builder::Builder(const html::Node& root, std::string_view base, int64_t viewportW,
                 int64_t viewportH, ImageCache* images, std::vector<css::Rule> rules)
    : parents_(css::BuildParents(root)),
      base_(base),
      images_(images),
      rules_(css::SortedRules(std::move(rules))),
      index_(rules_),
      viewportW_(viewportW),
      viewportH_(viewportH) {}

// The context is built anew for each call, so lengths follow rootFontPx once Layout has set it
// from the root's style.
css::LengthContext Builder::ctxAt(int64_t w) const {
    return css::LengthContext{w, viewportW_, viewportH_, rootFontPx};
}

css::Style Builder::cascade(const html::Node& node, int64_t w, const css::Style& parent) const {
    return css::Cascade(node, index_, parents_, ctxAt(w), parent);
}

// A deque leaves its other elements in place when it grows or shrinks at the back, so the pointers
// handed out stay valid. layoutChildren cuts the tail off again after wrapping, which ends the
// life of the styles kept since its mark.
const css::Style* Builder::keep(css::Style&& st) {
    kept_.push_back(std::move(st));
    return &kept_.back();
}

// A linear search that compares sizes before bytes, so most misses cost one comparison. The list
// owns copies of the tags and doesn't depend on the nodes.
bool Builder::blockTag(std::string_view tag) {
    // Pages use a few dozen tags; past that many, each is asked again.
    constexpr size_t kKept = 64;
    for (const auto& [known, block] : blockTags_) {
        if (known.size() != tag.size()) continue;
        size_t i = 0;
        while (i < tag.size() && known[i] == tag[i]) i++;
        if (i == tag.size()) return block;
    }
    const bool block = isBlock(tag);
    if (blockTags_.size() < kKept) blockTags_.emplace_back(tag, block);
    return block;
}

// The view may point into the string object itself when the text is short, so the strings must
// never move; the deque ensures that.
std::string_view Builder::keepText(std::string text) {
    keptText_.push_back(std::move(text));
    return keptText_.back();
}

const html::Node* Builder::parentOf(const html::Node& node) const {
    return parents_.Parent(&node);
}

fetch::Origin Builder::origin() const {
    return fetch::Origin{base_};
}

// Null stands for no picture, whether the source is empty, there is no cache or the load gave
// none.
Picture Builder::fetchImage(std::string_view src) {
    if (src.empty() || images_ == nullptr) return nullptr;
    return images_->load(fetch::Resolve(base_, src));
}

std::unique_ptr<Box> Builder::layoutImage(const html::Node& node, int64_t x, int64_t y, int64_t w) {
    const std::string src = imageSrc(&node, w, [this](const html::Node& n) { return parentOf(n); });
    Picture pic = fetchImage(src);
    if (!pic) return missingImageBox(x, y);
    // Pictures are only narrowed, never widened. The scaled copy is a new image, because the
    // loaded one is const and may be shared with other boxes.
    if (pic->W() > w) pic = std::make_shared<const image::RGBA>(scaleToWidth(*pic, w));
    return imageBox(x, y, std::move(pic));
}

// The label is wrapped into lines before this returns, so the token may point at the parameter.
// Text starts 4 pixels in from the left and (h - 8) / 2 down: 12 for the audio bar of height 32.
std::unique_ptr<Box> Builder::mediaPlaceholder(int64_t x, int64_t y, int64_t w, int64_t h,
                                               std::string label, const css::Style& st) {
    auto b = newBox(x, y, w);
    b->H = h;
    b->Background = kPlaceholderGrey;
    Tokens toks(1);
    toks[0].text = label;
    toks[0].style = &st;
    b->Lines = wrapInline(toks, x + 4, y + (h - 8) / 2, w - 8, &widths_).lines;
    return b;
}

std::unique_ptr<Box> Builder::layoutCanvas(html::Node& node, int64_t x, int64_t y) {
    const CanvasDims d = CanvasSize(node);
    // The product is formed only after both sides have passed their own limit. An oversized canvas
    // also gives up any buffer it had.
    if (d.W > kMaxCanvasSide || d.H > kMaxCanvasSide || d.W * d.H > kMaxCanvasPixels) {
        node.CanvasBuf = nullptr;
        return missingImageBox(x, y);
    }
    // The buffer belongs to the node and outlives the layout: while the size stays the same, its
    // pixels are kept, and a new size starts a new buffer.
    if (!node.CanvasBuf || node.CanvasBuf->W() != d.W || node.CanvasBuf->H() != d.H) {
        node.CanvasBuf = std::make_shared<image::RGBA>(
            image::RGBA::New(static_cast<int>(d.W), static_cast<int>(d.H)));
    }
    auto b = newBox(x, y, d.W);
    b->Kind = BoxKind::Image;
    b->H = d.H;
    // The box shares the buffer instead of copying it, so later drawing into it shows through the
    // box.
    b->Img = node.CanvasBuf;
    return b;
}

// Lays out an absolute or fixed box against the viewport, not against an ancestor. In a viewport
// 1000 wide, Left 100 and Right 50 give a box at 100 that is 850 wide.
std::unique_ptr<Box> Builder::layoutPositioned(html::Node& node, const css::Style& st) {
    int64_t w = viewportW_;
    int64_t left = 0;
    if (st.RightSet) w -= st.Right;
    if (st.LeftSet) {
        w -= st.Left;
        left = st.Left;
    }
    const int64_t top = st.TopSet ? st.Top : 0;
    auto b = layoutBox(node, left, top, std::max<int64_t>(w, 1), st);
    // The height is known only after layout, so a box held by its bottom is laid out first and
    // moved afterwards. With viewport height 800, Bottom 10, height 100 and Y 0 it moves by 690
    // and ends at 790.
    if (st.BottomSet && !st.TopSet) translateBox(*b, 0, viewportH_ - st.Bottom - b->H - b->Y);
    return b;
}

std::unique_ptr<Box> Builder::layoutBox(html::Node& node, int64_t x, int64_t y, int64_t w,
                                        const css::Style& st) {
    depthGuard guard(*this);
    // Both a hidden display and a level beyond the depth limit end in an empty box of height 0,
    // which stops the recursion.
    if (st.Display == "none"sv || guard.TooDeep()) return newBox(x, y, w);
    const std::string& tag = node.Tag;
    if (tag == "img"sv) return layoutImage(node, x, y, w);
    if (tag == "video"sv) return layoutVideo(node, x, y, w, st);
    if (tag == "audio"sv) return mediaPlaceholder(x, y, w, 32, "[audio]", st);
    if (tag == "svg"sv) {
        return imageBox(
            x, y, std::make_shared<const image::RGBA>(scaleToWidth(raster::renderSVG(node), w)));
    }
    if (tag == "canvas"sv) return layoutCanvas(node, x, y);

    // Inputs below a form attach to curForm. The former value comes back afterwards, so content
    // that follows the form isn't taken for a part of it.
    const int saved = curForm;
    if (tag == "form"sv) curForm = beginForm(node);
    auto b = layoutChildren(node, x, y, w, st);
    curForm = saved;
    return b;
}

// Steps 3 and on of laying out an ordinary element: its box, then flex or grid content or the
// block flow of its children.
std::unique_ptr<Box> Builder::layoutChildren(html::Node& node, int64_t x, int64_t y, int64_t w,
                                             const css::Style& st) {
    auto b = newBox(x, y, w);
    b->Background = st.Background;
    b->Hidden = st.Hidden;
    b->BorderT = st.BorderTopW;
    b->BorderR = st.BorderRightW;
    b->BorderB = st.BorderBottomW;
    b->BorderL = st.BorderLeftW;
    b->Radius = st.BorderRadius;
    b->BorderColor = st.BorderColor;
    // A border with a width but a fully transparent colour is painted in the text colour.
    if (st.BorderColor.A == 0 && (st.BorderTopW != 0 || st.BorderRightW != 0 ||
                                  st.BorderBottomW != 0 || st.BorderLeftW != 0)) {
        b->BorderColor = st.Color;
    }
    b->ClipX = st.ClipOverflow;
    // Vertical clipping needs a height or a maximum height; without one the box grows with its
    // content.
    b->ClipY = st.ClipOverflow && (st.HeightSet || st.MaxHeightSet);

    // The content width, at least 1: a box 200 wide with padding 10 and border 1 on both sides
    // leaves 178.
    const int64_t cw = std::max<int64_t>(
        1, w - st.PaddingLeft - st.PaddingRight - st.BorderLeftW - st.BorderRightW);
    const int64_t cx = x + st.PaddingLeft + st.BorderLeftW;
    int64_t cy = y + st.PaddingTop + st.BorderTopW;
    const int64_t bottomEdge = st.PaddingBottom + st.BorderBottomW;
    // Styles that tokens point at live until the tokens are wrapped, at the latest when this
    // call returns.
    const size_t keptMark = kept_.size();

    if (st.Display == "flex"sv || st.Display == "grid"sv) {
        auto items = rowChildren(node, cw, isFlexItemTag, st);
        auto c = st.Display == "flex"sv ? layoutFlex(items, cx, cy, cw, st)
                                        : layoutGrid(items, cx, cy, cw, st);
        // The container's content is laid out by now, so styles kept since the mark are no longer
        // pointed at.
        kept_.resize(keptMark);
        // c->Y + c->H is the content's lower edge on the page; adding the bottom padding and
        // border and taking off y turns it into this box's height.
        b->H = st.UsedBoxHeight(c->Y + c->H + bottomEdge - y);
        b->Children.push_back(std::move(c));
        return b;
    }

    // This box's run is the tail of the builder's token list from here.
    const size_t run = tokens.size();
    Tokens& pending = tokens;
    // Wraps the inline content gathered since the last block into lines at cy, moves cy below them
    // and cuts the run off. The list may have been reallocated meanwhile, so the run is found by
    // its index.
    auto flush = [&] {
        if (pending.size() == run) return;
        Wrapped wr = wrapInline(std::span(pending).subspan(run), cx, cy, cw, &widths_);
        if (b->Lines.empty()) {
            b->Lines = std::move(wr.lines);
        } else {
            b->Lines.insert(b->Lines.end(), std::make_move_iterator(wr.lines.begin()),
                            std::make_move_iterator(wr.lines.end()));
        }
        cy += wr.height;
        pending.resize(run);
    };

    for (const auto& childPtr : node.Children) {
        html::Node& child = *childPtr;
        if (child.Type == html::NodeType::Text) {
            appendTokens(child.Text, &st, {}, pending);
            continue;
        }
        if (isSkippedTag(child.Tag)) continue;
        css::Style cs = cascade(child, cw, st);
        // Positioned children leave the flow: cy doesn't move and the pending run isn't flushed.
        // Their own runs are appended behind this one and removed again, so the text around them
        // still wraps as one run.
        if (cs.Position == "absolute"sv || cs.Position == "fixed"sv) {
            auto pb = layoutPositioned(child, cs);
            pb->ZIndex = cs.ZIndex;
            b->Children.push_back(std::move(pb));
            continue;
        }
        if (child.Tag == "input"sv && curForm != -1) {
            // The style is moved to the builder before the token is made, because the token
            // outlives this loop step. inputToken is called even when nothing is displayed; only
            // its token is dropped.
            const css::Style* ks = keep(std::move(cs));
            auto tok = inputToken(child, *ks);
            if (tok && ks->Display != "none"sv) pending.push_back(std::move(*tok));
            continue;
        }
        if (child.Tag == "img"sv) {
            const smallSize sz = smallInlineImageSize(child);
            // A small picture flows with the text; any other falls through and becomes a block of
            // its own.
            if (sz.ok) {
                if (cs.Display != "none"sv)
                    pending.push_back(inlineImageToken(child, sz.w, sz.h, {}));
                continue;
            }
        }
        if (!blockTag(child.Tag)) {
            const css::Style* ks = keep(std::move(cs));
            collectInline(child, *ks, {}, cw, pending);
            continue;
        }

        // The text before a block must be placed first, since it decides the cy at which the block
        // starts.
        flush();
        const int64_t avail = cw - cs.MarginLeft - cs.MarginRight;
        // With cw 300 and margins of 20 on both sides, avail is 260. Whatever the box leaves of
        // that is handed to OffsetForAutoMargins, which shifts the left edge.
        const int64_t bw = std::max<int64_t>(1, cs.UsedBoxWidth(avail));
        const int64_t left = cx + cs.MarginLeft + cs.OffsetForAutoMargins(avail - bw);
        const int64_t top = cy + cs.MarginTop;
        std::unique_ptr<Box> cb;
        // A row that isn't displayed goes to layoutBox instead, which gives the empty box.
        if (child.Tag == "tr"sv && cs.Display != "none"sv) {
            cb = layoutRow(rowChildren(child, bw, isCellTag, cs), left, top, bw, cs);
        } else {
            cb = layoutBox(child, left, top, bw, cs);
        }
        // layoutImage may return a picture narrower than its room; it is then shifted within bw.
        if (child.Tag == "img"sv && cb->W < bw)
            translateBox(*cb, alignOffset(cs.TextAlign, bw - cb->W), 0);
        // cy is taken before the relative offset and the transform, so these move the box alone
        // and the next sibling stays where it would have been.
        cy = cb->Y + cb->H + cs.MarginBottom;
        if (cs.Position == "relative"sv) {
            cb->ZIndex = cs.ZIndex;
            translateBox(*cb, relOffsetX(cs), relOffsetY(cs));
        }
        if (cs.TransformSet) translateBox(*cb, cs.TransformX, cs.TransformY);
        b->Children.push_back(std::move(cb));
    }
    // The text after the last block is still pending, and it must be wrapped before its styles are
    // dropped and the height is computed.
    flush();
    kept_.resize(keptMark);

    // The sort is stable, so children of equal ZIndex keep document order, and later ones are
    // painted on top.
    std::stable_sort(b->Children.begin(), b->Children.end(),
                     [](const auto& a, const auto& c) { return a->ZIndex < c->ZIndex; });
    b->H = st.UsedBoxHeight(cy + bottomEdge - y);
    return b;
}

}  // namespace internal

Document Layout(html::Node& root, std::string_view base, int64_t viewportW, int64_t viewportH,
                ImageCache* images, SheetMap* sheets) {
    // Declared before the builder, which holds a bare pointer to the cache, so that it outlives
    // it.
    std::shared_ptr<ImageCache> own;
    if (images == nullptr) {
        own = ImageCache::NewSync(fetch::Origin{std::string(base)});
        images = own.get();
    }
    internal::Builder b(root, base, viewportW, viewportH, images,
                        internal::collectRules(root, base, viewportW, sheets));
    // The root's own style is computed while rootFontPx is still 16. Its font size has to be
    // stored before layoutBox runs, since every later cascade reads it.
    const css::Style rootStyle = b.cascade(root, viewportW, css::Style{});
    b.rootFontPx = rootStyle.FontPx;
    Document doc;
    doc.Root = b.layoutBox(root, 0, 0, viewportW, rootStyle);
    doc.Height = doc.Root->H;
    // Forms are filled in during layoutBox, so they are moved out only after it.
    doc.Forms = std::move(b.forms);
    doc.Scripts = html::Scripts(root);
    return doc;
}

Hit Document::HitTest(int64_t x, int64_t y) const {
    Hit hit;
    if (!Root) return hit;
    // The differences are taken unsigned: a point far from a box must not overflow.
    auto within = [](int64_t p, int64_t start, int64_t len) {
        // The end is exclusive: start 10 and length 5 cover 10 to 14. The first two tests come
        // before the cast, so neither the difference nor the length is negative.
        return start <= p && len > 0 &&
               static_cast<uint64_t>(p) - static_cast<uint64_t>(start) < static_cast<uint64_t>(len);
    };
    auto inside = [&](int64_t bx, int64_t by, int64_t bw, int64_t bh) {
        return within(x, bx, bw) && within(y, by, bh);
    };
    // Pre-order with children from the last painted to the first; the stack keeps deep trees
    // off the call stack.
    std::vector<const Box*> stack{Root.get()};
    while (!stack.empty()) {
        const Box* b = stack.back();
        stack.pop_back();
        if (inside(b->X, b->Y, b->W, b->H)) {
            for (const auto& line : b->Lines) {
                for (const auto& sp : line.Spans) {
                    // Only links and fields count as hits, and a link wins over a field; plain
                    // text lets the search go on to what lies elsewhere.
                    if (!inside(sp.X, sp.Y, sp.W, sp.H)) continue;
                    if (!sp.Href.empty()) {
                        hit.Href = sp.Href;
                    } else if (sp.Field) {
                        hit.Field = sp.Field;
                    } else {
                        continue;
                    }
                    hit.Found = true;
                    return hit;
                }
            }
        }
        // Children are searched even when the point lies outside their parent, because offsets,
        // transforms and positioning can move them out of its rectangle.
        for (const auto& c : b->Children) stack.push_back(c.get());
    }
    return hit;
}

CanvasDims CanvasSize(const html::Node& canvas) {
    CanvasDims d;
    // A value that is missing, can't be parsed or isn't above 0 leaves the default from CanvasDims
    // in place, each side on its own.
    auto dim = [&](const char* name, int64_t& out) {
        auto it = canvas.Attrs.find(name);
        if (it == canvas.Attrs.end()) return;
        auto v = css::ParsePxOK(it->second);
        if (v && *v > 0) out = *v;
    };
    dim("width", d.W);
    dim("height", d.H);
    return d;
}

}  // namespace zelko::layout
