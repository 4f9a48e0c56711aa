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

bool isOneOf(std::string_view v, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
        if (v == w) return true;
    }
    return false;
}

}  // namespace

bool isAuto(std::string_view text) {
    return EqualFoldASCII(TrimSpace(text), "auto");
}

BoxSides parseBoxShorthand(std::string_view value, int64_t fontPx, const LengthContext& ctx) {
    const std::vector<std::string_view> parts = internal::splitWhite(TrimSpace(value));
    if (parts.empty() || parts.size() > 4) return {};
    // Indexes of the parts for top, right, bottom and left.
    static constexpr std::array<std::array<size_t, 4>, 4> kSides = {{
        {0, 0, 0, 0},
        {0, 1, 0, 1},
        {0, 1, 2, 1},
        {0, 1, 2, 3},
    }};
    const std::array<size_t, 4>& at = kSides[parts.size() - 1];
    auto len = [&](size_t i) { return ParseLength(parts[i], fontPx, ctx).value_or(0); };
    return BoxSides{
        .Top = len(at[0]),
        .Right = len(at[1]),
        .Bottom = len(at[2]),
        .Left = len(at[3]),
        .LeftAuto = isAuto(parts[at[3]]),
        .RightAuto = isAuto(parts[at[1]]),
    };
}

BorderShorthand parseBorderShorthand(std::string_view value, int64_t fontPx,
                                     const LengthContext& ctx) {
    bool none = false;
    std::optional<int64_t> width;
    std::optional<Color> color;
    for (std::string_view part : internal::splitWhite(TrimSpace(value))) {
        const std::string low = ToLowerASCII(part);
        if (low == "none" || low == "hidden") {
            none = true;
            continue;
        }
        if (isOneOf(low,
                    {"solid", "dashed", "dotted", "double", "groove", "ridge", "inset", "outset"}))
            continue;
        if (!width) {
            const std::optional<int64_t> w = ParseLength(part, fontPx, ctx);
            if (w && *w >= 0) {
                width = w;
                continue;
            }
        }
        if (!color) color = ParseColor(part);
    }
    BorderShorthand b{.Width = 0, .Color = color};
    if (none) {
        b.Width = 0;
    } else if (!width && color) {
        b.Width = 3;
    } else {
        b.Width = width.value_or(0);
    }
    return b;
}

std::vector<TransformFunc> transformFuncs(std::string_view value) {
    std::vector<TransformFunc> funcs;
    size_t pos = 0;
    while (true) {
        const size_t open = value.find('(', pos);
        if (open == std::string_view::npos) break;
        const size_t close = value.find(')', open + 1);
        if (close == std::string_view::npos) break;
        std::string_view name = value.substr(pos, open - pos);
        const size_t first = name.find_first_not_of(" \t\r\n,");
        name = first == std::string_view::npos ? std::string_view() : name.substr(first);
        name = name.substr(0, name.find_last_not_of(" \t\r\n,") + 1);
        funcs.push_back(
            {ToLowerASCII(name), std::string(value.substr(open + 1, close - open - 1))});
        pos = close + 1;
    }
    return funcs;
}

std::vector<std::string> splitTransformArgs(std::string_view args) {
    std::vector<std::string> out;
    if (TrimSpace(args).empty()) return out;
    size_t start = 0;
    for (size_t i = 0; i <= args.size(); ++i) {
        if (i != args.size() && args[i] != ',') continue;
        out.emplace_back(TrimSpace(args.substr(start, i - start)));
        start = i + 1;
    }
    return out;
}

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
            if (!x) continue;
            int64_t y = 0;
            if (args.size() == 2) {
                const std::optional<int64_t> yy = ParseLength(args[1], fontPx, ctx);
                if (!yy) continue;
                y = *yy;
            }
            t.X = internal::truncPx(static_cast<double>(t.X) + static_cast<double>(*x));
            t.Y = internal::truncPx(static_cast<double>(t.Y) + static_cast<double>(y));
            found = true;
        } else if ((f.Name == "translatex" || f.Name == "translatey") && args.size() == 1) {
            const std::optional<int64_t> d = ParseLength(args[0], fontPx, ctx);
            if (!d) continue;
            int64_t& axis = f.Name == "translatex" ? t.X : t.Y;
            axis = internal::truncPx(static_cast<double>(axis) + static_cast<double>(*d));
            found = true;
        }
    }
    if (!found) return std::nullopt;
    return t;
}

void applyDecls(const Decls& block, const LengthContext& ctx, Style& s) {
    s.Vars = mergeVars(block, s.Vars);
    // The block as it stands unless a value refers to a custom property.
    Decls resolved;
    const Decls* decls = &block;
    if (std::any_of(block.begin(), block.end(),
                    [](const auto& d) { return d.second.find("var(") != std::string::npos; })) {
        resolved = resolveDeclVars(block, s.Vars);
        decls = &resolved;
    }
    // The table asks for every property it knows and a block holds a few: a one-word filter
    // on each name's first byte and length turns most questions away before the lookup.
    auto bit = [](std::string_view name) {
        return uint64_t{1} << ((static_cast<unsigned char>(name.front()) * 7U + name.size()) & 63U);
    };
    uint64_t present = 0;
    for (const auto& entry : *decls) {
        if (!entry.first.empty()) present |= bit(entry.first);
    }
    auto get = [&](std::string_view name) -> const std::string* {
        if ((present & bit(name)) == 0) return nullptr;
        if (decls->size() <= 8) {
            for (const auto& [key, value] : *decls) {
                if (key.size() == name.size() && key == name) return &value;
            }
            return nullptr;
        }
        const auto it = decls->find(std::string(name));
        return it == decls->end() ? nullptr : &it->second;
    };
    auto keyword = [](const std::string& v) { return ToLowerASCII(TrimSpace(v)); };
    auto length = [&](const std::string& v) { return ParseLength(v, s.FontPx, ctx); };
    auto setLength = [&](std::string_view name, int64_t& field, bool& set) {
        if (const std::string* v = get(name)) {
            if (const std::optional<int64_t> n = length(*v)) {
                field = *n;
                set = true;
            }
        }
    };

    if (const std::string* v = get("color")) {
        if (const std::optional<Color> c = ParseColor(*v)) s.Color = *c;
    }
    if (const std::string* v = get("background-color")) {
        if (const std::optional<Color> c = ParseColor(*v)) s.Background = *c;
    } else if (const std::string* bg = get("background")) {
        if (const std::optional<Color> c = ParseColor(*bg)) s.Background = *c;
    }
    if (const std::string* v = get("font-weight")) {
        s.Bold = isOneOf(keyword(*v), {"bold", "bolder", "700", "800", "900"});
    }
    if (const std::string* v = get("display")) s.Display = keyword(*v);
    if (const std::string* v = get("font-size")) {
        if (const std::optional<FontSize> f = resolveFontSize(*v, s.FontPx, ctx)) {
            s.FontPx = f->Px;
            s.Scale = f->Scale;
        }
    }
    // Rows 7 to 13: each shorthand assigns all four sides, then its longhands follow.
    auto box = [&](std::string_view name,
                   const std::array<int64_t*, 4>& sides) -> std::optional<BoxSides> {
        std::optional<BoxSides> b;
        if (const std::string* v = get(name)) {
            b = parseBoxShorthand(*v, s.FontPx, ctx);
            *sides[0] = b->Top;
            *sides[1] = b->Right;
            *sides[2] = b->Bottom;
            *sides[3] = b->Left;
        }
        return b;
    };
    if (const std::optional<BoxSides> b =
            box("margin", {&s.MarginTop, &s.MarginRight, &s.MarginBottom, &s.MarginLeft})) {
        s.MarginLeftAuto = b->LeftAuto;
        s.MarginRightAuto = b->RightAuto;
    }
    if (const std::string* v = get("margin-top")) s.MarginTop = length(*v).value_or(0);
    if (const std::string* v = get("margin-right")) {
        s.MarginRight = length(*v).value_or(0);
        s.MarginRightAuto = isAuto(*v);
    }
    if (const std::string* v = get("margin-bottom")) s.MarginBottom = length(*v).value_or(0);
    if (const std::string* v = get("margin-left")) {
        s.MarginLeft = length(*v).value_or(0);
        s.MarginLeftAuto = isAuto(*v);
    }
    (void)box("padding", {&s.PaddingTop, &s.PaddingRight, &s.PaddingBottom, &s.PaddingLeft});
    const std::array<std::pair<std::string_view, int64_t*>, 4> paddings = {{
        {"padding-top", &s.PaddingTop},
        {"padding-right", &s.PaddingRight},
        {"padding-bottom", &s.PaddingBottom},
        {"padding-left", &s.PaddingLeft},
    }};
    for (const auto& [name, field] : paddings) {
        if (const std::string* v = get(name)) *field = length(*v).value_or(0);
    }
    setLength("width", s.Width, s.WidthSet);
    setLength("height", s.Height, s.HeightSet);
    setLength("min-width", s.MinWidth, s.MinWidthSet);
    setLength("min-height", s.MinHeight, s.MinHeightSet);
    setLength("max-width", s.MaxWidth, s.MaxWidthSet);
    setLength("max-height", s.MaxHeight, s.MaxHeightSet);
    if (const std::string* v = get("box-sizing"))
        s.BorderBox = EqualFoldASCII(TrimSpace(*v), "border-box");
    if (const std::string* v = get("text-align")) {
        const std::string k = keyword(*v);
        if (k == "left" || k == "start") {
            s.TextAlign = "";
        } else if (k == "right" || k == "end") {
            s.TextAlign = "right";
        } else if (k == "center" || k == "justify") {
            s.TextAlign = k;
        }
    }
    if (const std::string* v = get("line-height")) {
        const std::string_view t = TrimSpace(*v);
        const std::optional<double> number = internal::parseNumber(t);
        std::optional<double> percent;
        if (!t.empty() && t.back() == '%')
            percent = internal::parseNumber(TrimSpace(t.substr(0, t.size() - 1)));
        if (number) {
            if (*number > 0) {
                s.LineHeight = internal::truncPx(*number * static_cast<double>(s.FontPx) + 0.5);
                s.LineHeightSet = true;
            }
        } else if (percent) {
            if (*percent > 0) {
                s.LineHeight = internal::truncPx(*percent * static_cast<double>(s.FontPx) / 100);
                s.LineHeightSet = true;
            }
        } else if (const std::optional<int64_t> n = length(*v); n && *n > 0) {
            s.LineHeight = *n;
            s.LineHeightSet = true;
        }
    }
    if (const std::string* v = get("border")) {
        const BorderShorthand b = parseBorderShorthand(*v, s.FontPx, ctx);
        s.BorderTopW = s.BorderRightW = s.BorderBottomW = s.BorderLeftW = b.Width;
        if (b.Color) s.BorderColor = *b.Color;
    }
    struct borderSide {
        std::string_view name, width;
        int64_t* field;
    };
    const std::array<borderSide, 4> sides = {{
        {"border-top", "border-top-width", &s.BorderTopW},
        {"border-right", "border-right-width", &s.BorderRightW},
        {"border-bottom", "border-bottom-width", &s.BorderBottomW},
        {"border-left", "border-left-width", &s.BorderLeftW},
    }};
    for (const auto& [name, width, field] : sides) {
        if (const std::string* v = get(name)) {
            const BorderShorthand b = parseBorderShorthand(*v, s.FontPx, ctx);
            *field = b.Width;
            if (b.Color) s.BorderColor = *b.Color;
        }
        if (const std::string* v = get(width)) {
            if (const std::optional<int64_t> n = length(*v); n && *n >= 0) *field = *n;
        }
    }
    if (const std::string* v = get("border-width")) {
        if (const std::optional<int64_t> n = length(*v); n && *n >= 0) {
            s.BorderTopW = s.BorderRightW = s.BorderBottomW = s.BorderLeftW = *n;
        }
    }
    if (const std::string* v = get("border-color")) {
        if (const std::optional<Color> c = ParseColor(*v)) s.BorderColor = *c;
    }
    if (const std::string* v = get("border-style")) {
        if (isOneOf(keyword(*v), {"none", "hidden"}))
            s.BorderTopW = s.BorderRightW = s.BorderBottomW = s.BorderLeftW = 0;
    }
    if (const std::string* v = get("border-radius")) {
        if (const std::optional<int64_t> n = length(*v); n && *n >= 0) s.BorderRadius = *n;
    }
    if (const std::string* v = get("overflow")) {
        const std::string k = keyword(*v);
        if (isOneOf(k, {"auto", "clip", "hidden", "scroll"})) {
            s.ClipOverflow = true;
        } else if (k == "visible") {
            s.ClipOverflow = false;
            s.BorderTopW = s.BorderRightW = s.BorderBottomW = s.BorderLeftW = 0;
            s.BorderColor = Color{};
            s.BorderRadius = 0;
        }
    }
    if (const std::string* v = get("visibility")) {
        const std::string k = keyword(*v);
        if (k == "visible") {
            s.Hidden = false;
        } else if (k == "hidden" || k == "collapse") {
            s.Hidden = true;
        }
    }
    if (const std::string* v = get("position")) {
        const std::string k = keyword(*v);
        if (k == "static") {
            s.Position = "";
        } else if (isOneOf(k, {"relative", "absolute", "fixed"})) {
            s.Position = k;
        }
    }
    setLength("top", s.Top, s.TopSet);
    setLength("right", s.Right, s.RightSet);
    setLength("bottom", s.Bottom, s.BottomSet);
    setLength("left", s.Left, s.LeftSet);
    if (const std::string* v = get("z-index")) {
        if (const std::optional<int64_t> z = internal::parseInteger(TrimSpace(*v))) s.ZIndex = *z;
    }
    if (const std::string* v = get("flex-direction")) {
        const std::string k = keyword(*v);
        if (k == "row") {
            s.FlexDirection = "";
        } else if (isOneOf(k, {"column", "row-reverse", "column-reverse"})) {
            s.FlexDirection = k;
        }
    }
    if (const std::string* v = get("justify-content")) {
        const std::string k = keyword(*v);
        if (isOneOf(k, {"center", "flex-start", "flex-end", "space-between", "space-around",
                        "space-evenly"})) {
            s.JustifyContent = k;
        }
    }
    if (const std::string* v = get("align-items")) {
        const std::string k = keyword(*v);
        if (isOneOf(k, {"center", "stretch", "flex-start", "flex-end"})) s.AlignItems = k;
    }
    if (const std::string* v = get("flex-grow")) {
        if (const std::optional<double> g = internal::parseNumber(TrimSpace(*v))) {
            s.FlexGrow = *g;
            s.FlexGrowSet = true;
        }
    }
    if (const std::string* v = get("flex")) {
        const std::vector<std::string_view> words = internal::splitWhite(TrimSpace(*v));
        if (!words.empty()) {
            if (const std::optional<double> g = internal::parseNumber(words[0])) {
                s.FlexGrow = *g;
                s.FlexGrowSet = true;
            }
        }
    }
    if (const std::string* v = get("grid-template-columns")) s.GridTemplateColumns = keyword(*v);
    if (const std::string* v = get("gap")) {
        s.GridGap = keyword(*v);
    } else if (const std::string* g = get("grid-gap")) {
        s.GridGap = keyword(*g);
    }
    if (const std::string* v = get("transform")) {
        s.TransformX = s.TransformY = 0;
        s.TransformSet = false;
        if (const std::optional<Translation> t = parseTranslate(*v, s.FontPx, ctx)) {
            s.TransformX = t->X;
            s.TransformY = t->Y;
            s.TransformSet = true;
        }
    }
}

}  // namespace zelko::css
