// Used box sizes, auto margins and grid tracks, read from a finished style.

#include <algorithm>
#include <utility>

#include "base/strconv.h"
#include "base/strings.h"
#include "web/css/internal/number.h"
#include "web/css/style.h"

namespace zelko::css {

using base::strconv::TrimSpace;
using base::strings::ToLowerASCII;

namespace {

// A length counts only when its flag is set, so 0 remains a real limit. Callers fill this by
// position, as value, maximum, minimum.
struct Limits {
    int64_t value;
    bool valueSet;
    int64_t max;
    bool maxSet;
    int64_t min;
    bool minSet;
};

// Without `borderBox` the three lengths measure content alone and `extra` is added to each;
// `autoSize` is used as given. The minimum is applied last and so beats the maximum: value 200,
// max 100, min 150 and extra 20 go 220, 120, 170.
int64_t usedSize(int64_t autoSize, const Limits& l, bool borderBox, int64_t extra) {
    const int64_t add = borderBox ? 0 : extra;
    int64_t size = autoSize;
    if (l.valueSet) size = l.value + add;
    if (l.maxSet) size = std::min(size, l.max + add);
    if (l.minSet) size = std::max(size, l.min + add);
    return std::max<int64_t>(size, 0);
}

// Splits at white space outside parentheses, so "1fr minmax(10px, 2fr)" gives two items. The items
// are views into `text`, which must outlive them. Blank text and unbalanced parentheses give none.
std::optional<std::vector<std::string_view>> splitTrackList(std::string_view text) {
    std::vector<std::string_view> items;
    size_t start = 0;
    int64_t depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // Caught at once, because ")(" would otherwise end with a depth of 0 and pass.
            if (depth == 0) return std::nullopt;
            --depth;
        } else if (depth == 0 && (c == ' ' || c == '\t' || c == '\n')) {
            if (i > start) items.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (depth != 0) return std::nullopt;
    if (text.size() > start) items.push_back(text.substr(start));
    if (items.empty()) return std::nullopt;
    return items;
}

std::optional<GridTrack> parseOneTrack(std::string_view item, int64_t fontPx,
                                       const LengthContext& ctx) {
    if (item.size() >= 2 && item.substr(item.size() - 2) == "fr") {
        const std::optional<double> fr = internal::parseNumber(item.substr(0, item.size() - 2));
        if (!fr || *fr < 0) return std::nullopt;
        return GridTrack{.flexible = true, .fr = *fr, .px = 0};
    }
    const std::optional<int64_t> px = ParseLength(item, fontPx, ctx);
    if (!px || *px < 0) return std::nullopt;
    return GridTrack{.flexible = false, .fr = 0, .px = *px};
}

// The inside of "name(...)", or none when `item` is not such a call.
std::optional<std::string_view> callArgs(std::string_view item, std::string_view name) {
    if (item.substr(0, name.size()) != name) return std::nullopt;
    // `name` includes the opening parenthesis, but the text returned still ends with the closing
    // one, which the caller checks for and removes.
    return item.substr(name.size());
}

// Appends the tracks of `text` to `out`. On false, `out` may already hold some of them and must be
// dropped. Empty text and "none" succeed and append nothing.
bool parseTracksInto(std::string_view text, int64_t fontPx, const LengthContext& ctx, int nesting,
                     std::vector<GridTrack>& out) {
    // The items below are views into this string, so it has to live until the loop is done.
    const std::string lowered = ToLowerASCII(TrimSpace(text));
    if (lowered.empty() || lowered == "none") return true;
    const std::optional<std::vector<std::string_view>> items = splitTrackList(lowered);
    if (!items) return false;
    for (std::string_view item : *items) {
        const std::optional<std::string_view> repeat = callArgs(item, "repeat(");
        const std::optional<std::string_view> minmax = callArgs(item, "minmax(");
        if (repeat || minmax) {
            std::string_view inside = repeat ? *repeat : *minmax;
            if (inside.empty() || inside.back() != ')') return false;
            inside.remove_suffix(1);
            // Only the first comma splits: "repeat(2, minmax(10px, 1fr))" gives "2" and
            // "minmax(10px, 1fr)".
            const size_t comma = inside.find(',');
            if (comma == std::string_view::npos) return false;
            const std::string_view first = TrimSpace(inside.substr(0, comma));
            const std::string_view second = TrimSpace(inside.substr(comma + 1));
            if (minmax) {
                // A minmax becomes one track, its maximum if that parses, else its minimum.
                // "minmax(100px, 1fr)" is thus 1fr, and the 100px is not kept.
                std::optional<GridTrack> t = parseOneTrack(second, fontPx, ctx);
                if (!t) t = parseOneTrack(first, fontPx, ctx);
                if (!t) return false;
                if (out.size() >= kMaxGridTracks) return false;
                out.push_back(*t);
                continue;
            }
            const std::optional<int64_t> count = internal::parseInteger(first);
            if (!count || *count < 1 || *count > 1000 || first[0] == '+' || first[0] == '-')
                return false;
            // Each repeat inside a repeat recurses once more; this bounds the depth.
            if (nesting >= kMaxGridNesting) return false;
            std::vector<GridTrack> inner;
            // "none" parses but yields no tracks, so it is refused as the body of a repeat.
            if (!parseTracksInto(second, fontPx, ctx, nesting + 1, inner) || inner.empty())
                return false;
            // Checked before anything is copied. The subtraction cannot wrap, since every append
            // to `out` is held to the same limit.
            if (inner.size() * static_cast<size_t>(*count) > kMaxGridTracks - out.size())
                return false;
            for (int64_t i = 0; i < *count; ++i) out.insert(out.end(), inner.begin(), inner.end());
            continue;
        }
        const std::optional<GridTrack> t = parseOneTrack(item, fontPx, ctx);
        if (!t || out.size() >= kMaxGridTracks) return false;
        out.push_back(*t);
    }
    return true;
}

}  // namespace

int64_t Style::UsedBoxWidth(int64_t autoWidth) const {
    return usedSize(autoWidth, {Width, WidthSet, MaxWidth, MaxWidthSet, MinWidth, MinWidthSet},
                    BorderBox, PaddingLeft + PaddingRight + BorderLeftW + BorderRightW);
}

int64_t Style::UsedBoxHeight(int64_t autoHeight) const {
    return usedSize(autoHeight,
                    {Height, HeightSet, MaxHeight, MaxHeightSet, MinHeight, MinHeightSet},
                    BorderBox, PaddingTop + PaddingBottom + BorderTopW + BorderBottomW);
}

// Free space goes to the left only if the left margin is auto: all of it, or half when both are.
// With 101 free and both auto the offset is 50.
int64_t Style::OffsetForAutoMargins(int64_t free) const {
    if (free <= 0 || !MarginLeftAuto) return 0;
    return MarginRightAuto ? free / 2 : free;
}

std::vector<GridTrack> ParseGridTracks(std::string_view text, int64_t fontPx,
                                       const LengthContext& ctx) {
    std::vector<GridTrack> tracks;
    // All or nothing: one bad item empties the whole list, so the result looks the same as for
    // "none".
    if (!parseTracksInto(text, fontPx, ctx, 0, tracks)) return {};
    return tracks;
}

std::vector<int64_t> GridColWidths(const std::vector<GridTrack>& tracks, int64_t available) {
    std::vector<int64_t> widths;
    if (tracks.empty()) return widths;
    int64_t fixed = 0;
    double shares = 0;
    // The track count stands for "no flexible track".
    size_t lastFlexible = tracks.size();
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].flexible) {
            shares += tracks[i].fr;
            lastFlexible = i;
        } else {
            fixed += tracks[i].px;
        }
    }
    // When the fixed tracks need more than `available`, flexible ones get 0 and the widths add up
    // to more than `available`.
    const int64_t free = std::max<int64_t>(available - fixed, 0);
    int64_t given = 0;
    for (const GridTrack& t : tracks) {
        if (!t.flexible) {
            widths.push_back(t.px);
            continue;
        }
        const int64_t w =
            shares > 0 ? internal::truncPx(static_cast<double>(free) * t.fr / shares) : 0;
        given += w;
        widths.push_back(w);
    }
    // Rounding can leave pixels over, and the last flexible track takes them: 100 free over three
    // 1fr tracks at 33 each makes it 34. When all shares are 0, nothing is handed out.
    if (lastFlexible < tracks.size() && shares > 0) widths[lastFlexible] += free - given;
    return widths;
}

Gap ParseGap(std::string_view text, int64_t fontPx, const LengthContext& ctx) {
    const std::string lowered = ToLowerASCII(TrimSpace(text));
    const std::vector<std::string_view> parts = internal::splitWhite(lowered);
    if (parts.empty() || parts.size() > 2) return {};
    const std::optional<int64_t> row = ParseLength(parts[0], fontPx, ctx);
    // With a single part, front and back are the same, so one length sets both gaps; "10px 20px"
    // is row 10, column 20.
    const std::optional<int64_t> column = ParseLength(parts.back(), fontPx, ctx);
    if (!row || !column) return {};
    // A negative gap becomes 0, whereas a negative track spoils its list.
    return Gap{.Row = std::max<int64_t>(*row, 0), .Column = std::max<int64_t>(*column, 0)};
}

}  // namespace zelko::css
