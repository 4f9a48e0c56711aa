// Boxes side by side: table rows, flex rows and columns, and grids of column tracks.

#include <algorithm>
#include <cmath>
#include <utility>

#include "web/layout/internal/builder.h"

namespace zelko::layout::internal {

// Names are compared as views: their sizes first, without measuring the literal.
using namespace std::string_view_literals;

namespace {

// Space put before the first item and between neighbours. All zeros means the items are packed
// from the start, which layoutFlexRow also reads as permission to let the last item fill the rest
// of the row.
struct justification {
    int64_t start = 0, gap = 0;
};

// Division truncates, so a few units may stay unused at the end: 100 left over with 3 items gives
// {16, 33} for space-around, {25, 25} for space-evenly and {0, 50} for space-between. Overfull
// rows and unknown keywords give zeros.
justification justifyOffsets(std::string_view justify, int64_t remaining, int64_t n) {
    if (remaining <= 0 || n < 1) return {};
    if (justify == "center"sv) return {remaining / 2, 0};
    if (justify == "flex-end"sv) return {remaining, 0};
    if (justify == "space-around"sv) {
        const int64_t g = remaining / n;
        return {g / 2, g};
    }
    if (justify == "space-evenly"sv) {
        const int64_t g = remaining / (n + 1);
        return {g, g};
    }
    // A lone item has no neighbour, and n - 1 would divide by zero.
    if (justify == "space-between"sv) return {0, n == 1 ? 0 : remaining / (n - 1)};
    return {};
}

// free * weight / total truncated, in [0, free] whatever the weights (they may be huge).
int64_t growShare(int64_t free, double weight, double total) {
    double v = static_cast<double>(free) * weight / total;
    // The product can overflow to infinity although the share itself is small; dividing first
    // keeps it in range.
    if (!std::isfinite(v)) v = static_cast<double>(free) * (weight / total);
    // Written as a negation so that NaN, for instance from infinity over infinity, is caught too;
    // casting it to an integer would be undefined.
    if (!(v >= 0)) return 0;
    if (v >= static_cast<double>(free)) return free;
    return static_cast<int64_t>(v);
}

}  // namespace

bool isCellTag(std::string_view tag) {
    return tag == "td"sv || tag == "th"sv;
}

bool isFlexItemTag(std::string_view tag) {
    return !isSkippedTag(tag);
}

// Only the items' display is looked at here, which no length affects, so the width the style
// would be computed at plays no part; each item's whole style is computed where it is laid
// out.
rowItems Builder::rowChildren(html::Node& node, int64_t /*w*/, TagTest test, const css::Style& st) {
    rowItems items;
    for (const auto& c : node.Children) {
        if (c->Type != html::NodeType::Element || !test(c->Tag)) continue;
        // The matched blocks of all items share one vector, and ends records where each kept
        // item's run stops.
        const size_t begin = items.blocks.size();
        css::MatchingBlocks(*c, index_, parents_, items.blocks);
        // Taken only after MatchingBlocks has appended, because growth may move the vector's
        // storage.
        const std::span<const css::PreparedDecls* const> blocks =
            std::span(items.blocks).subspan(begin);
        if (css::DisplayMatched(*c, blocks, st) == "none"sv) {
            // A hidden child's blocks must go, or they would become the front of the next item's
            // run.
            items.blocks.resize(begin);
            continue;
        }
        items.nodes.push_back(c.get());
        items.ends.push_back(items.blocks.size());
    }
    return items;
}

// Reuses the blocks rowChildren matched, so selectors are not matched again, while w may differ
// from call to call.
css::Style Builder::cascadeItem(const rowItems& items, size_t i, int64_t w,
                                const css::Style& parent) const {
    return css::CascadeMatched(*items.nodes[i], items.blocksOf(i), ctxAt(w), parent);
}

std::unique_ptr<Box> Builder::layoutRowItemBox(html::Node& node, int64_t x, int64_t y, int64_t w,
                                               const css::Style& st) {
    auto inlineBox = [&](std::span<const inlineToken> toks) {
        auto b = newBox(x, y, w);
        Wrapped wr = wrapInline(toks, x, y, w, &widths_);
        b->H = wr.height;
        b->Lines = std::move(wr.lines);
        return b;
    };
    if (node.Tag == "input"sv && curForm != -1) {
        Tokens toks;
        // Without a token the list stays empty, but the item still gets a box and keeps its place
        // in the row.
        if (auto tok = inputToken(node, st)) toks.push_back(std::move(*tok));
        return inlineBox(toks);
    }
    if (node.Tag == "img"sv) return layoutImage(node, x, y, w);
    if (!blockTag(node.Tag)) {
        // The builder's token list may already hold tokens of an outer run. This mark limits the
        // wrapping to the ones collected here, and the resize below hands the list back as it was.
        const size_t run = tokens.size();
        collectInline(node, st, {}, w, tokens);
        auto b = inlineBox(std::span(tokens).subspan(run));
        tokens.resize(run);
        return b;
    }
    return layoutBox(node, x, y, w, st);
}

// The transform is applied to the finished box. In layoutRow, layoutFlexRow and layoutGrid the
// next item's place comes from the widths, so the shift does not push neighbours.
std::unique_ptr<Box> Builder::layoutRowItem(html::Node& node, int64_t x, int64_t y, int64_t w,
                                            const css::Style& st) {
    auto b = layoutRowItemBox(node, x, y, w, st);
    if (st.TransformSet) translateBox(*b, st.TransformX, st.TransformY);
    return b;
}

std::unique_ptr<Box> Builder::layoutRow(const rowItems& items, int64_t x, int64_t y, int64_t w,
                                        const css::Style& st) {
    auto row = newBox(x, y, w);
    if (items.empty()) return row;
    const int64_t n = static_cast<int64_t>(items.size());
    // The last item takes what the division drops: a width of 100 with 3 items gives 33, 33 and
    // 34.
    const int64_t colW = w / n;
    int64_t at = x;
    for (size_t i = 0; i < items.size(); i++) {
        // No item gets less than 1, so with more items than units of width the row runs past its
        // right edge: 3 items in a width of 2 take 3.
        const int64_t iw = std::max<int64_t>(1, i + 1 == items.size() ? x + w - at : colW);
        const css::Style cs = cascadeItem(items, i, iw, st);
        auto b = layoutRowItem(*items.nodes[i], at, y, iw, cs);
        row->H = std::max(row->H, b->H);
        row->Children.push_back(std::move(b));
        at += iw;
    }
    return row;
}

// Every style is computed before anything is placed, at the container's full width, because
// layoutFlexRow needs all widths and grow factors to size even the first item. A direction that is
// none of the named ones is treated as a plain row.
std::unique_ptr<Box> Builder::layoutFlex(const rowItems& items, int64_t x, int64_t y, int64_t w,
                                         const css::Style& st) {
    std::vector<css::Style> styles;
    styles.reserve(items.size());
    for (size_t i = 0; i < items.size(); i++) styles.push_back(cascadeItem(items, i, w, st));
    const std::string& dir = st.FlexDirection;
    if (dir == "column"sv) return layoutFlexColumn(items.nodes, styles, false, x, y, w);
    if (dir == "column-reverse"sv) return layoutFlexColumn(items.nodes, styles, true, x, y, w);
    return layoutFlexRow(items.nodes, styles, dir == "row-reverse"sv, x, y, w, st);
}

// Works in passes: sum the set widths, share the rest by weight, place the items, then align them.
// In a width of 300 with one item set to 100 and two growing by 1 and 3, the free 200 is split
// into 50 and 150.
std::unique_ptr<Box> Builder::layoutFlexRow(const std::vector<html::Node*>& items,
                                            const std::vector<css::Style>& styles, bool reversed,
                                            int64_t x, int64_t y, int64_t w, const css::Style& st) {
    auto box = newBox(x, y, w);
    if (items.empty()) return box;
    const size_t n = items.size();

    std::vector<int64_t> widths(n, 0);
    std::vector<double> weights(n, 0);
    int64_t fixed = 0;
    double total = 0;
    for (size_t i = 0; i < n; i++) {
        const css::Style& s = styles[i];
        if (s.WidthSet) {
            widths[i] = s.UsedBoxWidth(w);
            fixed += widths[i];
        } else {
            // An item without a usable grow factor weighs 1, so plain items share the row equally.
            // An explicit 0 is kept and leaves the item at the minimum width of 1.
            weights[i] = s.FlexGrowSet && s.FlexGrow >= 0 ? s.FlexGrow : 1;
            total += weights[i];
        }
    }
    const int64_t free = std::max<int64_t>(0, w - fixed);
    int64_t used = 0;
    for (size_t i = 0; i < n; i++) {
        if (!styles[i].WidthSet) {
            // The total is 0 when the items without a width all have a grow factor of 0; the
            // division would then have no meaning.
            if (total > 0) widths[i] = growShare(free, weights[i], total);
            widths[i] = std::max<int64_t>(widths[i], 1);
        }
        used += widths[i];
    }
    // The sum is taken after widths were raised to at least 1, so the difference can be negative,
    // and justifyOffsets then returns zeros.
    const justification j = justifyOffsets(st.JustifyContent, w - used, static_cast<int64_t>(n));

    std::vector<std::unique_ptr<Box>> placed(n);
    int64_t at = x + j.start;
    for (size_t k = 0; k < n; k++) {
        // k counts places from left to right and i is the index in source order. Storing by i
        // keeps the children in source order even when the row is reversed.
        const size_t i = reversed ? n - 1 - k : k;
        int64_t iw = widths[i];
        if (k + 1 == n && j.start == 0 && j.gap == 0) iw = x + w - at;
        iw = std::max<int64_t>(iw, 1);
        placed[i] = layoutRowItem(*items[i], at, y, iw, styles[i]);
        at += iw;
        if (k + 1 < n) at += j.gap;
    }
    // The tallest item must be known before any can be centred or moved to the bottom, hence the
    // separate loop. Other align values leave the items at the top.
    for (const auto& b : placed) box->H = std::max(box->H, b->H);
    for (auto& b : placed) {
        if (st.AlignItems == "center"sv) {
            translateBox(*b, 0, (box->H - b->H) / 2);
        } else if (st.AlignItems == "flex-end"sv) {
            translateBox(*b, 0, box->H - b->H);
        }
        box->Children.push_back(std::move(b));
    }
    return box;
}

// Children are added in the order they are placed, so a reversed column lists its last item first,
// unlike layoutFlexRow, which restores source order.
std::unique_ptr<Box> Builder::layoutFlexColumn(const std::vector<html::Node*>& items,
                                               const std::vector<css::Style>& styles, bool reversed,
                                               int64_t x, int64_t y, int64_t w) {
    auto box = newBox(x, y, w);
    const size_t n = items.size();
    int64_t at = y;
    for (size_t k = 0; k < n; k++) {
        const size_t i = reversed ? n - 1 - k : k;
        auto b = layoutRowItem(*items[i], x, at, w, styles[i]);
        at = b->Y + b->H;
        box->Children.push_back(std::move(b));
    }
    box->H = at - y;
    return box;
}

// Fills the tracks from left to right and starts a new row when they run out: 5 items on 2 tracks
// make rows of 2, 2 and 1. Without any parsed track the items become equal columns.
std::unique_ptr<Box> Builder::layoutGrid(const rowItems& items, int64_t x, int64_t y, int64_t w,
                                         const css::Style& st) {
    const css::LengthContext ctx = ctxAt(w);
    const auto tracks = css::ParseGridTracks(st.GridTemplateColumns, st.FontPx, ctx);
    if (tracks.empty()) return layoutRow(items, x, y, w, st);
    const css::Gap gap = css::ParseGap(st.GridGap, st.FontPx, ctx);
    const int64_t nTracks = static_cast<int64_t>(tracks.size());
    // Gaps lie only between tracks: 3 tracks with a gap of 10 in a width of 320 leave 300 to
    // share.
    const auto cols = css::GridColWidths(tracks, w - gap.Column * (nTracks - 1));

    auto grid = newBox(x, y, w);
    int64_t rowTop = y, bottom = y;
    for (size_t start = 0; start < items.size(); start += tracks.size()) {
        // The row gap is added only when another row follows, so the grid's height has none after
        // its last row, and an empty grid has height 0.
        if (start > 0) rowTop = bottom + gap.Row;
        int64_t at = x, rowH = 0;
        for (size_t j = 0; j < tracks.size() && start + j < items.size(); j++) {
            html::Node& item = *items.nodes[start + j];
            // The next column starts after this raised width, not after the track's own.
            const int64_t iw = std::max<int64_t>(1, cols[j]);
            const css::Style cs = cascadeItem(items, start + j, iw, st);
            auto b = layoutRowItem(item, at, rowTop, iw, cs);
            rowH = std::max(rowH, b->H);
            grid->Children.push_back(std::move(b));
            at += iw + gap.Column;
        }
        bottom = rowTop + rowH;
    }
    grid->H = bottom - y;
    return grid;
}

}  // namespace zelko::layout::internal
