/*
 * Turns style sheet text into a flat list of rules and tells which elements of a document tree a
 * selector matches. ParseStylesheet cuts the text into blocks through a recursive helper, which
 * hands selectors to parseSelector and declaration blocks to parseDecls; a selector or declaration
 * that cannot be read is dropped while its neighbours stay. For matching, BuildParents first walks
 * the tree and records links, which Matches then follows from the subject leftwards through the
 * selector. SortedRules puts rules in cascade order, and a RuleIndex built over that list picks
 * the few worth passing to Matches for a node. Name filters, hashed the same way on the selector
 * and the tree side, let Matches refuse many elements without a walk.
 */
#include "web/css/sheet.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "base/strconv.h"
#include "base/strings.h"
#include "web/css/internal/number.h"

namespace zelko::css {
namespace {

using base::strconv::TrimSpace;
using base::strings::ToLowerASCII;

// The position just past the "}" that closes the "{" at `open`, counting nested braces; npos
// when the text ends first.
size_t closingBrace(std::string_view text, size_t open) {
    // Depth starts at 0 and the brace at `open` raises it to 1, so `open` must be the place of a
    // "{". For "a{b{}}" and open 1 the depth goes 1, 2, 1, 0 and the result is 6.
    int64_t depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == '{') {
            ++depth;
        } else if (text[i] == '}') {
            if (--depth == 0) return i + 1;
        }
    }
    return std::string_view::npos;
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           base::strings::EqualFoldASCII(s.substr(0, prefix.size()), prefix);
}

// All three are views into the sheet text and hold only while that text lives.
struct MediaBlock {
    std::string_view query;
    std::string_view block;
    std::string_view rest;
};

// `text` must start with "@media" in any case: the 6 is its length, and it also ensures `open` is
// at least 6. For "@media print{a{}}b{}" open is 12 and end is 17, which gives the query "print",
// the block "a{}" and the rest "b{}".
std::optional<MediaBlock> splitAtMedia(std::string_view text) {
    const size_t open = text.find('{');
    if (open == std::string_view::npos) return std::nullopt;
    const size_t end = closingBrace(text, open);
    if (end == std::string_view::npos) return std::nullopt;
    return MediaBlock{
        .query = TrimSpace(text.substr(6, open - 6)),
        .block = text.substr(open + 1, end - open - 2),
        .rest = text.substr(end),
    };
}

// Compares whole words between separators, so "print" is not found in "blueprint". The pass at i
// == text.size() closes the last word, which has no separator after it.
bool containsWord(std::string_view text, std::string_view word) {
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ' || text[i] == ',' || text[i] == '(' ||
            text[i] == ')' || text[i] == ':') {
            if (text.substr(start, i - start) == word) return true;
            start = i + 1;
        }
    }
    return false;
}

// Both arguments are compared as they stand, so the query must be lower-cased already. In
// "(min-width: 600px)" the name is at 1, the colon at 10 and the parenthesis at 17; the text
// between the last two is " 600px", which gives 600.
std::optional<int64_t> extractPxFeature(std::string_view query, std::string_view name) {
    const size_t at = query.find(name);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t colon = query.find(':', at + name.size());
    if (colon == std::string_view::npos) return std::nullopt;
    const size_t close = query.find(')', colon + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return ParsePxOK(TrimSpace(query.substr(colon + 1, close - colon - 1)));
}

// Each pass takes one "@media" block or one rule off the front of `text` and appends to `out`,
// which the recursive calls share, so source order is kept across blocks.
void parseSheetInto(std::string_view text, int nesting, std::optional<mediaQuery> media,
                    std::vector<Rule>& out) {
    while (true) {
        text = TrimSpace(text);
        if (text.empty()) return;
        if (startsWithFold(text, "@media")) {
            const std::optional<MediaBlock> m = splitAtMedia(text);
            // An unclosed block ends the parse here, but the rules already in `out` stay.
            if (!m) return;
            // NOTE: a nested block takes the condition of the outermost one.
            const mediaQuery q = parseMediaQuery(m->query);
            // The limit bounds the recursion. A block nested too deep is stepped over as a whole,
            // and the text after it is still read.
            if (nesting < kMaxMediaNesting)
                parseSheetInto(m->block, nesting + 1, media ? media : q, out);
            text = m->rest;
            continue;
        }
        const size_t open = text.find('{');
        if (open == std::string_view::npos) return;
        const size_t end = closingBrace(text, open);
        if (end == std::string_view::npos) return;
        // Parsed once per block and shared by pointer: "h1, h2 {...}" makes two rules that point
        // to one map, which is const because no rule may change it for the others.
        auto decls =
            std::make_shared<const Decls>(parseDecls(text.substr(open + 1, end - open - 2)));
        const std::string_view group = text.substr(0, open);
        size_t start = 0;
        // The extra pass at group.size() handles the last selector, which no comma follows. A bad
        // piece drops only itself: "h1, a[href], h2" still gives two rules.
        for (size_t i = 0; i <= group.size(); ++i) {
            if (i != group.size() && group[i] != ',') continue;
            const std::string_view piece = TrimSpace(group.substr(start, i - start));
            start = i + 1;
            if (piece.empty()) continue;
            std::optional<selector> sel = parseSelector(piece);
            if (!sel) continue;
            // The order is the size of `out` before the push, which is the new rule's own place.
            // Since `out` is shared by all nesting levels, the numbers run on without gaps.
            out.push_back(Rule{
                .sel = std::move(*sel),
                .decls = decls,
                .order = static_cast<int64_t>(out.size()),
                .media = media,
            });
        }
        text = text.substr(end);
    }
}

// Blanks and combinators split only outside parentheses, so a formula may hold both:
// "ul>li:nth-child(2n + 1) a" gives "ul", ">", "li:nth-child(2n + 1)" and "a". The tokens are
// views into `text`.
std::vector<std::string_view> tokenizeSelector(std::string_view text) {
    std::vector<std::string_view> tokens;
    size_t start = 0;
    int64_t depth = 0;
    // The test drops empty pieces, so a run of blanks, or blanks around a ">", add no tokens of
    // their own.
    auto flush = [&](size_t end) {
        if (end > start) tokens.push_back(text.substr(start, end - start));
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            // Reached only while a "(" is open: a stray ")" leaves the depth at 0, and later
            // blanks go on splitting.
            --depth;
        } else if (depth == 0 && (c == ' ' || c == '\t')) {
            flush(i);
            start = i + 1;
        } else if (depth == 0 && (c == '>' || c == '+' || c == '~')) {
            flush(i);
            tokens.push_back(text.substr(i, 1));
            start = i + 1;
        }
    }
    flush(text.size());
    return tokens;
}

// `name` comes lower-cased and without its colon. False, for a name not known here, makes
// parseCompound and then parseSelector drop the whole selector, so that the rule does not match
// more than it asks for.
bool applyPseudo(simpleSel& s, std::string_view name) {
    if (name == "first-child") {
        s.firstChild = true;
        return true;
    }
    if (name == "last-child") {
        s.lastChild = true;
        return true;
    }
    constexpr std::string_view kNth = "nth-child(";
    // The strict size test leaves room for the closing parenthesis, so the length below cannot
    // wrap under zero. "nth-child(2n+1)" has 15 characters, and the argument is the 4 from place
    // 10.
    if (name.size() > kNth.size() && name.substr(0, kNth.size()) == kNth && name.back() == ')') {
        const std::optional<Nth> nth =
            parseNth(name.substr(kNth.size(), name.size() - kNth.size() - 1));
        if (!nth) return false;
        // The flag is needed because A and B of 0 are a formula too, one that no position
        // satisfies, and must differ from having no formula.
        s.nthSet = true;
        s.nthA = nth->a;
        s.nthB = nth->b;
        return true;
    }
    return false;
}

// Tags and pseudo-classes are read lower-cased; ids and classes keep their case.
std::optional<simpleSel> parseCompound(std::string_view original) {
    // Lowering ASCII letters moves no byte, so the same start and end cut the same piece from both
    // texts.
    const std::string lowered = ToLowerASCII(original);
    simpleSel s;
    // A "*" puts no condition in `s`, so this flag records that the compound said something at
    // all.
    bool named = original.find('*') != std::string_view::npos;
    char marker = 0;
    size_t start = 0;
    bool haveId = false;
    // Closes the piece that began at `start`; `marker` is the character that introduced it, or 0
    // for the leading tag. "li.a#b" closes "li" with 0, then "a" with ".", then "b" with "#".
    auto segment = [&](size_t end) -> bool {
        const std::string_view raw = original.substr(start, end - start);
        const std::string_view low = std::string_view(lowered).substr(start, end - start);
        if (marker == 0) {
            if (!raw.empty() && raw != "*") {
                s.tag = std::string(low);
                named = true;
            }
            return true;
        }
        // A marker with no name after it makes the compound unreadable. This also refuses
        // "a::before": the second colon closes an empty piece.
        if (raw.empty()) return false;
        named = true;
        switch (marker) {
            case '#':
                if (haveId) return false;
                haveId = true;
                s.id = std::string(raw);
                return true;
            case '.':
                s.classes.emplace_back(raw);
                return true;
            default:
                return applyPseudo(s, low);
        }
    };
    for (size_t i = 0; i < original.size(); ++i) {
        const char c = original[i];
        if (c == '(') {
            // Skips to the matching ")" so that a ".", "#" or ":" within an argument does not
            // start a new piece. The outer loop's own increment then steps past the ")".
            int64_t depth = 0;
            for (; i < original.size(); ++i) {
                if (original[i] == '(') ++depth;
                if (original[i] == ')' && --depth == 0) break;
            }
            if (i == original.size()) break;
            continue;
        }
        if (c == '#' || c == '.' || c == ':') {
            if (!segment(i)) return std::nullopt;
            marker = c;
            start = i + 1;
        }
    }
    if (!segment(original.size())) return std::nullopt;
    if (!named) return std::nullopt;
    // The filter may hold only names this compound asks for. An extra bit would make Matches turn
    // away elements that do match, while a missing one only costs a longer test.
    if (!s.tag.empty()) s.names.addTag(s.tag);
    if (!s.id.empty()) s.names.addID(s.id);
    for (const std::string& c : s.classes) s.names.addClass(c);
    return s;
}

// The attribute's value; null when the element has none.
const std::string* attrOf(const html::Node& node, const char* name) {
    const auto it = node.Attrs.find(name);
    return it == node.Attrs.end() ? nullptr : &it->second;
}

// `link` is the node's own, or null when it has none.
bool matchesSimple(const html::Node* node, const ParentMap::Link* link, const simpleSel& s) {
    // Null is let in so that Matches can pass on a missing parent or sibling without a test of its
    // own.
    if (node == nullptr || node->Type != html::NodeType::Element) return false;
    if (!s.tag.empty() && !internal::sameBytes(s.tag, node->Tag)) return false;
    if (!s.id.empty()) {
        // A link already holds the attribute pointers, which spares the lookup in the node. Only a
        // node without a link, such as the root, is asked directly.
        const std::string* id = link != nullptr ? link->id : attrOf(*node, "id");
        if (id == nullptr || *id != s.id) return false;
    }
    if (!s.classes.empty()) {
        const std::string* cls = link != nullptr ? link->classes : attrOf(*node, "class");
        if (cls == nullptr) return false;
        for (const std::string& want : s.classes) {
            if (!internal::hasWord(*cls, want)) return false;
        }
    }
    if (!s.firstChild && !s.lastChild && !s.nthSet) return true;
    // A node without a link counts as the one child, at place 1 of 1, so the root is both first
    // and last child.
    const ParentMap::Position pos = link != nullptr ? link->pos : ParentMap::Position{};
    if (s.firstChild && pos.index != 1) return false;
    if (s.lastChild && pos.index != pos.count) return false;
    // A position matches when it equals A * k + B for some k of 0 or more, so position - B must be
    // a multiple of A with a quotient that is not negative. For 2n+1, position 5 gives 4 and
    // quotient 2: a match. For -n+3, position 4 gives 1 and quotient -1: none. A of 0 is handled
    // first because dividing by it is undefined.
    if (s.nthSet) {
        // Positions and the B of real pages are small: 64 bits hold their difference.
        constexpr int64_t kSmall = int64_t{1} << 61;
        if (s.nthB > -kSmall && s.nthB < kSmall && pos.index < kSmall) {
            const int64_t diff = pos.index - s.nthB;
            if (s.nthA == 0) return diff == 0;
            return diff % s.nthA == 0 && diff / s.nthA >= 0;
        }
        // Here B may be near the ends of its type. With B at -2^63 and position 1 the difference
        // is 2^63 + 1, more than a signed 64-bit number holds.
        const __int128 diff = static_cast<__int128>(pos.index) - s.nthB;
        if (s.nthA == 0) return diff == 0;
        return diff % s.nthA == 0 && diff / s.nthA >= 0;
    }
    return true;
}

// The names an element adds to its descendants' ancestors.
nameFilter namesOf(const html::Node& node, const std::string* id, const std::string* classes) {
    nameFilter f;
    // Kinds and spelling must agree with those parseCompound puts into a compound's filter, or
    // mayHold would say no to an ancestor that matches.
    f.addTag(node.Tag);
    if (id != nullptr) f.addID(*id);
    if (classes != nullptr) f.addClasses(*classes);
    return f;
}

// The test of one compound as a text, so that equal compounds of any rule share what a search
// for them found.
std::string keyOf(const simpleSel& s) {
    // The key must cover every condition matchesSimple reads. A field added there and not here
    // would let two different compounds share kept answers. Classes stay in written order, so
    // ".a.b" and ".b.a" get two keys, which costs a second search but gives no wrong answer.
    std::string key;
    key += s.firstChild ? 'f' : '-';
    key += s.lastChild ? 'l' : '-';
    if (s.nthSet) key += std::to_string(s.nthA) + "n" + std::to_string(s.nthB);
    for (const std::string* part : {&s.tag, &s.id}) {
        // The zero byte is written even for an empty part, so tag "a" with id "b" cannot look like
        // tag "ab". "li.a:first-child" gives "f-", then a zero byte and "li", a zero byte for the
        // missing id, and a zero byte and "a".
        key += '\0';
        key += *part;
    }
    for (const std::string& c : s.classes) {
        key += '\0';
        key += c;
    }
    return key;
}

}  // namespace

// The kind goes in first, so a tag "a" and a class "a" hash apart. Both nameFilter and RuleIndex
// rely on this function.
uint64_t nameHash(char kind, std::string_view name) {
    // FNV-1a over the kind and the name: names are short.
    uint64_t h = 0xcbf29ce484222325ULL;
    h = (h ^ static_cast<unsigned char>(kind)) * 0x100000001b3ULL;
    // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed, and
    // would change the upper bits as well.
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return h;
}

void nameFilter::add(char kind, std::string_view name) {
    // The hash's top bits, spread by a Fibonacci multiply.
    const uint64_t bit = (nameHash(kind, name) * 0x9E3779B97F4A7C15ULL) >> 57;
    // The upper bit picks the word and the lower six the place in it: 70 goes to word 1, bit 6.
    bits[bit >> 6] |= uint64_t{1} << (bit & 63);
}

void nameFilter::addClasses(std::string_view attr) {
    // anyWord serves here to visit the words, not to look for one, so the callback never reports a
    // hit.
    internal::anyWord(attr, [&](std::string_view name) {
        addClass(name);
        return false;
    });
}

// "ul#nav li.on:first-child" gives 10001 for the first compound and 201 for the second, 10202 in
// all. parseSelector lets through at most 64 compounds, so the tags of a parsed selector add up to
// 64 at most and cannot outweigh one class.
int64_t selector::specificity() const {
    int64_t sum = 0;
    for (const simpleSel& s : parts) {
        if (!s.id.empty()) sum += 10000;
        sum += 100 * static_cast<int64_t>(s.classes.size());
        sum += 100 * (int64_t{s.firstChild} + int64_t{s.lastChild} + int64_t{s.nthSet});
        if (!s.tag.empty()) sum += 1;
    }
    return sum;
}

bool matchesMedia(const mediaQuery& q, int64_t width) {
    if (q.never) return false;
    if (q.hasMin && width < q.minWidth) return false;
    if (q.hasMax && width > q.maxWidth) return false;
    return true;
}

bool Rule::AppliesAt(int64_t width) const {
    return !media || matchesMedia(*media, width);
}

std::optional<int64_t> ParsePxOK(std::string_view text) {
    text = TrimSpace(text);
    // The suffix is matched in lower case only, and the number is trimmed again: " 12 px " becomes
    // "12 px", then "12 ", then "12". Any other unit stays in the text given to parseInteger.
    if (text.size() >= 2 && text.substr(text.size() - 2) == "px")
        text = TrimSpace(text.substr(0, text.size() - 2));
    return internal::parseInteger(text);
}

// A 0 here may be a real zero or unreadable text; a caller that must tell them apart needs
// ParsePxOK.
int64_t ParsePx(std::string_view text) {
    return ParsePxOK(text).value_or(0);
}

// The word "print" settles the query before any width is read. A query with neither print nor a
// readable width, such as "screen", leaves every flag off, and matchesMedia then accepts any
// width. With min-width 600px and max-width 900px, widths 600 to 900 pass.
mediaQuery parseMediaQuery(std::string_view query) {
    const std::string q = ToLowerASCII(query);
    mediaQuery m;
    if (containsWord(q, "print")) {
        m.never = true;
        return m;
    }
    if (const std::optional<int64_t> v = extractPxFeature(q, "min-width")) {
        m.hasMin = true;
        m.minWidth = *v;
    }
    if (const std::optional<int64_t> v = extractPxFeature(q, "max-width")) {
        m.hasMax = true;
        m.maxWidth = *v;
    }
    return m;
}

Decls parseDecls(std::string_view text) {
    Decls decls;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i != text.size() && text[i] != ';') continue;
        const std::string_view piece = text.substr(start, i - start);
        start = i + 1;
        // Only the first colon splits, so a value may hold more of them: "--a: b:c" gives the name
        // "--a" and the value "b:c".
        const size_t colon = piece.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = TrimSpace(piece.substr(0, colon));
        const std::string_view value = TrimSpace(piece.substr(colon + 1));
        if (name.empty() || value.empty()) continue;
        // Custom property names are case-sensitive in CSS, so "--Gap" and "--gap" stay apart while
        // "COLOR" and "color" share one key.
        std::string key = name.substr(0, 2) == "--" ? std::string(name) : ToLowerASCII(name);
        // Assigning rather than emplacing is what lets the later declaration win.
        decls[std::move(key)] = std::string(value);
    }
    return decls;
}

// Expects lower case, which applyPseudo's caller provides, and removes spaces first. "-n + 3"
// becomes "-n+3", splits at the "n" into "-" and "+3", and gives A = -1 and B = 3, which positions
// 1 to 3 satisfy. Without an "n" the number is B and A is 0: that one position.
std::optional<Nth> parseNth(std::string_view arg) {
    std::string s;
    for (char c : arg) {
        if (c != ' ') s.push_back(c);
    }
    if (s == "odd") return Nth{.a = 2, .b = 1};
    if (s == "even") return Nth{.a = 2, .b = 0};
    const size_t n = s.find('n');
    if (n == std::string::npos) {
        const std::optional<int64_t> k = internal::parseInteger(s);
        if (!k) return std::nullopt;
        return Nth{.a = 0, .b = *k};
    }
    const std::string_view coef = std::string_view(s).substr(0, n);
    const std::string_view after = std::string_view(s).substr(n + 1);
    Nth nth;
    // A missing number before the "n" stands for 1, with or without a sign. These cases come first
    // because there are no digits for parseInteger to read.
    if (coef.empty() || coef == "+") {
        nth.a = 1;
    } else if (coef == "-") {
        nth.a = -1;
    } else {
        const std::optional<int64_t> a = internal::parseInteger(coef);
        if (!a) return std::nullopt;
        nth.a = *a;
    }
    if (!after.empty()) {
        // A sign must follow the "n", so "2n1" is refused and not read as 2n+1. With nothing after
        // the "n", B stays 0.
        if (after[0] != '+' && after[0] != '-') return std::nullopt;
        const std::optional<int64_t> b = internal::parseInteger(after);
        if (!b) return std::nullopt;
        nth.b = *b;
    }
    return nth;
}

std::optional<selector> parseSelector(std::string_view text) {
    text = TrimSpace(text);
    // Attribute tests are not supported, and the whole selector is dropped rather than matched
    // without them.
    if (text.empty() || text.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    selector sel;
    // Blanks leave no token behind, so two compounds in a row are the sign of a descendant
    // combinator.
    bool lastWasCompound = false;
    for (std::string_view token : tokenizeSelector(text)) {
        if (token == ">" || token == "+" || token == "~") {
            // A combinator needs a compound on its left. A doubled or trailing one passes here and
            // is caught by the count after the loop.
            if (sel.parts.empty()) return std::nullopt;
            sel.combs.push_back(token == ">"   ? kChild
                                : token == "+" ? kAdjacentSibling
                                               : kGeneralSibling);
            lastWasCompound = false;
            continue;
        }
        std::optional<simpleSel> compound = parseCompound(token);
        if (!compound) return std::nullopt;
        // Pushed before its right-hand compound, so that combs[i] stays between parts[i] and
        // parts[i + 1].
        if (lastWasCompound) sel.combs.push_back(kDescendant);
        sel.parts.push_back(std::move(*compound));
        if (sel.parts.size() > kMaxCompounds) return std::nullopt;
        lastWasCompound = true;
    }
    // Every compound after the first comes with at least one combinator, so a surplus cannot
    // cancel out: "a >" has 1 part and 1 combinator, "a > > b" has 2 and 2, and both are refused.
    if (sel.parts.empty() || sel.combs.size() + 1 != sel.parts.size()) return std::nullopt;
    // Siblings have the same ancestors, so a compound left of a sibling step can still be an
    // ancestor of the subject. In "a > b + c d", "a" and "c" are collected; "b" is not, being only
    // the sibling of an ancestor.
    for (size_t i = 0; i < sel.combs.size(); i++) {
        if (sel.combs[i] == kChild || sel.combs[i] == kDescendant)
            sel.ancestors.add(sel.parts[i].names);
    }
    return sel;
}

// The rules copy the strings they keep, so `text` need not outlive the call.
std::vector<Rule> ParseStylesheet(std::string_view text) {
    std::vector<Rule> rules;
    parseSheetInto(text, 0, std::nullopt, rules);
    return rules;
}

bool Matches(const selector& sel, const html::Node& node, const ParentMap& parents) {
    return Matches(sel, node, parents.LinkOf(&node), parents);
}

// Tests the subject, the last compound, first and then moves left one compound at a time.
// `current` and `link` stand on the element matched last, and the next combinator is followed from
// there.
bool Matches(const selector& sel, const html::Node& node, const ParentMap::Link* link,
             const ParentMap& parents) {
    // A selector built by hand may have any shape; this test is what makes parts.back() and
    // combs[i] valid below.
    if (sel.parts.empty() || sel.combs.size() + 1 != sel.parts.size()) return false;
    // The compounds that must match ancestors ask for names that none has.
    if (link != nullptr && parents.AncestorsKnown() && !link->ancestors.mayHold(sel.ancestors))
        return false;
    const html::Node* current = &node;
    if (!matchesSimple(current, link, sel.parts.back())) return false;
    // The decrement sits in the condition, so the first i is parts.size() - 2 and the loop ends
    // after 0 without the unsigned index wrapping into the body. A single compound skips it
    // entirely.
    for (size_t i = sel.parts.size() - 1; i-- > 0;) {
        const simpleSel& part = sel.parts[i];
        const html::Node* found = nullptr;
        const ParentMap::Link* foundLink = nullptr;
        // Keeps the link it looked up, so the next compound needs no second lookup for the same
        // element.
        auto step = [&](const html::Node* to) {
            const ParentMap::Link* l = parents.LinkOf(to);
            if (!matchesSimple(to, l, part)) return false;
            found = to;
            foundLink = l;
            return true;
        };
        switch (sel.combs[i]) {
            case kChild:
                step(link != nullptr ? link->parent : nullptr);
                break;
            case kAdjacentSibling:
                step(link != nullptr ? link->previous : nullptr);
                break;
            case kGeneralSibling:
                found = parents.PreviousMatching(current, keyOf(part), [&](const html::Node& n) {
                    return matchesSimple(&n, parents.LinkOf(&n), part);
                });
                foundLink = parents.LinkOf(found);
                break;
            case kDescendant:
                // No ancestor has one of the names: the walk would find none.
                if (link != nullptr && parents.AncestorsKnown() &&
                    !link->ancestors.mayHold(part.names))
                    return false;
                for (const html::Node* up = link != nullptr ? link->parent : nullptr;
                     up != nullptr;) {
                    const ParentMap::Link* l = parents.LinkOf(up);
                    if (matchesSimple(up, l, part)) {
                        found = up;
                        foundLink = l;
                        break;
                    }
                    // The root has no link, so it is tested as an ancestor and then ends the walk.
                    up = l != nullptr ? l->parent : nullptr;
                }
                break;
        }
        if (found == nullptr) return false;
        current = found;
        link = foundLink;
    }
    return true;
}

RuleIndex::RuleIndex(const std::vector<Rule>& rules) : rules_(&rules) {
    // The size must be a power of two because probing masks the hash. A rule adds one group at
    // most, so twice the rule count keeps free slots, without which a search for a missing name
    // would never end. 20 rules take 64 slots.
    size_t size = 16;
    while (size < 2 * rules.size()) size *= 2;
    groups_.resize(size);
    // Going through the rules in order leaves each group's places ascending, which the merging in
    // Candidates depends on.
    for (size_t i = 0; i < rules.size(); i++) {
        const auto at = static_cast<uint32_t>(i);
        if (rules[i].sel.parts.empty()) {
            any_.push_back(at);
            continue;
        }
        const simpleSel& last = rules[i].sel.parts.back();
        // One group is enough, since a matching element must have every name of the compound:
        // "li.item.on" is filed under the class "item" alone. The other conditions are left to
        // Matches.
        if (!last.id.empty()) {
            add('#', last.id).rules.push_back(at);
        } else if (!last.classes.empty()) {
            add('.', last.classes.front()).rules.push_back(at);
            // Lets Candidates skip splitting class attributes when no rule is filed under a class.
            anyClass_ = true;
        } else if (!last.tag.empty()) {
            add('t', last.tag).rules.push_back(at);
        } else {
            any_.push_back(at);
        }
    }
}

// Probes slot by slot from the hash and claims the first free one if the name is not met before
// it. `groups_` never grows after the constructor sizes it, so the probing sequence of a name
// stays the same.
RuleIndex::group& RuleIndex::add(char kind, std::string_view name) {
    const uint64_t hash = nameHash(kind, name);
    const size_t mask = groups_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        group& g = groups_[at];
        if (g.kind == 0) {
            g.hash = hash;
            g.kind = kind;
            g.name = std::string(name);
            return g;
        }
        if (g.hash == hash && g.kind == kind && g.name == name) return g;
    }
}

// Must hash and step just as add does. Groups are never removed, so the first free slot proves
// that the name is absent.
const RuleIndex::group* RuleIndex::find(char kind, std::string_view name) const {
    const uint64_t hash = nameHash(kind, name);
    const size_t mask = groups_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const group& g = groups_[at];
        if (g.kind == 0) return nullptr;
        if (g.hash == hash && g.kind == kind && internal::sameBytes(g.name, name)) return &g;
    }
}

void RuleIndex::Candidates(const html::Node& node, const ParentMap::Link* link,
                           std::vector<const Rule*>& out) const {
    out.clear();
    if (node.Type != html::NodeType::Element) return;
    // The rules lie in one array, so comparing pointers to them compares their places in cascade
    // order.
    const Rule* const first = rules_->data();
    // Each group is in rule order and a rule sits in one group only: merging the groups met
    // keeps the order, and a class named twice is the one way to meet a group twice.
    std::array<const group*, 8> met{};
    size_t nMet = 0;
    bool sortAfter = false;
    // Merges in place from the back: `out` grows first, and k always equals i + j, so no unread
    // element is overwritten. With places 1, 4 in `out` and 2, 3 to add, it writes 4, 3, 2 and
    // leaves 1 where it is. Once j is 0 the rest is already in place.
    auto merge = [&](const std::vector<uint32_t>& at) {
        if (at.empty()) return;
        size_t i = out.size();
        size_t j = at.size();
        out.resize(i + j);
        for (size_t k = out.size(); j > 0;) {
            const Rule* r = first + at[j - 1];
            if (i > 0 && out[i - 1] > r) {
                out[--k] = out[--i];
            } else {
                out[--k] = r;
                --j;
            }
        }
    };
    auto add = [&](const group* g) {
        if (g == nullptr) return;
        for (size_t i = 0; i < nMet; i++) {
            if (met[i] == g) return;
        }
        if (nMet < met.size()) {
            met[nMet++] = g;
        } else {
            // A group met after the array is full is not remembered, so a class repeated later
            // could merge it twice; the pass at the end removes the doubles.
            sortAfter = true;
        }
        merge(g->rules);
    };
    merge(any_);
    add(find('t', node.Tag));
    const std::string* id = link != nullptr ? link->id : attrOf(node, "id");
    const std::string* cls = link != nullptr ? link->classes : attrOf(node, "class");
    if (id != nullptr) add(find('#', *id));
    if (cls != nullptr && anyClass_) {
        internal::anyWord(*cls, [&](std::string_view name) {
            add(find('.', name));
            return false;
        });
    }
    if (sortAfter) {
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
}

ParentMap BuildParents(const html::Node& root) {
    ParentMap parents;
    // Counts the children only, since the root gets no link. The first walk exists to know this
    // number before the table and the links are made.
    size_t nodes = 0;
    std::vector<const html::Node*> stack{&root};
    while (!stack.empty()) {
        const html::Node* node = stack.back();
        stack.pop_back();
        nodes += node->Children.size();
        for (const html::NodePtr& child : node->Children) {
            if (!child->Children.empty()) stack.push_back(child.get());
        }
    }
    size_t size = 16;
    while (size < 2 * nodes) size *= 2;
    parents.table_.resize(size);
    parents.links_.reserve(nodes);
    // Each node with its link (null for the root).
    std::vector<std::pair<const html::Node*, const ParentMap::Link*>> todo{{&root, nullptr}};
    // An explicit stack keeps deep trees off the call stack. A child is queued only after its link
    // is filled, so its ancestors are ready when its own children are visited.
    while (!todo.empty()) {
        const auto [node, link] = todo.back();
        todo.pop_back();
        // Counted ahead because each element's position holds the total as well as its own index.
        int64_t elements = 0;
        for (const html::NodePtr& child : node->Children) {
            if (child->Type == html::NodeType::Element) elements++;
        }
        // What the element children get: the node's own ancestors and the node's names.
        nameFilter ancestors;
        if (elements > 0 && node->Type == html::NodeType::Element) {
            if (link != nullptr) {
                ancestors = link->ancestors;
                ancestors.add(namesOf(*node, link->id, link->classes));
            } else {
                ancestors = namesOf(*node, attrOf(*node, "id"), attrOf(*node, "class"));
            }
        }
        const html::Node* previous = nullptr;
        int64_t index = 0;
        for (const html::NodePtr& child : node->Children) {
            ParentMap::Link& l = parents.add(child.get());
            l.parent = node;
            l.previous = previous;
            if (child->Type == html::NodeType::Element) {
                l.pos = ParentMap::Position{++index, elements};
                l.id = attrOf(*child, "id");
                l.classes = attrOf(*child, "class");
                l.ancestors = ancestors;
                // Only elements move `previous` on, so a text node between two elements does not
                // hide the first from the second in a sibling test.
                previous = child.get();
            }
            if (!child->Children.empty()) todo.emplace_back(child.get(), &l);
        }
    }
    return parents;
}

size_t ParentMap::slotOf(const html::Node* node) const {
    // Fibonacci hashing spreads the pointers, whose low bits the allocator's alignment fixes.
    const uint64_t h =
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node)) * 0x9E3779B97F4A7C15ULL;
    // Takes the product's bits from 32 up, where the multiply has mixed the pointer well. The mask
    // needs a table size that is a power of two and not 0.
    return static_cast<size_t>(h >> 32) & (table_.size() - 1);
}

ParentMap::Link& ParentMap::add(const html::Node* node) {
    const size_t mask = table_.size() - 1;
    size_t at = slotOf(node);
    while (table_[at].node != nullptr && table_[at].node != node) at = (at + 1) & mask;
    entry& e = table_[at];
    // A node met twice (a child listed under two parents) keeps one link, the last one made;
    // the ancestors of the links below it may then have been taken along the other parent.
    if (e.node == node) {
        ancestorsKnown_ = false;
        return links_[e.link];
    }
    e.node = node;
    e.link = links_.size();
    return links_.emplace_back();
}

const ParentMap::Link* ParentMap::LinkOf(const html::Node* node) const {
    // An empty table has no slot to probe. A null node must be stopped too: it would equal a free
    // slot's node and be answered with a link that is not its own.
    if (table_.empty() || node == nullptr) return nullptr;
    const size_t mask = table_.size() - 1;
    for (size_t at = slotOf(node);; at = (at + 1) & mask) {
        const entry& e = table_[at];
        if (e.node == node) return &links_[e.link];
        if (e.node == nullptr) return nullptr;
    }
}

const html::Node* ParentMap::Parent(const html::Node* node) const {
    const Link* l = LinkOf(node);
    return l == nullptr ? nullptr : l->parent;
}

const html::Node* ParentMap::PreviousElement(const html::Node* node) const {
    const Link* l = LinkOf(node);
    return l == nullptr ? nullptr : l->previous;
}

ParentMap::Position ParentMap::PositionOf(const html::Node* node) const {
    const Link* l = LinkOf(node);
    return l == nullptr ? Position{} : l->pos;
}

// Walks left until a sibling passes or a node with a kept answer is met. For h1, p, p, p and a
// test for h1, a search from the last p stores h1 for all three, and a later one from the second p
// ends at its first lookup.
const html::Node* ParentMap::PreviousMatching(
    const html::Node* node, const std::string& key,
    const std::function<bool(const html::Node&)>& matches) const {
    auto& known = previousMatching_[key];
    // Every node stepped over before the search ends has the answer the search ends with.
    std::vector<const html::Node*> passed;
    const html::Node* answer = nullptr;
    for (const html::Node* at = node; at != nullptr;) {
        // The answer of `at` also serves the nodes to its right, because `at` itself either is the
        // start or has already failed the test.
        if (const auto it = known.find(at); it != known.end()) {
            answer = it->second;
            break;
        }
        passed.push_back(at);
        const html::Node* before = PreviousElement(at);
        if (before != nullptr && matches(*before)) {
            answer = before;
            break;
        }
        at = before;
    }
    // A null answer is kept as well, so a search that found nothing is not repeated.
    for (const html::Node* n : passed) known[n] = answer;
    return answer;
}

namespace {

struct BuiltIn {
    std::string_view tag;
    std::vector<std::pair<std::string_view, std::string_view>> decls;
};

// Built once, on the first call, and shared from then on; SortedRules copies the list before
// changing it.
const std::vector<Rule>& builtInRules() {
    static const std::vector<Rule> rules = [] {
        const std::array<BuiltIn, 11> table = {{
            {"a", {{"color", "#7ac8ff"}}},
            {"h1", {{"font-weight", "bold"}, {"font-size", "32px"}}},
            {"h2", {{"font-weight", "bold"}, {"font-size", "24px"}}},
            {"h3", {{"font-weight", "bold"}, {"font-size", "20px"}}},
            {"h4", {{"font-weight", "bold"}, {"font-size", "16px"}}},
            {"h5", {{"font-weight", "bold"}, {"font-size", "14px"}}},
            {"h6", {{"font-weight", "bold"}, {"font-size", "12px"}}},
            {"b", {{"font-weight", "bold"}}},
            {"strong", {{"font-weight", "bold"}}},
            {"th", {{"font-weight", "bold"}}},
            {"center", {{"text-align", "center"}}},
        }};
        std::vector<Rule> out;
        for (const BuiltIn& b : table) {
            Decls decls;
            for (const auto& [name, value] : b.decls) decls.emplace(name, value);
            Rule r;
            simpleSel part;
            part.tag = std::string(b.tag);
            // Done by hand here, as parseCompound would. The selector's ancestor filter stays
            // empty, since a single compound has no ancestor to ask for.
            part.names.addTag(part.tag);
            r.sel.parts.push_back(std::move(part));
            r.decls = std::make_shared<const Decls>(std::move(decls));
            // The 11 is the length of the table and must change with it. The orders run from -11
            // to -1, below the 0 of the first sheet rule, so at equal specificity a sheet rule
            // comes later and wins.
            r.order = static_cast<int64_t>(out.size()) - 11;
            out.push_back(std::move(r));
        }
        return out;
    }();
    return rules;
}

}  // namespace

std::vector<Rule> SortedRules(std::vector<Rule> rules) {
    std::vector<Rule> out = builtInRules();
    out.reserve(out.size() + rules.size());
    for (size_t i = 0; i < rules.size(); ++i) {
        out.push_back(std::move(rules[i]));
        // Numbers by place in the argument, so a list joined from several parsed sheets, each
        // numbered from 0, still sorts with later sheets after earlier ones.
        out.back().order = static_cast<int64_t>(i);
    }
    // Ascending, so that a rule applied later overrides: a sheet's "b" rule has specificity 1 like
    // the built-in one, but its order is at least 0 against -4.
    std::stable_sort(out.begin(), out.end(), [](const Rule& a, const Rule& b) {
        const int64_t sa = a.sel.specificity();
        const int64_t sb = b.sel.specificity();
        if (sa != sb) return sa < sb;
        return a.order < b.order;
    });
    return out;
}

}  // namespace zelko::css
