// The property table: how one declaration block changes a style.

#include <algorithm>
#include <array>
#include <utility>

#include "base/strconv.h"
#include "base/strings.h"
#include "web/css/internal/number.h"
#include "web/css/style.h"

namespace zelko::css {

using base::strconv::TrimSpace;
using base::strings::EqualFoldASCII;
using base::strings::ToLowerASCII;

namespace {

// The comparison is exact, so callers lower-case the text first: parseBorderShorthand does it
// itself, applyPrepared passes the keyword made when the block was prepared.
bool isOneOf(std::string_view v, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
        if (v == w) return true;
    }
    return false;
}

}  // namespace

// Trims and ignores case, so " Auto " counts; an empty text does not.
bool isAuto(std::string_view text) {
    return EqualFoldASCII(TrimSpace(text), "auto");
}

// Splits a margin or padding value into parts without resolving them, because the font size is
// known only when the block meets a node. Both no words and more than four give nullopt, which
// resolveBox turns into zeros.
std::optional<BoxValue> parseBoxValue(std::string_view value) {
    // Up to four words, counted on past them only to turn the value away.
    std::array<std::string_view, 4> parts;
    size_t count = 0;
    // Counting goes one past the array and then stops: for "1px 2px 3px 4px 5px 6px" the fifth
    // word makes count 5, the lambda answers true and the sixth is not looked at. The bound test
    // before the store keeps that fifth word out of parts.
    internal::anyWord(TrimSpace(value), [&](std::string_view w) {
        if (count < parts.size()) parts[count] = w;
        return ++count > parts.size();
    });
    if (count == 0 || count > parts.size()) return std::nullopt;
    BoxValue b;
    b.count = count;
    for (size_t i = 0; i < count; ++i) {
        // A part that is not a length leaves its entry empty rather than failing the whole value,
        // so "0 auto" keeps its 0 and records the auto beside it.
        b.lengths[i] = parseLengthValue(parts[i]);
        b.autos[i] = isAuto(parts[i]);
    }
    return b;
}

// Second half of the box reading: spreads one to four parts over the sides and resolves them with
// the font size of the node at hand. A missing box gives an empty BoxSides, so a value that could
// not be read still sets its sides to zero.
BoxSides resolveBox(const std::optional<BoxValue>& box, int64_t fontPx, const LengthContext& ctx) {
    if (!box) return {};
    // Indexes of the parts for top, right, bottom and left.
    static constexpr std::array<std::array<size_t, 4>, 4> kSides = {{
        {0, 0, 0, 0},
        {0, 1, 0, 1},
        {0, 1, 2, 1},
        {0, 1, 2, 3},
    }};
    // The row is chosen by the number of parts: "1px 2px 3px" has count 3, so row {0, 1, 2, 1}
    // gives top 1, right 2, bottom 3 and left 2 again. Count must be 1 to 4, which parseBoxValue
    // ensures; a count of 0 would wrap the unsigned index.
    const std::array<size_t, 4>& at = kSides[box->count - 1];
    auto len = [&](size_t i) {
        // Both auto and unreadable parts come out as 0; auto is told apart by the flags below.
        const std::optional<LengthValue>& v = box->lengths[i];
        return v ? resolveLength(*v, fontPx, ctx) : 0;
    };
    // Auto is reported for left and right, while an auto at top or bottom is just 0.
    return BoxSides{
        .Top = len(at[0]),
        .Right = len(at[1]),
        .Bottom = len(at[2]),
        .Left = len(at[3]),
        .LeftAuto = box->autos[at[3]],
        .RightAuto = box->autos[at[1]],
    };
}

// Does both steps at once for a caller holding plain text; applyPrepared uses the parsed box of
// the prepared block instead.
BoxSides parseBoxShorthand(std::string_view value, int64_t fontPx, const LengthContext& ctx) {
    return resolveBox(parseBoxValue(value), fontPx, ctx);
}

// Sorts the words by what they can be read as, not by position, so "red 1px solid" and "1px solid
// red" give the same width and colour. Words that fit nothing are ignored.
BorderShorthand parseBorderShorthand(std::string_view value, int64_t fontPx,
                                     const LengthContext& ctx) {
    bool none = false;
    std::optional<int64_t> width;
    std::optional<Color> color;
    for (std::string_view part : internal::splitWhite(TrimSpace(value))) {
        // The lower-case copy serves the keyword tests; the length and colour parsers get the word
        // as written.
        const std::string low = ToLowerASCII(part);
        if (low == "none" || low == "hidden") {
            none = true;
            continue;
        }
        if (isOneOf(low,
                    {"solid", "dashed", "dotted", "double", "groove", "ridge", "inset", "outset"}))
            continue;
        // The first non-negative length becomes the width. A word that fails here, or one met once
        // the width is known, falls through to the colour test.
        if (!width) {
            const std::optional<int64_t> w = ParseLength(part, fontPx, ctx);
            if (w && *w >= 0) {
                width = w;
                continue;
            }
        }
        // The first readable colour is kept; a word that does not parse leaves color empty, so a
        // later one can still fill it.
        if (!color) color = ParseColor(part);
    }
    BorderShorthand b{.Width = 0, .Color = color};
    // none or hidden beats a width wherever it stands: "2px none red" gives width 0, yet the
    // colour is still handed back.
    if (none) {
        b.Width = 0;
    } else if (!width && color) {
        // A colour without a width stands for a border of 3: "solid red" gives 3, while "0 solid
        // red" has a width and stays 0.
        b.Width = 3;
    } else {
        b.Width = width.value_or(0);
    }
    return b;
}

// Cuts a transform value into names and raw argument texts in source order, without judging
// whether the functions are known. For "translate(1px, 2px) Scale(2)" it gives "translate" with
// "1px, 2px" and "scale" with "2".
std::vector<TransformFunc> transformFuncs(std::string_view value) {
    std::vector<TransformFunc> funcs;
    size_t pos = 0;
    while (true) {
        const size_t open = value.find('(', pos);
        if (open == std::string_view::npos) break;
        const size_t close = value.find(')', open + 1);
        // An unclosed function ends the scan, and the functions already collected are still
        // returned.
        if (close == std::string_view::npos) break;
        std::string_view name = value.substr(pos, open - pos);
        // The text since the last closing bracket holds the separators as well as the name, so
        // white space and commas are stripped from both ends.
        const size_t first = name.find_first_not_of(" \t\r\n,");
        name = first == std::string_view::npos ? std::string_view() : name.substr(first);
        // For an empty name find_last_not_of answers npos, and npos + 1 wraps to 0, so the result
        // is an empty name rather than an out-of-range cut.
        name = name.substr(0, name.find_last_not_of(" \t\r\n,") + 1);
        funcs.push_back(
            {ToLowerASCII(name), std::string(value.substr(open + 1, close - open - 1))});
        pos = close + 1;
    }
    return funcs;
}

// Splits at commas and trims the pieces. Empty pieces are kept, so "1px," gives two arguments, the
// second empty, and the caller's count test sees them both.
std::vector<std::string> splitTransformArgs(std::string_view args) {
    std::vector<std::string> out;
    // Without this test blank arguments would come back as one empty piece instead of none.
    if (TrimSpace(args).empty()) return out;
    size_t start = 0;
    // The loop runs one step past the end so that the last piece, which has no comma after it, is
    // stored too.
    for (size_t i = 0; i <= args.size(); ++i) {
        if (i != args.size() && args[i] != ',') continue;
        out.emplace_back(TrimSpace(args.substr(start, i - start)));
        start = i + 1;
    }
    return out;
}

// Adds up the translations of a transform list and passes over its other functions.
// "translate(10px, 5px) translateX(-4px)" gives X 10 - 4 = 6 and Y 5. nullopt means that nothing
// usable was found, which differs from a translation that adds up to zero.
std::optional<Translation> parseTranslate(std::string_view value, int64_t fontPx,
                                          const LengthContext& ctx) {
    value = TrimSpace(value);
    if (value.empty() || EqualFoldASCII(value, "none")) return std::nullopt;
    Translation t;
    bool found = false;
    for (const TransformFunc& f : transformFuncs(value)) {
        const std::vector<std::string> args = splitTransformArgs(f.Args);
        if (f.Name == "translate" && (args.size() == 1 || args.size() == 2)) {
            const std::optional<int64_t> x = ParseLength(args[0], fontPx, ctx);
            // An unreadable argument drops this one function; the sum so far and the functions
            // after it still count. Both arguments are read before t changes, so a bad second one
            // leaves no half-applied shift.
            if (!x) continue;
            int64_t y = 0;
            if (args.size() == 2) {
                const std::optional<int64_t> yy = ParseLength(args[1], fontPx, ctx);
                if (!yy) continue;
                y = *yy;
            }
            // The sum is made in double and clamped by truncPx, so a long list of large shifts
            // cannot overflow int64_t.
            t.X = internal::truncPx(static_cast<double>(t.X) + static_cast<double>(*x));
            t.Y = internal::truncPx(static_cast<double>(t.Y) + static_cast<double>(y));
            found = true;
        } else if ((f.Name == "translatex" || f.Name == "translatey") && args.size() == 1) {
            const std::optional<int64_t> d = ParseLength(args[0], fontPx, ctx);
            if (!d) continue;
            // Names were lower-cased by transformFuncs, hence "translatex" here for translateX.
            int64_t& axis = f.Name == "translatex" ? t.X : t.Y;
            axis = internal::truncPx(static_cast<double>(axis) + static_cast<double>(*d));
            found = true;
        }
    }
    if (!found) return std::nullopt;
    return t;
}

namespace {

// Every property name the table reads, in no particular order: a prepared block keeps one
// value slot for each.
constexpr std::array<std::string_view, 55> kTableNames = {
    "color",
    "background-color",
    "background",
    "font-weight",
    "display",
    "font-size",
    "margin",
    "margin-top",
    "margin-right",
    "margin-bottom",
    "margin-left",
    "padding",
    "padding-top",
    "padding-right",
    "padding-bottom",
    "padding-left",
    "width",
    "height",
    "min-width",
    "min-height",
    "max-width",
    "max-height",
    "box-sizing",
    "text-align",
    "line-height",
    "border",
    "border-top",
    "border-top-width",
    "border-right",
    "border-right-width",
    "border-bottom",
    "border-bottom-width",
    "border-left",
    "border-left-width",
    "border-width",
    "border-color",
    "border-style",
    "border-radius",
    "overflow",
    "visibility",
    "position",
    "top",
    "right",
    "bottom",
    "left",
    "z-index",
    "flex-direction",
    "justify-content",
    "align-items",
    "flex-grow",
    "flex",
    "grid-template-columns",
    "gap",
    "grid-gap",
    "transform",
};

// Slot numbers index the block's arrays and are also bit positions in a 64-bit mask, so the table
// may not outgrow 64 names. slotOf answers kTableNames.size() for an unknown name and callers
// compare that with kSlots, so the two must be equal.
static_assert(kTableNames.size() == PreparedDecls::kSlots && PreparedDecls::kSlots <= 64);

// The slot of a property the table reads; a name missing from kTableNames does not compile.
consteval size_t slot(std::string_view name) {
    // The function runs at compile time, where reaching the throw is a compile error; a misspelt
    // property name therefore cannot become a wrong slot.
    for (size_t i = 0; i < kTableNames.size(); ++i) {
        if (kTableNames[i] == name) return i;
    }
    throw "not a property of the table";
}

// The bits of slots in PreparedDecls::present.
consteval uint64_t slots(std::initializer_list<std::string_view> names) {
    uint64_t bits = 0;
    // The shifted 1 has to be 64 bits wide, since slots go beyond 31. Example: color is slot 0 and
    // background slot 2, so the two together give 1 | 4 = 5.
    for (std::string_view name : names) bits |= uint64_t{1} << slot(name);
    return bits;
}

// The slot of a declaration's name; kTableNames.size() for a name the table does not read.
size_t slotOf(std::string_view name) {
    // By length first: most names of a block are turned away without comparing bytes.
    static const auto byLength = [] {
        // One list of slots per name length, filled on the first call and only read afterwards. A
        // new table name must be shorter than 32 characters, or the fill would index past the
        // array.
        std::array<std::vector<uint8_t>, 32> table;
        for (size_t i = 0; i < kTableNames.size(); ++i)
            table[kTableNames[i].size()].push_back(static_cast<uint8_t>(i));
        return table;
    }();
    // This bound must come before the lookup: a stylesheet can hold names of any length, custom
    // properties above all.
    if (name.size() >= byLength.size()) return kTableNames.size();
    for (const uint8_t i : byLength[name.size()]) {
        // The comparison is exact, so a name has to arrive in lower case to be found.
        if (kTableNames[i] == name) return i;
    }
    return kTableNames.size();
}

// The table itself, on a block whose var() references are already substituted.
void applyPrepared(const PreparedDecls& block, const LengthContext& ctx, Style& s);

}  // namespace

const PreparedDecls::slotValue PreparedDecls::kNone;

// Reads the values once in every form the table may ask for, so a rule matching many nodes is not
// parsed for each. The object keeps pointers to decls and to its value texts: the declarations
// must outlive it and stay unchanged.
PreparedDecls::PreparedDecls(const Decls& decls) : decls_(&decls) {
    for (const auto& [name, value] : decls) {
        // Both flags are set before the slot test because custom properties have no slot, yet they
        // decide whether applyDecls merges and substitutes.
        if (name.starts_with("--")) hasCustom_ = true;
        if (value.find("var(") != std::string::npos) hasVar_ = true;
        const size_t i = slotOf(name);
        if (i == kSlots) continue;
        present_ |= uint64_t{1} << i;
        // index_ leads from a slot to a place in values_, so values_ grows with the block and not
        // with the table. Should a name come twice, the later entry takes over the slot.
        index_[i] = static_cast<uint8_t>(values_.size());
        slotValue& v = values_.emplace_back();
        v.text = &value;
        v.color = ParseColor(value);
        v.length = parseLengthValue(value);
        const std::string_view trimmed = TrimSpace(value);
        v.number = internal::parseNumber(trimmed);
        // "150%" is no plain number, so it is read again without its sign and percent becomes 150;
        // the inner trim lets "150 %" through as well.
        if (!trimmed.empty() && trimmed.back() == '%')
            v.percent = internal::parseNumber(TrimSpace(trimmed.substr(0, trimmed.size() - 1)));
        v.keyword = ToLowerASCII(trimmed);
        // Only these two properties take the box form, so other slots keep box empty.
        if (i == slot("margin") || i == slot("padding")) v.box = parseBoxValue(value);
    }
}

// Lookup by name for callers without a slot number, such as the display-only cascade. An unknown
// name gives null, which callers treat as a property that is not set.
const std::string* PreparedDecls::value(std::string_view name) const {
    const size_t i = slotOf(name);
    return i < kSlots ? at(i) : nullptr;
}

// Custom properties are merged first, so a var() can refer to one declared in the same block,
// wherever it stands there. The merged set stays in s.Vars for the blocks applied after this one.
void applyDecls(const PreparedDecls& block, const LengthContext& ctx, Style& s) {
    if (block.hasCustom()) s.Vars = mergeVars(block.decls(), s.Vars);
    // The block as it stands unless a value refers to a custom property.
    if (block.hasVar()) {
        // Substitution depends on the node's variables, so such a block is prepared anew at each
        // use. resolved must be a named local: the temporary PreparedDecls points into it during
        // the call.
        const Decls resolved = resolveDeclVars(block.decls(), s.Vars);
        applyPrepared(PreparedDecls(resolved), ctx, s);
        return;
    }
    applyPrepared(block, ctx, s);
}

// For a block used once, such as a style attribute: the prepared form lives just until the call
// ends.
void applyDecls(const Decls& block, const LengthContext& ctx, Style& s) {
    applyDecls(PreparedDecls(block), ctx, s);
}

namespace {

// Rows run in this fixed order, whatever the order inside the block. A row whose value cannot be
// used mostly leaves what the parent or an earlier block gave; margins and paddings fall back to 0
// instead.
void applyPrepared(const PreparedDecls& block, const LengthContext& ctx, Style& s) {
    // Most blocks set a property or two: whole groups of rows are passed over by their bits.
    const uint64_t present = block.present();
    auto get = [&](size_t at) { return block.at(at); };
    auto keyword = [&](size_t at) -> const std::string& { return block.keywordAt(at); };
    // The slot's value as a length, as ParseLength reads its text.
    auto lengthOf = [&](size_t at) -> std::optional<int64_t> {
        // Font-relative lengths depend on s.FontPx at the moment of the call, so the rows that use
        // this helper have to stay below font-size.
        const std::optional<LengthValue>& v = block.lengthAt(at);
        if (!v) return std::nullopt;
        return resolveLength(*v, s.FontPx, ctx);
    };
    // The flag tells a length of 0 from no length at all. A value that is not a length changes
    // neither field nor flag.
    auto setLength = [&](size_t name, int64_t& field, bool& set) {
        if (get(name) != nullptr) {
            if (const std::optional<int64_t> n = lengthOf(name)) {
                field = *n;
                set = true;
            }
        }
    };

    if (const std::optional<Color>& c = block.colorAt(slot("color"))) s.Color = *c;
    // background is consulted only when the block has no background-color, so the longhand wins in
    // either order.
    if (get(slot("background-color")) != nullptr) {
        if (const std::optional<Color>& c = block.colorAt(slot("background-color")))
            s.Background = *c;
    } else if (const std::optional<Color>& c = block.colorAt(slot("background"))) {
        s.Background = *c;
    }
    if (get(slot("font-weight")) != nullptr) {
        // Assigned both ways: "normal" must be able to switch off a Bold taken from the parent.
        s.Bold = isOneOf(keyword(slot("font-weight")), {"bold", "bolder", "700", "800", "900"});
    }
    if (get(slot("display")) != nullptr) s.Display = keyword(slot("display"));
    // Must stay ahead of the rows for margins, sizes, line height, borders and transform, which
    // resolve against the new s.FontPx.
    if (const std::string* v = get(slot("font-size"))) {
        if (const std::optional<FontSize> f = resolveFontSize(*v, s.FontPx, ctx)) {
            s.FontPx = f->Px;
            s.Scale = f->Scale;
        }
    }
    // Rows 7 to 13: each shorthand assigns all four sides, then its longhands follow.
    if ((present &
         slots({"margin", "margin-top", "margin-right", "margin-bottom", "margin-left", "padding",
                "padding-top", "padding-right", "padding-bottom", "padding-left"})) != 0) {
        // Empty means that the block lacks the shorthand, so the caller leaves the auto flags
        // alone. An unreadable value does give a result, with all four sides 0.
        auto box = [&](size_t name,
                       const std::array<int64_t*, 4>& sides) -> std::optional<BoxSides> {
            std::optional<BoxSides> b;
            if (get(name) != nullptr) {
                b = resolveBox(block.boxAt(name), s.FontPx, ctx);
                *sides[0] = b->Top;
                *sides[1] = b->Right;
                *sides[2] = b->Bottom;
                *sides[3] = b->Left;
            }
            return b;
        };
        if (const std::optional<BoxSides> b = box(
                slot("margin"), {&s.MarginTop, &s.MarginRight, &s.MarginBottom, &s.MarginLeft})) {
            s.MarginLeftAuto = b->LeftAuto;
            s.MarginRightAuto = b->RightAuto;
        }
        if (get(slot("margin-top")) != nullptr)
            s.MarginTop = lengthOf(slot("margin-top")).value_or(0);
        if (get(slot("margin-right")) != nullptr) {
            // auto is not a length, so it stores 0 and raises the flag; a plain length lowers it
            // again. With "margin: 0 auto" and "margin-right: 8px" the right side becomes 8 and
            // not auto, while the left stays auto.
            s.MarginRight = lengthOf(slot("margin-right")).value_or(0);
            s.MarginRightAuto = keyword(slot("margin-right")) == "auto";
        }
        if (get(slot("margin-bottom")) != nullptr)
            s.MarginBottom = lengthOf(slot("margin-bottom")).value_or(0);
        if (get(slot("margin-left")) != nullptr) {
            s.MarginLeft = lengthOf(slot("margin-left")).value_or(0);
            s.MarginLeftAuto = keyword(slot("margin-left")) == "auto";
        }
        (void)box(slot("padding"),
                  {&s.PaddingTop, &s.PaddingRight, &s.PaddingBottom, &s.PaddingLeft});
        const std::array<std::pair<size_t, int64_t*>, 4> paddings = {{
            {slot("padding-top"), &s.PaddingTop},
            {slot("padding-right"), &s.PaddingRight},
            {slot("padding-bottom"), &s.PaddingBottom},
            {slot("padding-left"), &s.PaddingLeft},
        }};
        for (const auto& [name, field] : paddings) {
            if (get(name) != nullptr) *field = lengthOf(name).value_or(0);
        }
    }
    if ((present & slots({"width", "height", "min-width", "min-height", "max-width", "max-height",
                          "box-sizing"})) != 0) {
        // Each call passes a field with its own flag; the pair must match, as the compiler cannot
        // notice a mix-up.
        setLength(slot("width"), s.Width, s.WidthSet);
        setLength(slot("height"), s.Height, s.HeightSet);
        setLength(slot("min-width"), s.MinWidth, s.MinWidthSet);
        setLength(slot("min-height"), s.MinHeight, s.MinHeightSet);
        setLength(slot("max-width"), s.MaxWidth, s.MaxWidthSet);
        setLength(slot("max-height"), s.MaxHeight, s.MaxHeightSet);
        if (const std::string* v = get(slot("box-sizing")))
            s.BorderBox = EqualFoldASCII(TrimSpace(*v), "border-box");
    }
    if (get(slot("text-align")) != nullptr) {
        const std::string& k = keyword(slot("text-align"));
        if (k == "left" || k == "start") {
            // Left is stored as the empty string. It has to be written, not skipped, because the
            // field may hold a "center" from the parent.
            s.TextAlign = "";
        } else if (k == "right" || k == "end") {
            s.TextAlign = "right";
        } else if (k == "center" || k == "justify") {
            s.TextAlign = k;
        }
    }
    if (get(slot("line-height")) != nullptr) {
        const std::optional<double>& number = block.numberAt(slot("line-height"));
        const std::optional<double>& percent = block.percentAt(slot("line-height"));
        // A bare number is a multiple of the font size, so it is tried before the reading as a
        // length. Zero and negative values are ignored in all three forms.
        if (number) {
            if (*number > 0) {
                // Adding 0.5 before truncating rounds to the nearest pixel: 1.25 at 14 px is 17.5,
                // plus 0.5 is 18. The percentage below is truncated, so 125% gives 17.
                s.LineHeight = internal::truncPx(*number * static_cast<double>(s.FontPx) + 0.5);
                s.LineHeightSet = true;
            }
        } else if (percent) {
            if (*percent > 0) {
                s.LineHeight = internal::truncPx(*percent * static_cast<double>(s.FontPx) / 100);
                s.LineHeightSet = true;
            }
        } else if (const std::optional<int64_t> n = lengthOf(slot("line-height")); n && *n > 0) {
            s.LineHeight = *n;
            s.LineHeightSet = true;
        }
    }
    if ((present &
         slots({"border", "border-top", "border-top-width", "border-right", "border-right-width",
                "border-bottom", "border-bottom-width", "border-left", "border-left-width",
                "border-width", "border-color", "border-style", "border-radius"})) != 0) {
        if (const std::string* v = get(slot("border"))) {
            const BorderShorthand b = parseBorderShorthand(*v, s.FontPx, ctx);
            s.BorderTopW = s.BorderRightW = s.BorderBottomW = s.BorderLeftW = b.Width;
            // The style holds one border colour for all sides; a shorthand without a colour keeps
            // the present one.
            if (b.Color) s.BorderColor = *b.Color;
        }
        struct borderSide {
            size_t name, width;
            int64_t* field;
        };
        const std::array<borderSide, 4> sides = {{
            {slot("border-top"), slot("border-top-width"), &s.BorderTopW},
            {slot("border-right"), slot("border-right-width"), &s.BorderRightW},
            {slot("border-bottom"), slot("border-bottom-width"), &s.BorderBottomW},
            {slot("border-left"), slot("border-left-width"), &s.BorderLeftW},
        }};
        // Within a side the width longhand follows the shorthand and so overrides it. The colour
        // is shared, so if several sides name one, the last in this order, left, wins.
        for (const auto& [name, width, field] : sides) {
            if (const std::string* v = get(name)) {
                const BorderShorthand b = parseBorderShorthand(*v, s.FontPx, ctx);
                *field = b.Width;
                if (b.Color) s.BorderColor = *b.Color;
            }
            if (get(width) != nullptr) {
                if (const std::optional<int64_t> n = lengthOf(width); n && *n >= 0) *field = *n;
            }
        }
        if (get(slot("border-width")) != nullptr) {
            if (const std::optional<int64_t> n = lengthOf(slot("border-width")); n && *n >= 0) {
                s.BorderTopW = s.BorderRightW = s.BorderBottomW = s.BorderLeftW = *n;
            }
        }
        if (const std::optional<Color>& c = block.colorAt(slot("border-color"))) s.BorderColor = *c;
        // Comes after the width rows so that none or hidden clears whatever widths this block has
        // set.
        if (get(slot("border-style")) != nullptr) {
            if (isOneOf(keyword(slot("border-style")), {"none", "hidden"}))
                s.BorderTopW = s.BorderRightW = s.BorderBottomW = s.BorderLeftW = 0;
        }
        if (get(slot("border-radius")) != nullptr) {
            if (const std::optional<int64_t> n = lengthOf(slot("border-radius")); n && *n >= 0)
                s.BorderRadius = *n;
        }
    }
    if ((present & slots({"overflow", "visibility", "position", "top", "right", "bottom", "left",
                          "z-index"})) != 0) {
        if (get(slot("overflow")) != nullptr) {
            const std::string& k = keyword(slot("overflow"));
            if (isOneOf(k, {"auto", "clip", "hidden", "scroll"})) {
                s.ClipOverflow = true;
            } else if (k == "visible") {
                s.ClipOverflow = false;
                s.BorderTopW = s.BorderRightW = s.BorderBottomW = s.BorderLeftW = 0;
                s.BorderColor = Color{};
                s.BorderRadius = 0;
            }
        }
        if (get(slot("visibility")) != nullptr) {
            const std::string& k = keyword(slot("visibility"));
            if (k == "visible") {
                // Visibility is inherited, so a child of a hidden node needs this branch to show
                // itself again.
                s.Hidden = false;
            } else if (k == "hidden" || k == "collapse") {
                s.Hidden = true;
            }
        }
        if (get(slot("position")) != nullptr) {
            const std::string& k = keyword(slot("position"));
            if (k == "static") {
                // static is stored as the empty string, which undoes a position given by an
                // earlier block.
                s.Position = "";
            } else if (isOneOf(k, {"relative", "absolute", "fixed"})) {
                s.Position = k;
            }
        }
        setLength(slot("top"), s.Top, s.TopSet);
        setLength(slot("right"), s.Right, s.RightSet);
        setLength(slot("bottom"), s.Bottom, s.BottomSet);
        setLength(slot("left"), s.Left, s.LeftSet);
        if (const std::string* v = get(slot("z-index"))) {
            // A value that is not a whole number fitting 64 bits leaves ZIndex as it was.
            if (const std::optional<int64_t> z = internal::parseInteger(TrimSpace(*v)))
                s.ZIndex = *z;
        }
    }
    // The rows below run only if one of these names is present. A property added further down must
    // be listed here too, or a block holding it alone would be passed over.
    if ((present & slots({"flex-direction", "justify-content", "align-items", "flex-grow", "flex",
                          "grid-template-columns", "gap", "grid-gap", "transform"})) == 0) {
        return;
    }
    if (get(slot("flex-direction")) != nullptr) {
        const std::string& k = keyword(slot("flex-direction"));
        if (k == "row") {
            // row is stored as the empty string, replacing a direction from an earlier block.
            s.FlexDirection = "";
        } else if (isOneOf(k, {"column", "row-reverse", "column-reverse"})) {
            s.FlexDirection = k;
        }
    }
    if (get(slot("justify-content")) != nullptr) {
        const std::string& k = keyword(slot("justify-content"));
        if (isOneOf(k, {"center", "flex-start", "flex-end", "space-between", "space-around",
                        "space-evenly"})) {
            s.JustifyContent = k;
        }
    }
    if (get(slot("align-items")) != nullptr) {
        const std::string& k = keyword(slot("align-items"));
        if (isOneOf(k, {"center", "stretch", "flex-start", "flex-end"})) s.AlignItems = k;
    }
    if (get(slot("flex-grow")) != nullptr) {
        if (const std::optional<double>& g = block.numberAt(slot("flex-grow"))) {
            s.FlexGrow = *g;
            s.FlexGrowSet = true;
        }
    }
    // Runs after flex-grow, so a leading number here wins when a block has both. Just the first
    // word is read: "2 1 0" sets FlexGrow to 2.
    if (const std::string* v = get(slot("flex"))) {
        const std::vector<std::string_view> words = internal::splitWhite(TrimSpace(*v));
        if (!words.empty()) {
            if (const std::optional<double> g = internal::parseNumber(words[0])) {
                s.FlexGrow = *g;
                s.FlexGrowSet = true;
            }
        }
    }
    if (get(slot("grid-template-columns")) != nullptr)
        s.GridTemplateColumns = keyword(slot("grid-template-columns"));
    // gap wins over grid-gap when a block has both. The text is stored trimmed and in lower case,
    // with no length resolved here.
    if (get(slot("gap")) != nullptr) {
        s.GridGap = keyword(slot("gap"));
    } else if (get(slot("grid-gap")) != nullptr) {
        s.GridGap = keyword(slot("grid-gap"));
    }
    if (const std::string* v = get(slot("transform"))) {
        // Cleared before parsing, since a transform replaces an earlier one as a whole: "none", or
        // a list without a usable translation, must remove the shift of an earlier block.
        s.TransformX = s.TransformY = 0;
        s.TransformSet = false;
        if (const std::optional<Translation> t = parseTranslate(*v, s.FontPx, ctx)) {
            s.TransformX = t->X;
            s.TransformY = t->Y;
            s.TransformSet = true;
        }
    }
}

}  // namespace

}  // namespace zelko::css
