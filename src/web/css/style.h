#pragma once

// The computed style of a node and what makes it: the value parsers (colours, lengths, font
// sizes, custom properties), the property table, the cascade, and the box and grid sizes that
// layout reads from a finished style.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "web/css/sheet.h"
#include "web/html/node.h"

namespace zelko::css {

// Four 8-bit channels, not premultiplied.
struct Color {
    uint8_t R = 0;
    uint8_t G = 0;
    uint8_t B = 0;
    uint8_t A = 0;

    bool operator==(const Color&) const = default;
};

// What every length is read against: the containing block's content width (for %), the
// viewport and the root font size, in pixels.
struct LengthContext {
    int64_t PercentBase = 0;
    int64_t ViewportW = 0;
    int64_t ViewportH = 0;
    int64_t RootFontPx = 16;
};

// Custom property name (with its "--") to trimmed value; shared read-only between styles.
using Vars = std::shared_ptr<const std::map<std::string, std::string>>;

// Lengths are clamped to this many pixels either way so that sums of a few stay exact.
inline constexpr int64_t kMaxLengthPx = 1'000'000'000;
// var() substitution reads and builds at most this many bytes for one declaration; a reference
// past it stays as written.
inline constexpr size_t kMaxVarExpansion = 64 * 1024;

// The computed style of one node. A plain value; only `Vars` is shared.
struct Style {
    css::Color Color{0, 0, 0, 255};
    css::Color Background;
    bool Bold = false;
    std::string Display;
    int64_t Scale = 1;
    int64_t FontPx = 16;
    int64_t MarginTop = 0, MarginRight = 0, MarginBottom = 0, MarginLeft = 0;
    int64_t PaddingTop = 0, PaddingRight = 0, PaddingBottom = 0, PaddingLeft = 0;
    bool MarginLeftAuto = false, MarginRightAuto = false;
    int64_t Width = 0, Height = 0;
    bool WidthSet = false, HeightSet = false;
    int64_t MinWidth = 0, MinHeight = 0;
    bool MinWidthSet = false, MinHeightSet = false;
    int64_t MaxWidth = 0, MaxHeight = 0;
    bool MaxWidthSet = false, MaxHeightSet = false;
    bool BorderBox = false;
    bool ClipOverflow = false;
    std::string TextAlign;
    int64_t LineHeight = 0;
    bool LineHeightSet = false;
    int64_t BorderTopW = 0, BorderRightW = 0, BorderBottomW = 0, BorderLeftW = 0;
    css::Color BorderColor;
    int64_t BorderRadius = 0;
    bool Hidden = false;
    std::string Position;
    int64_t Top = 0, Right = 0, Bottom = 0, Left = 0;
    bool TopSet = false, RightSet = false, BottomSet = false, LeftSet = false;
    int64_t ZIndex = 0;
    std::string FlexDirection;
    std::string JustifyContent;
    std::string AlignItems;
    double FlexGrow = 0;
    bool FlexGrowSet = false;
    std::string GridTemplateColumns;
    std::string GridGap;
    int64_t TransformX = 0, TransformY = 0;
    bool TransformSet = false;
    css::Vars Vars;

    // The used border-box width from the auto width: declared width, then max, then min
    // (which wins), never below 0.
    int64_t UsedBoxWidth(int64_t autoWidth) const;
    // The same for heights.
    int64_t UsedBoxHeight(int64_t autoHeight) const;
    // The extra left offset that auto margins give within `free` horizontal pixels.
    int64_t OffsetForAutoMargins(int64_t free) const;

    bool operator==(const Style&) const = default;
};

// The style of `node` from its parent's, the sorted rules (already filtered by media) and its
// style attribute.
Style Cascade(const html::Node& node, const std::vector<Rule>& rules, const ParentMap& parents,
              const LengthContext& ctx, const Style& parent);

// "#rgb", "#rrggbb" or one of the 21 names; none for anything else.
std::optional<Color> ParseColor(std::string_view text);

// A length in rem, vw, vh, em, %, px or a bare number, truncated toward zero.
std::optional<int64_t> ParseLength(std::string_view text, int64_t fontPx, const LengthContext& ctx);
// A length as written, before the context gives it pixels: the number and its unit (an index
// of the units in the order above; a bare number counts as px).
struct LengthValue {
    size_t unit = 0;
    double number = 0;
};
std::optional<LengthValue> parseLengthValue(std::string_view text);
// The pixels of a length, exactly as ParseLength gives them.
int64_t resolveLength(const LengthValue& v, int64_t fontPx, const LengthContext& ctx);

struct FontSize {
    int64_t Px = 0;
    int64_t Scale = 0;
};
// A font-size value against the parent's size; none when unreadable or below 1 px.
std::optional<FontSize> resolveFontSize(std::string_view text, int64_t parentPx,
                                        const LengthContext& ctx);

// The text scale step 1 to 6 for a font size in pixels.
int64_t ScaleForPx(int64_t px);

// The inherited variables with the block's custom properties added (a new map only when the
// block has some).
css::Vars mergeVars(const Decls& decls, const css::Vars& inherited);
// A copy of the block with every var() reference substituted.
Decls resolveDeclVars(const Decls& decls, const css::Vars& vars);
// `text` with its var() references replaced, up to nine in a row.
std::string substituteVars(std::string_view text, const css::Vars& vars, int depth);

class PreparedDecls;

// Applies one declaration block to `style`, properties in the table's fixed order.
void applyDecls(const Decls& decls, const LengthContext& ctx, Style& style);
void applyDecls(const PreparedDecls& decls, const LengthContext& ctx, Style& style);

// The four sides of a margin or padding shorthand with the auto flags of left and right.
struct BoxSides {
    int64_t Top = 0, Right = 0, Bottom = 0, Left = 0;
    bool LeftAuto = false, RightAuto = false;
};
// A margin or padding shorthand as written: one to four words, each read as a length and
// tested for auto; none for no words or more than four.
struct BoxValue {
    size_t count = 0;
    std::array<std::optional<LengthValue>, 4> lengths;
    std::array<bool, 4> autos{};
};
std::optional<BoxValue> parseBoxValue(std::string_view value);
// All zero for none; a word that is not a length gives 0.
BoxSides resolveBox(const std::optional<BoxValue>& box, int64_t fontPx, const LengthContext& ctx);

// A declaration block with the property table's names looked up once, for a block that
// applies to many nodes. Refers to the block, which must outlive it unchanged.
class PreparedDecls {
  public:
    // The number of properties the table reads.
    static constexpr size_t kSlots = 55;

    explicit PreparedDecls(const Decls& decls);

    const Decls& decls() const { return *decls_; }
    // Whether a name is a custom property, and whether a value holds "var(".
    bool hasCustom() const { return hasCustom_; }
    bool hasVar() const { return hasVar_; }
    // The value of a property the table reads; null when the block does not set it.
    const std::string* value(std::string_view name) const;
    // A bit for each slot the block sets, by the table's own numbering of its properties.
    uint64_t present() const { return present_; }
    // The value of a slot, with the value read once as a colour, as a length, as a number, as
    // a percentage, as a keyword (trimmed and lower-cased) and, for the box shorthands, as
    // four sides.
    const std::string* at(size_t slot) const { return find(slot).text; }
    const std::optional<css::Color>& colorAt(size_t slot) const { return find(slot).color; }
    const std::optional<LengthValue>& lengthAt(size_t slot) const { return find(slot).length; }
    const std::optional<double>& numberAt(size_t slot) const { return find(slot).number; }
    const std::optional<double>& percentAt(size_t slot) const { return find(slot).percent; }
    const std::string& keywordAt(size_t slot) const { return find(slot).keyword; }
    const std::optional<BoxValue>& boxAt(size_t slot) const { return find(slot).box; }

  private:
    struct slotValue {
        const std::string* text = nullptr;
        std::optional<css::Color> color;
        std::optional<LengthValue> length;
        std::optional<double> number;
        std::optional<double> percent;
        std::string keyword;
        std::optional<BoxValue> box;
    };
    // What an absent slot reads as.
    static const slotValue kNone;
    const slotValue& find(size_t slot) const {
        return (present_ >> slot & 1) == 0 ? kNone : values_[index_[slot]];
    }

    const Decls* decls_;
    uint64_t present_ = 0;
    // By slot, the place in values_ of the block's value; a block sets a few of the slots.
    std::array<uint8_t, kSlots> index_{};
    std::vector<slotValue> values_;
    bool hasCustom_ = false;
    bool hasVar_ = false;
};

// Sorted rules made ready for the cascade of a whole page: indexed by their last compound, with
// every declaration block prepared once. Refers to `rules`, which must outlive it unchanged.
class PreparedRules {
  public:
    explicit PreparedRules(const std::vector<Rule>& rules);

    const RuleIndex& index() const { return index_; }
    // The prepared block of one of the rules; null for a rule without declarations.
    const PreparedDecls* blockOf(const Rule& rule) const;

  private:
    const std::vector<Rule>* rules_;
    RuleIndex index_;
    // One for each block, shared by the rules of a selector group; by rule, in rule order.
    std::vector<std::unique_ptr<const PreparedDecls>> blocks_;
    std::vector<const PreparedDecls*> byRule_;
};

// The same through prepared rules: only the rules that may match are tried.
Style Cascade(const html::Node& node, const PreparedRules& rules, const ParentMap& parents,
              const LengthContext& ctx, const Style& parent);

// The Display that Cascade through prepared rules would give, without the rest of the style:
// for the first look at an item of a row, flex or grid container.
std::string CascadeDisplay(const html::Node& node, const PreparedRules& rules,
                           const ParentMap& parents, const Style& parent);

// The same two in two steps, for a node whose display is read before its whole style: the
// blocks of the rules that match it, in cascade order, appended to `out`; then what Cascade
// and CascadeDisplay give from those blocks.
void MatchingBlocks(const html::Node& node, const PreparedRules& rules, const ParentMap& parents,
                    std::vector<const PreparedDecls*>& out);
Style CascadeMatched(const html::Node& node, std::span<const PreparedDecls* const> blocks,
                     const LengthContext& ctx, const Style& parent);
std::string DisplayMatched(const html::Node& node, std::span<const PreparedDecls* const> blocks,
                           const Style& parent);

BoxSides parseBoxShorthand(std::string_view value, int64_t fontPx, const LengthContext& ctx);
bool isAuto(std::string_view text);

struct BorderShorthand {
    int64_t Width = 0;
    std::optional<css::Color> Color;
};
BorderShorthand parseBorderShorthand(std::string_view value, int64_t fontPx,
                                     const LengthContext& ctx);

struct TransformFunc {
    std::string Name;
    std::string Args;
};
std::vector<TransformFunc> transformFuncs(std::string_view value);
std::vector<std::string> splitTransformArgs(std::string_view args);
struct Translation {
    int64_t X = 0, Y = 0;
};
std::optional<Translation> parseTranslate(std::string_view value, int64_t fontPx,
                                          const LengthContext& ctx);

// One column of a grid template: a share of the free space or a fixed width.
struct GridTrack {
    bool flexible = false;
    double fr = 0;
    int64_t px = 0;
};

// Templates that would make more tracks than this, or nest repeat() deeper, give no tracks.
inline constexpr size_t kMaxGridTracks = 10000;
inline constexpr int kMaxGridNesting = 8;

// The tracks of a grid-template-columns text; empty when it is none or cannot be read.
std::vector<GridTrack> ParseGridTracks(std::string_view text, int64_t fontPx,
                                       const LengthContext& ctx);
// One width per track within `available` pixels; flexible tracks fill the free space exactly.
std::vector<int64_t> GridColWidths(const std::vector<GridTrack>& tracks, int64_t available);

struct Gap {
    int64_t Row = 0;
    int64_t Column = 0;
};
// A gap text: one length for both, or the row gap and then the column gap.
Gap ParseGap(std::string_view text, int64_t fontPx, const LengthContext& ctx);

}  // namespace zelko::css
