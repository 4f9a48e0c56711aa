// The style-sheet reader and the cascade over hostile sheets: no crash, every rule a well-formed
// selector numbered in source order, and styles, tracks and gaps within their bounds for every
// node of a small page.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "web/css/sheet.h"
#include "web/css/style.h"
#include "web/html/node.h"
#include "web/html/parse.h"

using namespace zelko;

namespace {

// Parsed once and shared by every run, so the walk has to leave the nodes unchanged.
const html::NodePtr& page() {
    static const html::NodePtr root = html::Parse(
        "<div id=\"a\" class=\"x Y\"><ul><li>1</li> t <li class=\"x\">2</li><li>3</li></ul>"
        "<p style=\"color: var(--c, red); --c: blue\"><span id=\"s\">s</span></p></div>"
        "<section><h1>h</h1><a href=\"/\">l</a><b>b</b></section>");
    return root;
}

// Styles a node before its children, since each child's cascade takes the style computed here as
// its parent. The recursion is only as deep as the fixed page, whatever the sheet holds.
void walk(const html::Node& node, const std::vector<css::Rule>& rules,
          const css::ParentMap& parents, const css::Style& parent) {
    const css::LengthContext ctx{
        .PercentBase = 640, .ViewportW = 800, .ViewportH = 600, .RootFontPx = 16};
    const css::Style s = css::Cascade(node, rules, parents, ctx, parent);
    if (s.FontPx < 1 || s.Scale < 1 || s.Scale > 6) __builtin_trap();
    const std::vector<css::GridTrack> tracks =
        css::ParseGridTracks(s.GridTemplateColumns, s.FontPx, ctx);
    if (tracks.size() > css::kMaxGridTracks) __builtin_trap();
    const std::vector<int64_t> widths = css::GridColWidths(tracks, s.UsedBoxWidth(ctx.PercentBase));
    // One width per track is what makes the indexing in the loop below valid.
    if (widths.size() != tracks.size()) __builtin_trap();
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (widths[i] < 0) __builtin_trap();
    }
    const css::Gap gap = css::ParseGap(s.GridGap, s.FontPx, ctx);
    if (gap.Row < 0 || gap.Column < 0) __builtin_trap();
    // A negative base must still give sizes of zero or more.
    if (s.UsedBoxWidth(-1) < 0 || s.UsedBoxHeight(-1) < 0) __builtin_trap();
    (void)s.OffsetForAutoMargins(100);
    for (const html::NodePtr& child : node.Children) walk(*child, rules, parents, s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<css::Rule> parsed = css::ParseStylesheet(text);
    for (size_t i = 0; i < parsed.size(); ++i) {
        const css::Rule& r = parsed[i];
        // The order is the rule's index in the parsed list, which makes it unique there and fit to
        // break ties after sorting.
        if (r.order != static_cast<int64_t>(i)) __builtin_trap();
        if (r.sel.parts.empty() || r.sel.parts.size() > css::kMaxCompounds) __builtin_trap();
        // Combinators sit between compounds, so three parts go with exactly two combs, and a lone
        // part with none.
        if (r.sel.combs.size() + 1 != r.sel.parts.size()) __builtin_trap();
        if (!r.decls) __builtin_trap();
        (void)r.AppliesAt(600);
    }
    const std::vector<css::Rule> rules = css::SortedRules(parsed);
    // Sorting may neither drop nor merge rules from the sheet, and an empty sheet still yields
    // eleven. The number has to follow any change in how many rules SortedRules adds.
    if (rules.size() != parsed.size() + 11) __builtin_trap();
    for (size_t i = 1; i < rules.size(); ++i) {
        const int64_t a = rules[i - 1].sel.specificity();
        const int64_t b = rules[i].sel.specificity();
        // Specificity must not fall, and between equals the order must strictly rise. As
        // (specificity, order), the pairs (1,4), (1,7), (10,2) pass, while (1,4) twice traps. This
        // also holds between added rules and those of the sheet.
        if (a > b || (a == b && rules[i - 1].order >= rules[i].order)) __builtin_trap();
    }
    const css::ParentMap parents = css::BuildParents(*page());
    // The root has no parent element, so a default style stands in for the inherited one.
    walk(*page(), rules, parents, css::Style{});
    return 0;
}
