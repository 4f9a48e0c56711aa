#pragma once

// Style sheets as the engine reads them: rules with their selectors and declaration blocks,
// the "@media" width conditions, selector matching against the document tree and the order in
// which the cascade applies the rules. Nothing here reports an error: what cannot be read is
// dropped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "web/html/node.h"

namespace zelko::css {

// How two compounds of a selector are joined.
enum combinator : int {
    kDescendant = 0,
    kChild = 1,
    kAdjacentSibling = 2,
    kGeneralSibling = 3,
};

// The hash of a tag ('t'), id ('#') or class ('.') name.
uint64_t nameHash(char kind, std::string_view name);

// A set of an element's tag, id and class names, kept as bits of their hashes: a name missing
// from the set is surely missing; one present may be another name's bit.
struct nameFilter {
    std::array<uint64_t, 2> bits{};

    void addTag(std::string_view tag) { add('t', tag); }
    void addID(std::string_view id) { add('#', id); }
    void addClass(std::string_view name) { add('.', name); }
    // Adds every class of a class attribute.
    void addClasses(std::string_view attr);
    void add(const nameFilter& other) {
        bits[0] |= other.bits[0];
        bits[1] |= other.bits[1];
    }
    // Whether every name of `want` may be in the set.
    bool mayHold(const nameFilter& want) const {
        return (bits[0] & want.bits[0]) == want.bits[0] && (bits[1] & want.bits[1]) == want.bits[1];
    }

  private:
    void add(char kind, std::string_view name);
};

// One compound selector: a tag, an id, classes and the three structural pseudo-classes.
struct simpleSel {
    std::string tag;  // lower case; empty for "*" or none
    std::string id;
    std::vector<std::string> classes;
    bool firstChild = false;
    bool lastChild = false;
    bool nthSet = false;
    int64_t nthA = 0;
    int64_t nthB = 0;
    // The tag, id and classes above; an empty filter (as a compound built by hand has) asks
    // for nothing.
    nameFilter names;
};

// Compounds left to right; combs[i] joins parts[i] to parts[i + 1].
struct selector {
    std::vector<simpleSel> parts;
    std::vector<combinator> combs;
    // The names of the compounds an ancestor of the subject must match: those joined to the
    // next by a child or descendant combinator. Empty (asking for nothing) when built by hand.
    nameFilter ancestors;

    // 10000 per id, 100 per class or pseudo-class, 1 per tag, summed over the compounds.
    int64_t specificity() const;
};

// A parsed "@media" condition: only the px widths and print are understood.
struct mediaQuery {
    bool hasMin = false;
    bool hasMax = false;
    int64_t minWidth = 0;
    int64_t maxWidth = 0;
    bool never = false;
};

// Property name (lower case; custom properties as written) to trimmed value text.
using Decls = std::map<std::string, std::string>;

// One selector with its declarations; the selectors of one group share one block.
struct Rule {
    selector sel;
    std::shared_ptr<const Decls> decls;
    int64_t order = 0;
    std::optional<mediaQuery> media;

    // Whether the rule takes part at a viewport `width` in pixels.
    bool AppliesAt(int64_t width) const;
};

// The links of a tree that matching follows: each node's parent, and each element's place
// among its parent's element children with the element before it, so that sibling tests take
// a step where a scan of the parent's children would take one for every child; each element's
// id and class attributes, and the names of all its ancestors, so that a descendant test turns
// most elements away without walking up. Made by BuildParents; the tree must not change while
// the map is used. One thread at a time: the search for an earlier sibling keeps what it found
// in the map.
class ParentMap {
  public:
    // An element's place among its parent's element children, from 1.
    struct Position {
        int64_t index = 1;
        int64_t count = 1;
    };
    // What matching reads of one node.
    struct Link {
        const html::Node* parent = nullptr;
        const html::Node* previous = nullptr;  // element
        Position pos;                          // elements only
        // The id and class attributes of an element; null when it has none.
        const std::string* id = nullptr;
        const std::string* classes = nullptr;
        // The tag, id and classes of every ancestor, for elements.
        nameFilter ancestors;
    };

    // The node's parent; null for the root and for nodes outside the tree.
    const html::Node* Parent(const html::Node* node) const;
    // The nearest element sibling before the node, or null.
    const html::Node* PreviousElement(const html::Node* node) const;
    // {1, 1} for a node without a parent.
    Position PositionOf(const html::Node* node) const;
    // The node's link; null for the root and for nodes outside the tree.
    const Link* LinkOf(const html::Node* node) const;
    // Whether each link's ancestors hold the names along its chain of parents, as they do
    // unless a node sits under two parents.
    bool AncestorsKnown() const { return ancestorsKnown_; }
    // The nearest element sibling before the node for which `matches` holds, or null. `key`
    // names the test: a key is always given with the same test, whose answers are kept, so
    // the siblings of a run are each tested once whatever node the search starts from.
    const html::Node* PreviousMatching(const html::Node* node, const std::string& key,
                                       const std::function<bool(const html::Node&)>& matches) const;

  private:
    friend ParentMap BuildParents(const html::Node& root);
    // The link of a node, made when it has none; the table has room for every node, and
    // links_ for every link without moving.
    Link& add(const html::Node* node);

    // Matching asks for links a hundred times a node: an open table, at most half full, that
    // a lookup mostly finds in its first slot. Its entries are small and point into links_,
    // which holds the links in the order of the walk that made them, a node's children side
    // by side.
    struct entry {
        const html::Node* node = nullptr;
        size_t link = 0;
    };
    size_t slotOf(const html::Node* node) const;
    std::vector<entry> table_;
    std::vector<Link> links_;
    bool ancestorsKnown_ = true;
    // By key, each node searched from or stepped over to the answer of its search.
    mutable std::unordered_map<std::string,
                               std::unordered_map<const html::Node*, const html::Node*>>
        previousMatching_;
};

// Bounds that keep hostile sheets cheap: "@media" blocks nested deeper than this lose their
// rules, and a selector of more compounds than this is dropped.
inline constexpr int kMaxMediaNesting = 16;
inline constexpr size_t kMaxCompounds = 64;

// The rules of a sheet in source order, numbered 0, 1, 2 ... Never fails.
std::vector<Rule> ParseStylesheet(std::string_view text);

// Whether `node` matches `sel`, walking ancestors and siblings through `parents`, which holds
// the node's tree.
bool Matches(const selector& sel, const html::Node& node, const ParentMap& parents);
// The same with the node's link in `parents` (null when it has none) already found.
bool Matches(const selector& sel, const html::Node& node, const ParentMap::Link* link,
             const ParentMap& parents);

// The parent of every node under `root`, text nodes included.
ParentMap BuildParents(const html::Node& root);

// The built-in rules (orders -11 to -1) and then `rules` (renumbered 0, 1, 2 ...), stably
// sorted by specificity and then order: the cascade applies them first to last.
std::vector<Rule> SortedRules(std::vector<Rule> rules);

// Sorted rules grouped by the id, else the first class, else the tag of their last compound,
// so that a node is tried only against the rules that can match it; the others go to a group
// every node tries. Refers to `rules`, which must outlive it unchanged.
class RuleIndex {
  public:
    explicit RuleIndex(const std::vector<Rule>& rules);

    // The rules whose last compound may match `node`, in the order of `rules`, each once.
    // `link` is the node's own in the map of its tree, or null when it has none.
    void Candidates(const html::Node& node, const ParentMap::Link* link,
                    std::vector<const Rule*>& out) const;
    const std::vector<Rule>& rules() const { return *rules_; }

  private:
    // The rules of one id, class or tag, by their places in `rules`, in order.
    struct group {
        uint64_t hash = 0;
        char kind = 0;  // 0 for a free slot
        std::string name;
        std::vector<uint32_t> rules;
    };
    group& add(char kind, std::string_view name);
    const group* find(char kind, std::string_view name) const;

    const std::vector<Rule>* rules_;
    // An open table, at most half full.
    std::vector<group> groups_;
    bool anyClass_ = false;
    std::vector<uint32_t> any_;
};

// Whether `q` allows a viewport `width`; both bounds are inclusive.
bool matchesMedia(const mediaQuery& q, int64_t width);

// A declaration block's text to its map; later declarations of a name replace earlier ones.
Decls parseDecls(std::string_view text);

// An optionally signed decimal integer with optional "px": the value, or none.
std::optional<int64_t> ParsePxOK(std::string_view text);
// ParsePxOK, with 0 for text that does not parse.
int64_t ParsePx(std::string_view text);

// One selector of a group; none when it cannot be read.
std::optional<selector> parseSelector(std::string_view text);

// A "@media" query text (what lies between "@media" and "{").
mediaQuery parseMediaQuery(std::string_view query);

// The A and B of an nth-child argument.
struct Nth {
    int64_t a = 0;
    int64_t b = 0;
};
std::optional<Nth> parseNth(std::string_view arg);

}  // namespace zelko::css
