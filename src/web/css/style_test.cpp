/*
 * Checks the CSS layer from single values up to whole pages: lengths, colours and font sizes, then
 * declaration blocks, the cascade, and box and grid arithmetic. Much of it is table driven: a case
 * pairs input with a want, and a failed check prints that input so the row can be found. Property
 * tests mostly go through `applied`, which feeds one block to a default style. Cascade tests use
 * `styleOf` or their own walk, going down from the root so that a parent's style is ready before
 * its children need it.
 */
#include "web/css/style.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "web/html/parse.h"

namespace zelko::css {
namespace {

// The bases differ from one another, so a unit resolved against the wrong one gives a wrong
// number: 10% is 50, 10vw is 80, 10vh is 60 and 10rem is 160.
const LengthContext kCtx{.PercentBase = 500, .ViewportW = 800, .ViewportH = 600, .RootFontPx = 16};

constexpr Color kRed{255, 0, 0, 255};
constexpr Color kBlue{0, 0, 255, 255};
constexpr Color kGreen{0, 128, 0, 255};
constexpr Color kBlack{0, 0, 0, 255};

TEST(Values, ParseLength) {
    struct Case {
        std::string text;
        int64_t fontPx;
        std::optional<int64_t> px;
    };
    // Fractions are cut toward zero, so 12.9px gives 12 and -4.9px gives -4. `em` follows the
    // row's font size (2em at 20 is 40), but `rem` ignores it, so 1rem at 30 is still 16. Units
    // are case-sensitive, hence no value for `10PX`. A finite number that is too large is clamped
    // to kMaxLengthPx, as with 1e300vw, whereas 1e999 overflows the double itself and is refused.
    const std::vector<Case> cases = {
        {"1.5rem", 16, 24},
        {"10vw", 16, 80},
        {"10vh", 16, 60},
        {"50%", 16, 250},
        {"12.9px", 16, 12},
        {"-4px", 16, -4},
        {"-4.9px", 16, -4},
        {"7", 16, 7},
        {"2em", 20, 40},
        {" 1e1 px ", 16, 10},
        {".5em", 20, 10},
        {"auto", 16, std::nullopt},
        {"1.5ex", 16, std::nullopt},
        {"10PX", 16, std::nullopt},
        {"", 16, std::nullopt},
        {"px", 16, std::nullopt},
        {"1e999px", 16, std::nullopt},
        {"calc(1px)", 16, std::nullopt},
        {"1e300vw", 16, kMaxLengthPx},
        {"-1e300", 16, -kMaxLengthPx},
        {"0x10", 16, std::nullopt},
        {"1e", 16, std::nullopt},
        {"1rem ", 30, 16},
        {"+7px", 16, 7},
        {"007", 16, 7},
        {"-0", 16, 0},
        {"999999999999999", 16, kMaxLengthPx},
        {"-9999999999999999999999px", 16, -kMaxLengthPx},
        {"+-1px", 16, std::nullopt},
        {"-", 16, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseLength(c.text, c.fontPx, kCtx), c.px) << c.text;
    }
}

TEST(Values, ParseColor) {
    struct Case {
        std::string text;
        std::optional<Color> color;
    };
    // Three hex digits are doubled, so #FFF means #ffffff; with six, a pair makes one channel, so
    // #12ab9C gives 18, 171 and 156. Four and eight digits are refused, and so is a name outside
    // the parser's own table, such as `darkred`.
    const std::vector<Case> cases = {
        {"#FFF", Color{255, 255, 255, 255}},
        {"#12ab9C", Color{18, 171, 156, 255}},
        {" Red ", kRed},
        {"transparent", Color{0, 0, 0, 0}},
        {"brown", Color{165, 42, 42, 255}},
        {"grey", Color{128, 128, 128, 255}},
        {"#1234", std::nullopt},
        {"#12345678", std::nullopt},
        {"#ggg", std::nullopt},
        {"#", std::nullopt},
        {"rgb(1,2,3)", std::nullopt},
        {"", std::nullopt},
        {"darkred", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseColor(c.text), c.color) << c.text;
    }
}

TEST(Values, FontSizeAndScale) {
    struct Case {
        std::string text;
        std::optional<int64_t> px;
        int64_t scale;
    };
    // Relative sizes come from the parent's 16 px, so 150% is 24 and has nothing to do with the
    // containing width. The result is cut to whole pixels before the minimum of 1 px is checked:
    // 0.4em is 6.4 and becomes 6, but 0.9px becomes 0 and is refused.
    const std::vector<Case> cases = {
        {"2em", 32, 4},
        {"150%", 24, 3},
        {"0.4em", 6, 1},
        {"0px", std::nullopt, 0},
        {"0.9px", std::nullopt, 0},
        {"small", std::nullopt, 0},
        {"1rem", 16, 2},
        {"44px", 44, 6},
    };
    for (const Case& c : cases) {
        const std::optional<FontSize> f = resolveFontSize(c.text, 16, kCtx);
        // A mismatch has to end the test here, because the block below reads `*c.px` on the
        // strength of `f` alone.
        ASSERT_EQ(f.has_value(), c.px.has_value()) << c.text;
        if (f) {
            EXPECT_EQ(f->Px, *c.px) << c.text;
            EXPECT_EQ(f->Scale, c.scale) << c.text;
        }
    }
    const std::vector<std::pair<int64_t, int64_t>> scales = {{12, 2}, {16, 2}, {8, 1},    {24, 3},
                                                             {32, 4}, {44, 6}, {1000, 6}, {-50, 1}};
    for (const auto& [px, scale] : scales) EXPECT_EQ(ScaleForPx(px), scale) << px;
}

// The style of the element with that id after the cascade of `css` over `page`.
Style styleOf(const std::string& page, const std::string& css, std::string_view id) {
    const html::NodePtr root = html::Parse(page);
    const ParentMap parents = BuildParents(*root);
    const std::vector<Rule> rules = SortedRules(ParseStylesheet(css));
    Style rootStyle;
    std::function<std::optional<Style>(const html::Node&, const Style&)> walk =
        [&](const html::Node& n, const Style& parent) -> std::optional<Style> {
        // A node's own style is computed before its children are visited, because it is the parent
        // style they inherit from.
        const Style s = Cascade(n, rules, parents, kCtx, parent);
        if (const auto it = n.Attrs.find("id"); it != n.Attrs.end() && it->second == id) return s;
        for (const html::NodePtr& child : n.Children) {
            if (std::optional<Style> found = walk(*child, s)) return found;
        }
        return std::nullopt;
    };
    std::optional<Style> found = walk(*root, rootStyle);
    // An unknown id is recorded as a failure, but the helper still has to return a Style;
    // ASSERT_TRUE would not compile in a function that returns a value.
    EXPECT_TRUE(found.has_value()) << id;
    return found.value_or(Style{});
}

// The style that one block gives a default element with a 16 px font.
Style applied(std::string_view block) {
    Style s;
    applyDecls(parseDecls(block), kCtx, s);
    return s;
}

TEST(Properties, Lengths) {
    using Get = std::function<int64_t(const Style&)>;
    const Get top = [](const Style& s) { return s.MarginTop; };
    const Get right = [](const Style& s) { return s.MarginRight; };
    const Get bottom = [](const Style& s) { return s.MarginBottom; };
    const Get left = [](const Style& s) { return s.MarginLeft; };
    // Packs both flags into one number, 10 for left and 1 for right, so `margin: 10px auto` gives
    // 11 and an auto right margin alone gives 1.
    const Get autos = [](const Style& s) {
        return int64_t{s.MarginLeftAuto} * 10 + int64_t{s.MarginRightAuto};
    };
    struct Case {
        std::string block;
        Get get;
        int64_t want;
    };
    // An auto margin has length 0 plus its flag, and a margin list with five values is dropped
    // whole. A plain line-height multiplies the font size: 1.5 * 16 is 24, and 1.01 * 16 is 16.16,
    // cut to 16. A border with a colour but no usable width gets 3 px, while `none` forces 0
    // whatever the width. Translations add up, so 10 + 3 across and 5 down is packed as 13 * 100 +
    // 5 = 1305. Getters that return -1 do so when the Set flag is off, which tells `width: auto`
    // from a real -5.
    const std::vector<Case> cases = {
        {"margin: 10px auto", top, 10},
        {"margin: 10px auto", left, 0},
        {"margin: 10px auto", autos, 11},
        {"margin: 1px 2px 3px", right, 2},
        {"margin: 1px 2px 3px", bottom, 3},
        {"margin: 1px 2px 3px", left, 2},
        {"margin: 1px 2px 3px 4px", left, 4},
        {"margin: 1px 2px 3px 4px 5px", top, 0},
        {"margin: 1px auto 3px 4px", autos, 1},
        {"margin: 10px; margin-left: auto", left, 0},
        {"margin: 10px; margin-left: auto", autos, 10},
        {"margin: 10px; margin-left: auto", right, 10},
        {"margin: 10px; margin-top: auto", top, 0},
        {"margin: 10px; margin-right: 2em", right, 32},
        {"padding: 1px 2px; padding-left: x", [](const Style& s) { return s.PaddingLeft; }, 0},
        {"padding: 1px 2px", [](const Style& s) { return s.PaddingRight; }, 2},
        {"padding: auto", autos, 0},
        {"font-size: 20px; margin-top: 1em", top, 20},
        {"width: 50%", [](const Style& s) { return s.WidthSet ? s.Width : -1; }, 250},
        {"width: auto", [](const Style& s) { return s.WidthSet ? s.Width : -1; }, -1},
        {"width: -5px", [](const Style& s) { return s.WidthSet ? s.Width : -1; }, -5},
        {"max-height: none", [](const Style& s) { return int64_t{s.MaxHeightSet}; }, 0},
        {"min-height: 3px", [](const Style& s) { return s.MinHeightSet ? s.MinHeight : -1; }, 3},
        {"line-height: 1.5", [](const Style& s) { return s.LineHeight; }, 24},
        {"line-height: 150%", [](const Style& s) { return s.LineHeight; }, 24},
        {"line-height: 20px", [](const Style& s) { return s.LineHeight; }, 20},
        {"line-height: 0", [](const Style& s) { return int64_t{s.LineHeightSet}; }, 0},
        {"line-height: normal", [](const Style& s) { return int64_t{s.LineHeightSet}; }, 0},
        {"line-height: 1.01", [](const Style& s) { return s.LineHeight; }, 16},
        {"border: 2px dashed blue", [](const Style& s) { return s.BorderLeftW + s.BorderTopW; }, 4},
        {"border-bottom: 1px solid red",
         [](const Style& s) { return s.BorderBottomW * 10 + s.BorderTopW; }, 10},
        {"border: 1px solid; border-style: none", [](const Style& s) { return s.BorderRightW; }, 0},
        {"border: red", [](const Style& s) { return s.BorderTopW; }, 3},
        {"border: solid", [](const Style& s) { return s.BorderTopW; }, 0},
        {"border: 5px none", [](const Style& s) { return s.BorderTopW; }, 0},
        {"border: -1px red 4px", [](const Style& s) { return s.BorderTopW; }, 4},
        {"border: red thick", [](const Style& s) { return s.BorderTopW; }, 3},
        {"border: 2px; border-top: none",
         [](const Style& s) { return s.BorderTopW * 10 + s.BorderLeftW; }, 2},
        {"border-top: 2px; border-top-width: 7px", [](const Style& s) { return s.BorderTopW; }, 7},
        {"border-width: 1px 2px; border: 3px", [](const Style& s) { return s.BorderTopW; }, 3},
        {"border: 3px; border-width: 1px 2px", [](const Style& s) { return s.BorderTopW; }, 3},
        {"border-radius: -2px", [](const Style& s) { return s.BorderRadius; }, 0},
        {"border: 1px solid red; border-radius: 4px; overflow: visible",
         [](const Style& s) { return s.BorderTopW + s.BorderRadius + s.BorderColor.A; }, 0},
        {"z-index: 5", [](const Style& s) { return s.ZIndex; }, 5},
        {"z-index: -5", [](const Style& s) { return s.ZIndex; }, -5},
        {"z-index: 2.5", [](const Style& s) { return s.ZIndex; }, 0},
        {"z-index: 5px", [](const Style& s) { return s.ZIndex; }, 0},
        {"left: auto", [](const Style& s) { return int64_t{s.LeftSet}; }, 0},
        {"bottom: 1vh", [](const Style& s) { return s.BottomSet ? s.Bottom : -1; }, 6},
        {"transform: translate(10px, 5px) translateX(3px)",
         [](const Style& s) { return s.TransformSet ? s.TransformX * 100 + s.TransformY : -1; },
         1305},
        {"transform: translate(10px, auto)", [](const Style& s) { return int64_t{s.TransformSet}; },
         0},
        {"transform: rotate(45deg)", [](const Style& s) { return int64_t{s.TransformSet}; }, 0},
        {"transform: , TranslateY(10%) scale(2)", [](const Style& s) { return s.TransformY; }, 50},
        {"transform: translate()", [](const Style& s) { return int64_t{s.TransformSet}; }, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.get(applied(c.block)), c.want) << c.block;
    }
}

TEST(Properties, PreparedBlockResolvesEachTime) {
    // One block applied to nodes of other font sizes and containing widths, as the cascade
    // applies one rule's block to every node it matches: its lengths are read once, but their
    // pixels come from each node's own font size and context.
    const Decls block = parseDecls(
        "margin: 1em 10%; padding-left: 2em; width: 50%; border-top-width: 1rem; "
        "border-radius: 1vw; color: #0000ff; background: red");
    // Built once, ahead of the loop, so the rows share one prepared block; fixing the pixels while
    // preparing would give them equal numbers.
    const PreparedDecls prepared(block);
    struct Case {
        int64_t fontPx, percentBase, rootPx;
        std::array<int64_t, 6> want;  // margin top and left, padding left, width, border, radius
    };
    // Row one: 1em is 10, 10% of 200 is 20, 2em is 20, 50% is 100, 1rem is 16 and 1vw is 8. Row
    // two doubles the font and the percent base, so the first four numbers double while the rem
    // and vw ones stay. Row three sets the root font to 30, which shows in the 1rem border.
    const std::vector<Case> cases = {
        {10, 200, 16, {10, 20, 20, 100, 16, 8}},
        {20, 400, 16, {20, 40, 40, 200, 16, 8}},
        {16, 500, 30, {16, 50, 32, 250, 30, 8}},
    };
    for (const Case& c : cases) {
        Style s;
        s.FontPx = c.fontPx;
        const LengthContext ctx{.PercentBase = c.percentBase,
                                .ViewportW = 800,
                                .ViewportH = 600,
                                .RootFontPx = c.rootPx};
        applyDecls(prepared, ctx, s);
        const std::array<int64_t, 6> got = {s.MarginTop, s.MarginLeft, s.PaddingLeft,
                                            s.Width,     s.BorderTopW, s.BorderRadius};
        EXPECT_EQ(got, c.want) << c.fontPx << " " << c.percentBase;
        EXPECT_EQ(s.Color, kBlue);
        EXPECT_EQ(s.Background, kRed);
    }
}

TEST(Properties, Keywords) {
    using Get = std::function<std::string(const Style&)>;
    struct Case {
        std::string block;
        Get get;
        std::string want;
    };
    const Get align = [](const Style& s) { return s.TextAlign; };
    const Get position = [](const Style& s) { return s.Position; };
    const Get bold = [](const Style& s) { return std::string(s.Bold ? "bold" : "normal"); };
    // An empty want means that no keyword was stored, as for the unsupported `sticky` or the
    // default `row`. Keywords match in either case and are kept in lower case; a track list keeps
    // its inner spacing, so `1FR  2fr` still has two spaces. Of the numeric weights tried, 700 is
    // bold and 600 is not. For `flex: 1 1 0` the first number becomes the grow factor:
    // std::to_string prints 1.000000, and the `+` shows that the Set flag is on.
    const std::vector<Case> cases = {
        {"text-align: END", align, "right"},
        {"text-align: start", align, ""},
        {"text-align: justify", align, "justify"},
        {"text-align: middle", align, ""},
        {"position: sticky", position, ""},
        {"position: Fixed", position, "fixed"},
        {"font-weight: 700", bold, "bold"},
        {"font-weight: 600", bold, "normal"},
        {"font-weight: BOLDER", bold, "bold"},
        {"display: Inline-Block ", [](const Style& s) { return s.Display; }, "inline-block"},
        {"flex-direction: row", [](const Style& s) { return s.FlexDirection; }, ""},
        {"flex-direction: column-reverse", [](const Style& s) { return s.FlexDirection; },
         "column-reverse"},
        {"justify-content: start", [](const Style& s) { return s.JustifyContent; }, ""},
        {"justify-content: space-evenly", [](const Style& s) { return s.JustifyContent; },
         "space-evenly"},
        {"align-items: baseline", [](const Style& s) { return s.AlignItems; }, ""},
        {"grid-template-columns: 1FR  2fr", [](const Style& s) { return s.GridTemplateColumns; },
         "1fr  2fr"},
        {"grid-gap: 4PX; gap: 2px", [](const Style& s) { return s.GridGap; }, "2px"},
        {"grid-gap: 4PX", [](const Style& s) { return s.GridGap; }, "4px"},
        {"flex: 1 1 0",
         [](const Style& s) { return std::to_string(s.FlexGrow) + (s.FlexGrowSet ? "+" : ""); },
         "1.000000+"},
        {"flex-grow: 3; flex: auto",
         [](const Style& s) { return std::to_string(s.FlexGrow) + (s.FlexGrowSet ? "+" : ""); },
         "3.000000+"},
        {"flex-grow: inf", [](const Style& s) { return std::string(s.FlexGrowSet ? "set" : ""); },
         ""},
        {"box-sizing: Border-Box",
         [](const Style& s) { return std::string(s.BorderBox ? "bb" : ""); }, "bb"},
        {"overflow: scroll",
         [](const Style& s) { return std::string(s.ClipOverflow ? "clip" : ""); }, "clip"},
        {"visibility: collapse",
         [](const Style& s) { return std::string(s.Hidden ? "hidden" : ""); }, "hidden"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.get(applied(c.block)), c.want) << c.block;
    }
}

TEST(Properties, Colors) {
    struct Case {
        std::string block;
        Color color;
        Color background;
        Color border;
    };
    const Color none{};
    // A value the colour parser refuses leaves the default in place, hence black text for
    // `rgb(1,2,3)`. Order does not settle every conflict: background-color outranks a later
    // background, even when its own value is unreadable, and the colour from border-bottom
    // outranks the one from a later `border`.
    const std::vector<Case> cases = {
        {"color: blue", kBlue, none, none},
        {"color: rgb(1,2,3)", kBlack, none, none},
        {"color: red !important", kBlack, none, none},
        {"background: url(a.png) #fff", kBlack, none, none},
        {"background: red", kBlack, kRed, none},
        {"background-color: #000; background: red", kBlack, kBlack, none},
        {"background-color: nope; background: red", kBlack, none, none},
        {"border: 2px dashed blue", kBlack, none, kBlue},
        {"border-bottom: 1px solid red; border: 1px blue", kBlack, none, kRed},
        {"border-left: green; border-color: #zzz", kBlack, none, kGreen},
    };
    for (const Case& c : cases) {
        const Style s = applied(c.block);
        EXPECT_EQ(s.Color, c.color) << c.block;
        EXPECT_EQ(s.Background, c.background) << c.block;
        EXPECT_EQ(s.BorderColor, c.border) << c.block;
    }
}

TEST(Cascade, OrderInheritanceAndVariables) {
    const std::string page =
        "<div id=\"outer\" style=\"color: red; line-height: 30px; border: 2px solid red; "
        "background: blue\">"
        "<p id=\"inner\">x</p></div>"
        "<h1 id=\"h\">t</h1><a id=\"link\" href=\"/\">l</a><p id=\"attr\" style=\"color: "
        "blue\">y</p>";
    struct Case {
        std::string css;
        std::string id;
        std::function<bool(const Style&)> check;
    };
    // Colour and line height pass down to `inner`; border and background do not. Rules inside the
    // @media block join the others in source order, so green replaces red on `inner`, while inline
    // blue still wins on `attr`. Variable names are case-sensitive: `var(--main)` finds no
    // `--Main`, so the value becomes empty and the inherited red stays. A variable set in a later
    // rule is not seen by an earlier block. Lengths also use the state at their own block: 2em is
    // 40 with the 20 px font, though a later rule makes the font 10.
    const std::vector<Case> cases = {
        {"", "inner",
         [](const Style& s) { return s.Color == kRed && s.LineHeight == 30 && s.LineHeightSet; }},
        {"", "inner", [](const Style& s) { return s.BorderTopW == 0 && s.Background.A == 0; }},
        {"", "h", [](const Style& s) { return s.Bold && s.FontPx == 32 && s.Scale == 4; }},
        {"h1 { font-weight: 600 }", "h", [](const Style& s) { return !s.Bold; }},
        {"* { color: red }", "link",
         [](const Style& s) {
             // The universal rule does not displace the link's built-in colour, whereas the `a`
             // selector of the next case does.
             return s.Color == Color{0x7a, 0xc8, 0xff, 255};
         }},
        {"a.x, a { color: red }", "link", [](const Style& s) { return s.Color == kRed; }},
        {"#attr { color: red }", "attr", [](const Style& s) { return s.Color == kBlue; }},
        {"p { color: red } @media (min-width: 1px) { p { color: green } }", "attr",
         [](const Style& s) { return s.Color == kBlue; }},
        {"p { color: red } @media (min-width: 1px) { p { color: green } }", "inner",
         [](const Style& s) { return s.Color == kGreen; }},
        {"p { --Main: blue; color: var(--Main) }", "inner",
         [](const Style& s) { return s.Color == kBlue; }},
        {"p { --Main: blue; color: var(--main) }", "inner",
         [](const Style& s) { return s.Color == kRed; }},
        {"div { --Main: green } p { color: var( --Main ) }", "inner",
         [](const Style& s) {
             return s.Color == kGreen && s.Vars && s.Vars->at("--Main") == "green";
         }},
        {"p { color: var(--x, var(--y, green)) }", "inner",
         [](const Style& s) { return s.Color == kGreen; }},
        {"p { color: var(--undefined) }", "inner", [](const Style& s) { return s.Color == kRed; }},
        {"p { --a: var(--b); --b: red; color: var(--a) } div { color: black }", "inner",
         [](const Style& s) { return s.Color == kRed; }},
        {"p { --a: var(--a); color: var(--a) }", "inner",
         [](const Style& s) { return s.Color == kRed; }},
        {"p { color: var(--c) } p { --c: blue }", "inner",
         [](const Style& s) { return s.Color == kRed; }},
        {"p { --w: 10px; margin: var(--w) var(--w) 1px }", "inner",
         [](const Style& s) {
             // References are replaced before the shorthand is split, giving `10px 10px 1px`: 10
             // on top, 10 at both sides, 1 below.
             return s.MarginTop == 10 && s.MarginLeft == 10 && s.MarginBottom == 1;
         }},
        {"p { font-size: 20px; width: 2em } p.x { } p { font-size: 10px }", "inner",
         [](const Style& s) { return s.Width == 40 && s.FontPx == 10; }},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.check(styleOf(page, c.css, c.id))) << c.css << " on " << c.id;
    }
}

TEST(Cascade, TwoSheetsKeepDocumentOrder) {
    const html::NodePtr root = html::Parse("<p id=\"p\">x</p>");
    // Both sheets have a plain `p` rule of equal weight, so the later one can win just by its
    // position. That depends on appending it second and on SortedRules keeping the order of
    // equals.
    std::vector<Rule> all = ParseStylesheet("p { color: red } div { color: green }");
    for (Rule& r : ParseStylesheet("p { color: blue }")) all.push_back(r);
    const std::vector<Rule> rules = SortedRules(all);
    const ParentMap parents = BuildParents(*root);
    const html::Node* p = findFirst(*root, "p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Cascade(*p, rules, parents, kCtx, Style{}).Color, kBlue);
    const html::Node* text = p->Children.at(0).get();
    Style parent;
    // Margin does not inherit and colour does, so setting both shows that the text node takes the
    // green but leaves the 5 behind.
    parent.MarginTop = 5;
    parent.Color = kGreen;
    const Style t = Cascade(*text, rules, parents, kCtx, parent);
    EXPECT_EQ(t.Color, kGreen);
    EXPECT_EQ(t.MarginTop, 0);
}

// The index only narrows which rules are tried: every node of a page gets the style that
// trying every rule gives, whatever its last compound selects by.
TEST(Cascade, IndexedRulesGiveTheSameStyles) {
    const html::NodePtr root = html::Parse(
        "<div id=a class='x y x'><p class=Y>one <span class='y z'>two</span></p>"
        "<ul><li>1<li class=x id=b>2<li>3</ul><p id=A>c</p><section><em>e</em></section>"
        "<div class=''><b class=' z ' style='display: grid'>f</b></div></div>");
    // The last compounds range over the universal selector, ids, classes, tags, pseudo-classes and
    // mixtures such as `li.x#b`, so a rule filed under the wrong key would go missing for some
    // node. `.q` and `#nope` match nothing on the page.
    const std::vector<Rule> rules = SortedRules(ParseStylesheet(R"(
        * { margin-top: 1px }
        #a { color: red } #A { color: green } .x { padding-left: 2px } .y.x { padding-right: 3px }
        .Y { font-weight: bold } p .z { margin-left: 4px } div > p { margin-right: 5px }
        li:nth-child(2) { color: blue } li:first-child { margin-bottom: 6px } li:last-child { padding-top: 7px }
        ul li.x#b { width: 10px } p + ul { height: 11px } p ~ section em { color: #123456 }
        :first-child { --v: 8px } b { margin-top: var(--v) } .z { padding-bottom: 9px }
        div b.z { color: #abc } *.y { text-align: center } .q { color: red } #nope { color: red }
        li { display: var(--shown, block) } li.x { --shown: None } ul { --shown: INLINE }
        em { display: none } section em { display: Flex }
    )"));
    const ParentMap parents = BuildParents(*root);
    const PreparedRules index(rules);
    std::vector<std::pair<const html::Node*, Style>> stack{{root.get(), Style{}}};
    int compared = 0;
    while (!stack.empty()) {
        // Copies the pair, since pop_back destroys the element and the pushes further down may
        // reallocate the vector.
        auto [node, parent] = stack.back();
        stack.pop_back();
        for (const html::NodePtr& child : node->Children) {
            // The plain rule list gives the reference result, and the indexed and matched-block
            // paths are measured against it. They start from the same parent style, so a
            // difference at one node is not carried into the comparison of its children.
            Style all = Cascade(*child, rules, parents, kCtx, parent);
            Style some = Cascade(*child, index, parents, kCtx, parent);
            // Separate cascades may build separate maps, so contents are compared and not
            // pointers; null counts as an empty map.
            const auto vars = [](const Style& s) {
                return s.Vars ? *s.Vars : std::map<std::string, std::string>{};
            };
            EXPECT_EQ(vars(all), vars(some)) << child->Tag;
            EXPECT_EQ(CascadeDisplay(*child, index, parents, parent), all.Display) << child->Tag;
            // Matched once, then used for both the display and the full style. The vector holds
            // raw pointers and owns no block, so the blocks' owner has to outlive both uses.
            std::vector<const PreparedDecls*> blocks;
            MatchingBlocks(*child, index, parents, blocks);
            EXPECT_EQ(DisplayMatched(*child, blocks, parent), all.Display) << child->Tag;
            Style matched = CascadeMatched(*child, blocks, kCtx, parent);
            EXPECT_EQ(vars(matched), vars(all)) << child->Tag;
            all.Vars = some.Vars = matched.Vars = nullptr;
            EXPECT_TRUE(all == some) << child->Tag << " " << child->Text;
            EXPECT_TRUE(matched == all) << child->Tag << " " << child->Text;
            compared++;
            stack.emplace_back(child.get(), some);
        }
    }
    // Without a minimum count, a page parsed into nothing would pass with no node compared.
    EXPECT_GE(compared, 20);
}

TEST(Cascade, VariableExpansionIsBounded) {
    // Each level doubles nine times over; unbounded, the value would be gigabytes.
    std::string css = "p { --v0: red;";
    // Level i holds nine references to level i - 1, so v10 unbounded would mean 9^10, about 3.5
    // billion, copies of `red`.
    for (int i = 1; i <= 10; ++i) {
        css += " --v" + std::to_string(i) + ":";
        for (int k = 0; k < 9; ++k) css += " var(--v" + std::to_string(i - 1) + ")";
        css += ";";
    }
    css += " color: var(--v10); --ok: var(--v1) }";
    const auto start = std::chrono::steady_clock::now();
    const Style s = styleOf("<p id=\"p\">x</p>", css, "p");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The cut-off expansion still holds references, so it is no colour and the default black
    // stays.
    EXPECT_EQ(s.Color, kBlack);
    EXPECT_LE(substituteVars("var(--v10)", s.Vars, 0).size(), kMaxVarExpansion);
    // Nesting and following siblings both add to the depth. The nine references in v1 are reached
    // at depths 1 to 9, and 8 is the last depth that expands, so eight become `red` and the ninth
    // stays as written.
    EXPECT_EQ(substituteVars("a var(--v1) b", s.Vars, 0),
              "a red red red red red red red red var(--v0) b");
    EXPECT_EQ(substituteVars("var(--v0", s.Vars, 0), "var(--v0");
    EXPECT_EQ(substituteVars("var(--v0)", s.Vars, 9), "var(--v0)");
}

TEST(Box, UsedSizesAndAutoMargins) {
    Style s;
    s.Width = 200;
    s.WidthSet = true;
    s.PaddingLeft = s.PaddingRight = 10;
    s.BorderLeftW = s.BorderRightW = 1;
    struct Case {
        std::string name;
        std::function<void(Style&)> change;
        int64_t autoWidth;
        int64_t want;
    };
    // Padding and borders add 22 px around the content. Limits apply to the content first: max 150
    // gives 172, and min 300, which beats max, gives 322. With border-box, 200 is already the
    // whole box. An automatic width is taken as a full box, so 500 stays 500, but a max of 100
    // still yields 100 + 22 = 122. Negative results end at 0.
    const std::vector<Case> cases = {
        {"content box", [](Style&) {}, 0, 222},
        {"border box", [](Style& t) { t.BorderBox = true; }, 0, 200},
        {"max", [](Style& t) { t.MaxWidth = 150, t.MaxWidthSet = true; }, 0, 172},
        {"min beats max",
         [](Style& t) {
             t.MaxWidth = 150, t.MaxWidthSet = true, t.MinWidth = 300, t.MinWidthSet = true;
         },
         0, 322},
        {"auto", [](Style& t) { t.WidthSet = false; }, 500, 500},
        {"negative auto", [](Style& t) { t.WidthSet = false; }, -20, 0},
        {"negative width", [](Style& t) { t.Width = -300, t.BorderBox = true; }, 0, 0},
        {"max on auto",
         [](Style& t) { t.WidthSet = false, t.MaxWidth = 100, t.MaxWidthSet = true; }, 500, 122},
    };
    for (const Case& c : cases) {
        Style t = s;
        c.change(t);
        EXPECT_EQ(t.UsedBoxWidth(c.autoWidth), c.want) << c.name;
    }
    Style h;
    h.PaddingTop = 3;
    h.BorderBottomW = 2;
    h.MinHeight = 10;
    h.MinHeightSet = true;
    // The minimum of 10 plus 3 of padding and 2 of border makes 15, more than the automatic height
    // of 4.
    EXPECT_EQ(h.UsedBoxHeight(4), 15);
    EXPECT_EQ(h.UsedBoxHeight(40), 40);

    struct Margins {
        bool left, right;
        int64_t free, want;
    };
    // Two auto margins halve the free space, rounding down, so 101 gives 50; a left one alone
    // takes it whole and a right one alone moves nothing. Negative space gives 0, so a box that is
    // too wide is not pulled left.
    const std::vector<Margins> margins = {
        {true, true, 101, 50}, {true, false, 101, 101}, {false, true, 101, 0},
        {true, true, -5, 0},   {true, true, 0, 0},
    };
    for (const Margins& m : margins) {
        Style t;
        t.MarginLeftAuto = m.left;
        t.MarginRightAuto = m.right;
        EXPECT_EQ(t.OffsetForAutoMargins(m.free), m.want) << m.left << m.right << m.free;
    }
}

TEST(Box, GridTracks) {
    struct Case {
        std::string text;
        int64_t available;
        std::vector<int64_t> widths;
    };
    // Fixed tracks are taken out first and fr tracks share the rest, with the rounding remainder
    // going to the last: 301 - 100 leaves 201, split into 100 and 101. The 10% is 50 from
    // PercentBase, not from the available 0. minmax(100px, auto) keeps its 100 even when 50 is
    // available, while minmax(100px, 1fr) grows to 300 - 50 = 250. One part that is not
    // understood, such as a lone `auto`, empties the whole list.
    const std::vector<Case> cases = {
        {"1fr 2fr", 300, {100, 200}},
        {"100px 1fr 1fr", 301, {100, 100, 101}},
        {"repeat(3, 1fr)", 100, {33, 33, 34}},
        {"repeat(2, 50px 1fr)", 200, {50, 50, 50, 50}},
        {"REPEAT( 2 , 10%)", 0, {50, 50}},
        {"repeat(0, 1fr)", 100, {}},
        {"repeat(1001, 1fr)", 100, {}},
        {"repeat(+2, 1fr)", 100, {}},
        {"repeat(auto-fill, 10px)", 100, {}},
        {"repeat(2, )", 100, {}},
        {"repeat(2 1fr)", 100, {}},
        {"200px auto", 300, {}},
        {"minmax(100px, auto)", 50, {100}},
        {"minmax(100px, 1fr) 50px", 300, {250, 50}},
        {"minmax(auto, auto)", 300, {}},
        {"calc(100% - 10px)", 300, {}},
        {"1fr)", 300, {}},
        {"(1fr", 300, {}},
        {"200px 200px", 300, {200, 200}},
        {"0fr 0fr", 300, {0, 0}},
        {"1.5fr 0.5fr", 100, {75, 25}},
        {"-1fr", 100, {}},
        {"none", 100, {}},
        {"1em\t2em\n3em", 0, {16, 32, 48}},
    };
    for (const Case& c : cases) {
        const std::vector<GridTrack> tracks = ParseGridTracks(c.text, 16, kCtx);
        EXPECT_EQ(GridColWidths(tracks, c.available), c.widths) << c.text;
    }
}

TEST(Box, GridTrackCountIsBounded) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ParseGridTracks("repeat(1000, repeat(1000, repeat(1000, 1px)))", 16, kCtx).empty());
    // 1000 * 10 tracks land exactly on the limit and are allowed; the next line shows that one
    // more is refused.
    EXPECT_EQ(ParseGridTracks("repeat(1000, repeat(10, 1px))", 16, kCtx).size(), kMaxGridTracks);
    EXPECT_TRUE(ParseGridTracks("repeat(1000, repeat(10, 1px)) 1px", 16, kCtx).empty());
    std::string deep = "1px";
    // A thousand nested repeats still describe one track, so here it is the nesting that has to be
    // limited, not the track count.
    for (int i = 0; i < 1000; ++i) deep = "repeat(1, " + deep + ")";
    EXPECT_TRUE(ParseGridTracks(deep, 16, kCtx).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Box, Gap) {
    struct Case {
        std::string text;
        int64_t row, column;
    };
    // One value serves both directions; two are row, then column. A bad part, a negative value or
    // a third value zeroes both. Units may be upper case here, unlike in ParseLength: 1EM is 16,
    // and 10% of 500 is 50.
    const std::vector<Case> cases = {
        {"10px", 10, 10}, {"10px 20px", 10, 20}, {"-5px", 0, 0},      {"10px 20px 30px", 0, 0},
        {"", 0, 0},       {"10px x", 0, 0},      {"1EM 10%", 16, 50}, {"normal", 0, 0},
    };
    for (const Case& c : cases) {
        const Gap g = ParseGap(c.text, 16, kCtx);
        EXPECT_EQ(g.Row, c.row) << c.text;
        EXPECT_EQ(g.Column, c.column) << c.text;
    }
}

}  // namespace
}  // namespace zelko::css
