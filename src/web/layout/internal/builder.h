#pragma once

// The state of one Layout call and the steps that share it: block flow and positioning
// (layout.cpp), rows, flex and grid (flex.cpp), inline flow and form fields (inline.cpp) and
// video elements (video.cpp). All of them call back into layoutBox, so they form one
// recursive engine whose depth is bounded by kMaxLayoutDepth.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "web/css/sheet.h"
#include "web/css/style.h"
#include "web/fetch/fetch.h"
#include "web/html/node.h"
#include "web/layout/layout.h"

namespace zelko::font {
class Face;
}

namespace zelko::layout::internal {

// The grey of placeholders.
inline constexpr css::Color kPlaceholderGrey{128, 128, 128, 255};

// One unit of inline content: a word, a field's text or a small picture. Its text and link
// refer to the page's nodes or to text the builder keeps; a token lives only until its run is
// wrapped.
struct inlineToken {
    std::string_view text;
    const css::Style* style = nullptr;  // none for pictures; owned by the builder
    std::string_view href;
    std::optional<FieldRef> field;
    Picture img;
};
using Tokens = std::vector<inlineToken>;

// The style every token without one is laid out with.
const css::Style& defaultTokenStyle();

// The advances of the words that one layout measures, by face size: a page repeats its words,
// and each measurement walks the word's glyphs under the face's lock. An open table: a lookup
// mostly reads one slot and the word's bytes, kept one after another in one buffer. With it,
// the faces of the sizes met, and the line breaker's room.
class wordWidths {
  public:
    int64_t measure(font::Face* face, int64_t px, std::string_view word);

    // The face of a pixel size with the width of its space.
    struct sized {
        int64_t px = 0;
        font::Face* face = nullptr;
        int64_t spaceW = 8;
    };
    const sized& faceOf(int64_t px);

    // Where the line breaker notes each token's place and size, kept for the next run.
    struct placed {
        int64_t x = 0, w = 0, h = 0, px = 0;
        bool breaks = false;  // begins a new line
    };
    std::vector<placed> scratch;

  private:
    // A kept word: its bytes at `at` in words_. Small, so that more of the table stays in
    // the cache; a free slot has px 0 (a face is at least 1 pixel).
    struct slot {
        uint64_t hash = 0;
        uint32_t at = 0, size = 0;
        int32_t px = 0;
        int32_t width = 0;
    };
    void grow();

    std::vector<slot> slots_;
    size_t used_ = 0;
    std::string words_;
    std::vector<sized> faces_;
};

struct Wrapped {
    std::vector<Line> lines;
    int64_t height = 0;
};

// Plain steps.
// An ordinary box at (x, y), w wide and 0 high.
std::unique_ptr<Box> newBox(int64_t x, int64_t y, int64_t w);
// The attribute's value; empty when it is missing.
const std::string& attrOf(const html::Node& n, const std::string& name);
Tokens tokensFromText(std::string_view text, const css::Style* style, std::string_view href);
// The same tokens appended to `out`.
void appendTokens(std::string_view text, const css::Style* style, std::string_view href,
                  Tokens& out);
// `widths`, when given, keeps the advances measured for the next calls of the same layout.
Wrapped wrapInline(std::span<const inlineToken> tokens, int64_t x, int64_t y, int64_t w,
                   wordWidths* widths = nullptr);
int64_t textInputCols(const html::Node& input);
struct smallSize {
    int64_t w = 0, h = 0;
    bool ok = false;
};
smallSize smallInlineImageSize(const html::Node& img);
int64_t alignOffset(std::string_view align, int64_t free);
void translateBox(Box& box, int64_t dx, int64_t dy);
bool isBlock(std::string_view tag);
bool isCellTag(std::string_view tag);
bool isFlexItemTag(std::string_view tag);
// The elements whose content inline and block flow never show.
bool isSkippedTag(std::string_view tag);
std::string videoSrc(const html::Node& video);
// Downloads a video and gives its first frame.
base::Result<image::RGBA> loadVideoFrame(const std::string& url, const fetch::Origin& origin);
// The picture narrowed to at most w pixels (w clamped to the int range).
image::RGBA scaleToWidth(const image::RGBA& img, int64_t w);

using TagTest = bool (*)(std::string_view tag);

// The items of a row, flex or grid container, each with the blocks of the rules that match it:
// the rules are matched once, for the look at the item's display, and its whole style is
// made from the same blocks where it is laid out.
struct rowItems {
    std::vector<html::Node*> nodes;
    std::vector<const css::PreparedDecls*> blocks;
    std::vector<size_t> ends;  // item i's blocks end at ends[i] and begin at ends[i - 1] (or 0)

    size_t size() const { return nodes.size(); }
    bool empty() const { return nodes.empty(); }
    std::span<const css::PreparedDecls* const> blocksOf(size_t i) const {
        const size_t begin = i == 0 ? 0 : ends[i - 1];
        return std::span(blocks).subspan(begin, ends[i] - begin);
    }
};

class Builder {
  public:
    Builder(const html::Node& root, std::string_view base, int64_t viewportW, int64_t viewportH,
            ImageCache* images, std::vector<css::Rule> rules);

    // Block flow and positioning.
    std::unique_ptr<Box> layoutBox(html::Node& node, int64_t x, int64_t y, int64_t w,
                                   const css::Style& st);
    std::unique_ptr<Box> layoutImage(const html::Node& node, int64_t x, int64_t y, int64_t w);
    std::unique_ptr<Box> mediaPlaceholder(int64_t x, int64_t y, int64_t w, int64_t h,
                                          std::string label, const css::Style& st);
    Picture fetchImage(std::string_view src);
    const html::Node* parentOf(const html::Node& node) const;
    // Every fetch is made on behalf of the page.
    fetch::Origin origin() const;
    css::LengthContext ctxAt(int64_t w) const;
    // The node's style for a containing width w under the parent style.
    css::Style cascade(const html::Node& node, int64_t w, const css::Style& parent) const;
    // isBlock, its answers kept for the first tags met: a page asks for each of its elements.
    bool blockTag(std::string_view tag);
    // A style kept alive until the builder is dropped, for tokens to point at.
    const css::Style* keep(css::Style&& st);
    // The same for a token's text.
    std::string_view keepText(std::string text);
    // The tokens of the runs being collected: each run is the list's tail from the size it had
    // when the run began, cut off again once the run is wrapped. One list serves the whole
    // layout, so a run seldom makes room for its tokens.
    Tokens tokens;

    // Rows, flex and grid.
    rowItems rowChildren(html::Node& node, int64_t w, TagTest test, const css::Style& st);
    // Item i's style for a containing width w under the container's style.
    css::Style cascadeItem(const rowItems& items, size_t i, int64_t w,
                           const css::Style& parent) const;
    std::unique_ptr<Box> layoutRow(const rowItems& items, int64_t x, int64_t y, int64_t w,
                                   const css::Style& st);
    std::unique_ptr<Box> layoutFlex(const rowItems& items, int64_t x, int64_t y, int64_t w,
                                    const css::Style& st);
    std::unique_ptr<Box> layoutGrid(const rowItems& items, int64_t x, int64_t y, int64_t w,
                                    const css::Style& st);
    std::unique_ptr<Box> layoutRowItem(html::Node& node, int64_t x, int64_t y, int64_t w,
                                       const css::Style& st);

    // Inline flow and forms.
    void collectInline(const html::Node& node, const css::Style& st, std::string_view href,
                       int64_t w, Tokens& out);
    int beginForm(const html::Node& form);
    std::optional<inlineToken> inputToken(const html::Node& input, const css::Style& st);
    inlineToken inlineImageToken(const html::Node& img, int64_t w, int64_t h,
                                 std::string_view href);

    // Video.
    std::unique_ptr<Box> layoutVideo(const html::Node& node, int64_t x, int64_t y, int64_t w,
                                     const css::Style& st);
    Picture fetchVideoPoster(std::string_view src);

    std::vector<html::Form> forms;
    int curForm = -1;
    int64_t rootFontPx = 16;

  private:
    friend class depthGuard;
    std::unique_ptr<Box> layoutFlexRow(const std::vector<html::Node*>& items,
                                       const std::vector<css::Style>& styles, bool reversed,
                                       int64_t x, int64_t y, int64_t w, const css::Style& st);
    std::unique_ptr<Box> layoutFlexColumn(const std::vector<html::Node*>& items,
                                          const std::vector<css::Style>& styles, bool reversed,
                                          int64_t x, int64_t y, int64_t w);
    std::unique_ptr<Box> layoutRowItemBox(html::Node& node, int64_t x, int64_t y, int64_t w,
                                          const css::Style& st);
    std::unique_ptr<Box> layoutPositioned(html::Node& node, const css::Style& st);
    std::unique_ptr<Box> layoutCanvas(html::Node& node, int64_t x, int64_t y);
    std::unique_ptr<Box> layoutChildren(html::Node& node, int64_t x, int64_t y, int64_t w,
                                        const css::Style& st);

    const css::ParentMap parents_;
    const std::string base_;
    ImageCache* const images_;
    const std::vector<css::Rule> rules_;
    // Refers to rules_, declared before it.
    const css::PreparedRules index_;
    const int64_t viewportW_, viewportH_;
    std::deque<css::Style> kept_;
    std::deque<std::string> keptText_;
    std::vector<std::pair<std::string, bool>> blockTags_;
    wordWidths widths_;
    int depth_ = 0;
};

// Counts one level of layout recursion for as long as it lives.
class depthGuard {
  public:
    explicit depthGuard(Builder& b) : b_(b) { ++b_.depth_; }
    ~depthGuard() { --b_.depth_; }
    depthGuard(const depthGuard&) = delete;
    depthGuard& operator=(const depthGuard&) = delete;
    // Whether this level lies beyond kMaxLayoutDepth.
    bool TooDeep() const { return b_.depth_ > kMaxLayoutDepth; }

  private:
    Builder& b_;
};

}  // namespace zelko::layout::internal
