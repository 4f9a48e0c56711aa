/*
 * Exercises the stylesheet half of the CSS engine: splitting text into rules, reading media
 * queries, declarations and selectors, and matching selectors against a parsed HTML tree. Most
 * tests walk a table of inputs with expected results and print the failing input. The expected
 * values also fix what happens to malformed text: a bad selector, number or declaration yields no
 * value or is dropped, while its readable neighbours survive. Later tests chain the steps as page
 * styling does, from parsed rules through sorting and preparation to the cascade, with a parent
 * map built from the same tree.
 */
#include "web/css/sheet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "web/css/style.h"
#include "web/html/parse.h"

namespace zelko::css {
namespace {

// Depth-first search that tests a node before its children, so with duplicate ids the first in
// document order wins. The result points into the tree and is valid only while the tree lives;
// null means that no node has the id.
const html::Node* byId(const html::Node& node, std::string_view id) {
    if (const auto it = node.Attrs.find("id"); it != node.Attrs.end() && it->second == id)
        return &node;
    for (const html::NodePtr& child : node.Children) {
        if (const html::Node* found = byId(*child, id)) return found;
    }
    return nullptr;
}

// The tag of each rule's last compound with its order, as "tag@order".
std::vector<std::string> describe(const std::vector<Rule>& rules) {
    std::vector<std::string> out;
    for (const Rule& r : rules) {
        // Taking the last compound needs a selector with at least one. A tag hides an id here, and
        // classes don't show, so a class-only compound would read as "*".
        const simpleSel& last = r.sel.parts.back();
        std::string name = last.tag.empty() ? (last.id.empty() ? "*" : "#" + last.id) : last.tag;
        out.push_back(name + "@" + std::to_string(r.order));
    }
    return out;
}

TEST(Sheet, ParseStylesheet) {
    struct Case {
        std::string css;
        std::vector<std::string> rules;
    };
    // Orders count accepted selectors, not blocks: in "p, , em, div: { x: y }" the empty and
    // malformed entries use up no number, so em gets 1. Rules inside @media draw from the same
    // sequence as those around it. An empty block still makes a rule, but a block left open at the
    // end of the text makes none.
    const std::vector<Case> cases = {
        {"h1, h2 { color: red }", {"h1@0", "h2@1"}},
        {"a:hover, a { color: red }", {"a@0"}},
        {"input[type=text] { }", {}},
        {"div { a: b } p { color: red", {"div@0"}},
        {"p { color: red }}", {"p@0"}},
        {"  ", {}},
        {"p, , em, div: { x: y }", {"p@0", "em@1"}},
        {"p { color: red } @media (min-width: 1px) { p { color: blue } } em {}",
         {"p@0", "p@1", "em@2"}},
        {"@MEDIA print { p { a: b } div { a: b } } em { a: b }", {"p@0", "div@1", "em@2"}},
        {"@media screen p { a: b }", {}},
        {"@media screen { p { a: b }", {}},
        {"p { a: b } @media", {"p@0"}},
        {"div { x: { y } } p {}", {"div@0", "p@1"}},
        {"@import url(x.css); p { color: red }", {"p@0"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(ParseStylesheet(c.css)), c.rules) << c.css;
    }
}

TEST(Sheet, GroupSharesOneBlockAndMediaIsOutermost) {
    const std::vector<Rule> group = ParseStylesheet("h1, h2 { color: red; COLOR: blue }");
    ASSERT_EQ(group.size(), 2u);
    // Compares addresses, not contents: selectors of one group must point at the same declaration
    // block. PreparedRules also keeps one prepared block per shared block.
    EXPECT_EQ(group[0].decls.get(), group[1].decls.get());
    // Property names are folded to lower case, so COLOR overwrites color and the later value is
    // the one kept.
    EXPECT_EQ(*group[0].decls, (Decls{{"color", "blue"}}));
    EXPECT_FALSE(group[0].media.has_value());

    const std::vector<Rule> nested =
        ParseStylesheet("@media (min-width: 100px) { @media print { p { a: b } } em { a: b } }");
    ASSERT_EQ(nested.size(), 2u);
    // Both rules must carry the outer min-width query. Had the inner print query been taken for p,
    // its `never` would be set and the minimum would be missing.
    for (const Rule& r : nested) {
        ASSERT_TRUE(r.media.has_value());
        EXPECT_FALSE(r.media->never);
        EXPECT_TRUE(r.media->hasMin);
        EXPECT_EQ(r.media->minWidth, 100);
    }
}

TEST(Sheet, NestingIsBounded) {
    std::string deep;
    // Nesting this deep would exhaust the stack if each level cost a recursive call, so the parser
    // has to give up on the block at some depth. It must still find the matching end, because the
    // em after it has to survive; em gets order 0, which shows that the dropped p used no number.
    for (int i = 0; i < 20000; ++i) deep += "@media screen {";
    deep += "p { a: b }";
    for (int i = 0; i < 20000; ++i) deep += "}";
    deep += " em { a: b }";
    EXPECT_EQ(describe(ParseStylesheet(deep)), (std::vector<std::string>{"em@0"}));

    std::string chain = "a";
    // Starts from one compound and adds kMaxCompounds more, one over the limit. Cutting the first
    // four characters, "a > ", leaves exactly kMaxCompounds, which must still parse.
    for (size_t i = 0; i < kMaxCompounds; ++i) chain += " > a";
    EXPECT_FALSE(parseSelector(chain).has_value());
    EXPECT_TRUE(parseSelector(chain.substr(4)).has_value());
}

TEST(Sheet, Media) {
    struct Case {
        std::string query;
        int64_t width;
        bool applies;
    };
    // Width bounds are inclusive: max-width 600px holds at 600 and fails at 601. Conditions that
    // can't be read, such as 40em, 1.5px or a missing colon, are ignored and don't exclude the
    // rule. The word print turns the rule off wherever it stands in the query, but only as a whole
    // word, so "printer" has no effect.
    const std::vector<Case> cases = {
        {"(max-width: 600px)", 600, true},
        {"(max-width: 600px)", 601, false},
        {"(min-width: 600px)", 600, true},
        {"(min-width: 600px)", 599, false},
        {"screen and (min-width: 100px) and (max-width: 200px)", 201, false},
        {"only screen and (min-width:100 px) and (max-width:200px)", 150, true},
        {"print", 800, false},
        {"screen, print", 800, false},
        {"not print", 800, false},
        {"(orientation:print)", 800, false},
        {"printer", 800, true},
        {"(min-width: 40em)", 1, true},
        {"(max-width: 10PX)", 11, false},
        {"(max-width: 1.5px)", 10000, true},
        {"(MAX-WIDTH: 10px)", 11, false},
        {"(max-width 10px)", 11, true},
    };
    for (const Case& c : cases) {
        const std::vector<Rule> rules = ParseStylesheet("@media " + c.query + " { p { a: b } }");
        // Stops the test before rules[0] is read from an empty list.
        ASSERT_EQ(rules.size(), 1u) << c.query;
        EXPECT_EQ(rules[0].AppliesAt(c.width), c.applies) << c.query << " at " << c.width;
    }
    // A rule outside @media has no width condition, so even a negative width passes.
    EXPECT_TRUE(ParseStylesheet("p { a: b }")[0].AppliesAt(-5));
}

TEST(Sheet, ParsePx) {
    struct Case {
        std::string text;
        std::optional<int64_t> px;
    };
    // Spaces may surround the number and precede the unit, but not split the sign from its digits.
    // The unit is matched in lower case here, although a media query accepts 10PX. Both ends of
    // the int64_t range are readable, and one past the maximum is rejected, not wrapped or
    // clamped.
    const std::vector<Case> cases = {
        {"12", 12},
        {" -3px ", -3},
        {"+4 px", 4},
        {"4PX", std::nullopt},
        {"1.5px", std::nullopt},
        {"px", std::nullopt},
        {"- 3", std::nullopt},
        {"", std::nullopt},
        {"5em", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808px", INT64_MIN},
        {"9223372036854775808", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParsePxOK(c.text), c.px) << c.text;
        // ParsePx reports unreadable text as 0, so a caller that must tell that from a real zero
        // needs ParsePxOK.
        EXPECT_EQ(ParsePx(c.text), c.px.value_or(0)) << c.text;
    }
}

TEST(Sheet, ParseDecls) {
    struct Case {
        std::string text;
        Decls decls;
    };
    // The first colon splits name from value, so "a:b:c" gives a the value "b:c". Ordinary names
    // are lower-cased while names starting with "--" keep their case. Semicolons split even inside
    // parentheses: the url value ends at "data:a", and the leftover "b)" is dropped for having no
    // colon. "!important" stays in the value as plain text.
    const std::vector<Case> cases = {
        {"color: red; COLOR : blue", {{"color", "blue"}}},
        {"--Main: Blue ; --Main:x", {{"--Main", "x"}}},
        {"a:b:c", {{"a", "b:c"}}},
        {"; ;x; :y; z: ", {}},
        {"background: url(data:a;b)", {{"background", "url(data:a"}}},
        {"width: 1px !important", {{"width", "1px !important"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseDecls(c.text), c.decls) << c.text;
    }
}

TEST(Selector, ParseAndSpecificity) {
    struct Case {
        std::string text;
        int64_t specificity;  // -1: rejected
    };
    // An id weighs 10000, a class or pseudo-class 100 and a tag 1, while "*" and combinators add
    // nothing. So "#x.y.z p" is 10000 + 100 + 100 + 1 = 10201.
    const std::vector<Case> cases = {
        {"*", 0},
        {"* > *", 0},
        {"*.a", 100},
        {"DIV P", 2},
        {"#x.y.z p", 10201},
        {".Nav > li:first-child", 201},
        {"li:nth-child( 2n + 1 )", 101},
        {"li:first-child:last-child", 201},
        {"a + b ~ c", 3},
        {"a>b", 2},
        {"", -1},
        {"div:", -1},
        {"a..b", -1},
        {"::before", -1},
        {"a#", -1},
        {"#a#b", -1},
        {"a >", -1},
        {"> a", -1},
        {"a > > b", -1},
        {"a:hover", -1},
        {"a:not(b)", -1},
        {"p:nth-of-type(1)", -1},
        {"li:nth-child(2n+)", -1},
        {"a[href]", -1},
    };
    for (const Case& c : cases) {
        const std::optional<selector> sel = parseSelector(c.text);
        // The -1 can't be mistaken for a real result, since the lowest weight is 0, for "*".
        EXPECT_EQ(sel ? sel->specificity() : -1, c.specificity) << c.text;
    }
    // Tags and pseudo-classes ignore case and are stored in lower case; ids and classes keep
    // theirs, which is why ".nav" fails to match class "Nav" in the Matches test.
    const std::optional<selector> cased = parseSelector("DIV#Top.Nav:FIRST-CHILD");
    ASSERT_TRUE(cased.has_value());
    EXPECT_EQ(cased->parts[0].tag, "div");
    EXPECT_EQ(cased->parts[0].id, "Top");
    EXPECT_EQ(cased->parts[0].classes, std::vector<std::string>{"Nav"});
    EXPECT_TRUE(cased->parts[0].firstChild);
}

TEST(Selector, ParseNth) {
    struct Case {
        std::string arg;
        std::optional<std::pair<int64_t, int64_t>> ab;
    };
    // Pairs are a and b of "an+b": "odd" is 2n+1, a bare number has a = 0, and a bare n has a = 1.
    // After n, a further number needs a sign, so "2n1" is rejected, as is a number too large for
    // 64 bits.
    const std::vector<Case> cases = {
        {"odd", {{2, 1}}},
        {"even", {{2, 0}}},
        {"3", {{0, 3}}},
        {"-2", {{0, -2}}},
        {"-n+3", {{-1, 3}}},
        {"n", {{1, 0}}},
        {"+n-2", {{1, -2}}},
        {" 2 n + 1 ", {{2, 1}}},
        {"2n+", std::nullopt},
        {"2n1", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Nth> nth = parseNth(c.arg);
        // Must be fatal, because the comparison below dereferences c.ab on the strength of nth
        // being set.
        ASSERT_EQ(nth.has_value(), c.ab.has_value()) << c.arg;
        if (nth) {
            EXPECT_EQ(std::make_pair(nth->a, nth->b), *c.ab) << c.arg;
        }
    }
}

TEST(Selector, Matches) {
    // The loose " text " between l1 and l2 is there to show that positions and sibling steps count
    // elements alone: l2 is still the second child and still matches "li + li".
    const html::NodePtr root = html::Parse(
        "<div class=\"Nav\" id=\"nav\"><ul><li id=\"l1\">a</li> text <li id=\"l2\">b</li><li "
        "id=\"l3\">c</li>"
        "<li id=\"l4\">d</li><li id=\"l5\">e</li></ul></div>"
        "<div><p id=\"p1\"><span id=\"s1\">x</span></p></div>"
        "<div><p class=\"x\twide\" id=\"p2\"><b id=\"b1\">y</b></p></div>"
        "<div><section><article><section><span "
        "id=\"s3\">z</span></section></article></section></div>");
    const ParentMap parents = BuildParents(*root);
    struct Case {
        std::string sel;
        std::string id;
        bool match;
    };
    // For ":nth-child(-n+3)" n runs from 0 up, giving positions 3, 2 and 1, so l3 matches and l4
    // doesn't. The case with the largest int64_t checks the arithmetic at its limit: l5 is at
    // position 5, and the odd maximum minus 5 is even, so some n reaches it.
    const std::vector<Case> cases = {
        {".Nav > ul > li:first-child", "l1", true},
        {".nav li", "l1", false},
        {"li:first-child", "l2", false},
        {"li:nth-child(2)", "l2", true},
        {"li:nth-child(2n+1)", "l3", true},
        {"li:nth-child(2n+1)", "l2", false},
        {"li:nth-child(odd)", "l5", true},
        {":nth-child(-n+3)", "l3", true},
        {":nth-child(-n+3)", "l4", false},
        {"li:nth-child(0)", "l1", false},
        {"li:nth-child(-2n+9223372036854775807)", "l5", true},
        {"li:last-child", "l5", true},
        {"li:last-child", "l4", false},
        {"li + li", "l2", true},
        {"li + li", "l1", false},
        {"#l1 + #l3", "l3", false},
        {"#l1 ~ li", "l4", true},
        {"#l3 ~ #l2", "l2", false},
        {"DIV P", "p1", true},
        {"div span", "s1", true},
        {"#document:first-child", "nav", false},
        {"div > section span", "s3", false},
        {"section span", "s3", true},
        {"div > section article span", "s3", true},
        {"#nav li#l2.x", "l2", false},
        {"*", "s3", true},
        // Classes split at any white space; names an ancestor lacks, or that sit on different
        // ancestors than the compound asks, turn the element away.
        {".wide b", "b1", true},
        {"div p#p2.x.wide > b", "b1", true},
        {"div.wide b", "b1", false},
        {"p.Wide b", "b1", false},
        {"#p1 b", "b1", false},
        {"#nav li#l2", "l2", true},
        // A compound before a sibling combinator matches a sibling, not an ancestor.
        {"#nav + div span", "s1", true},
        {".Nav ~ div > p.x", "p2", true},
        {"#nav + div > p b", "b1", false},
    };
    for (const Case& c : cases) {
        const std::optional<selector> sel = parseSelector(c.sel);
        ASSERT_TRUE(sel.has_value()) << c.sel;
        const html::Node* node = byId(*root, c.id);
        ASSERT_NE(node, nullptr) << c.id;
        EXPECT_EQ(Matches(*sel, *node, parents), c.match) << c.sel << " on " << c.id;
    }
    // Text nodes have entries in the parent map but match no selector, not even "*". The root has
    // no parent, so walks up the tree end on null.
    const html::Node* text = byId(*root, "l1")->Children.at(0).get();
    ASSERT_EQ(text->Type, html::NodeType::Text);
    EXPECT_FALSE(Matches(*parseSelector("*"), *text, parents));
    EXPECT_EQ(parents.Parent(text), byId(*root, "l1"));
    EXPECT_EQ(parents.Parent(root.get()), nullptr);
}

// A long run of siblings is styled in linear time, with the results a short run would give:
// sibling combinators step back one sibling at a time and remember what they found, and
// positions are counted once per tree.
TEST(Selector, LongRunsOfSiblingsStyleInLinearTime) {
    constexpr int kSiblings = 80000;
    // The one em sits halfway: every p before it looks back to the start for an em.
    constexpr int kEm = kSiblings / 2;
    std::string page = "<div>";
    // The space after each element becomes a text node, so stepping back to a sibling has to skip
    // text as well.
    for (int i = 0; i < kSiblings; i++) page += i == kEm ? "<em></em> " : "<p></p> ";
    const html::NodePtr root = html::Parse(page + "</div>");
    const html::Node* div = html::findFirst(*root, "div");
    ASSERT_NE(div, nullptr);
    const std::vector<Rule> rules = SortedRules(
        ParseStylesheet("p + p { margin-top: 1px } em ~ p { margin-left: 2px } "
                        "em + p { margin-right: 3px } p:nth-child(2) { margin-bottom: 4px } "
                        "p:last-child { padding-top: 5px } em ~ * + p { padding-left: 6px }"));
    // The clock starts before the parent map and the rule index are built, so their cost counts
    // towards the limit too.
    const auto start = std::chrono::steady_clock::now();
    const ParentMap parents = BuildParents(*root);
    // Keeps a reference to `rules`, so that vector must stay alive and unchanged until the loop
    // ends.
    const PreparedRules index(rules);
    const LengthContext ctx{.PercentBase = 500, .ViewportW = 800, .ViewportH = 600};
    int at = 0, wrong = 0, firstWrong = -1;
    for (const html::NodePtr& child : div->Children) {
        // Skips the text nodes so that `at` numbers elements from 0; nth-child(2) is therefore at
        // 1.
        if (child->Type != html::NodeType::Element) continue;
        const Style s = Cascade(*child, index, parents, ctx, Style{});
        const bool p = at != kEm;
        const std::vector<int64_t> got = {s.MarginTop,    s.MarginLeft, s.MarginRight,
                                          s.MarginBottom, s.PaddingTop, s.PaddingLeft};
        // Entries follow the order of the rules in the sheet and of `got`. With the em at 40000,
        // the p at 40001 follows an em, not a p, so it misses "p + p" but gets "em + p". "em ~ * +
        // p" needs a previous sibling that itself comes after the em, so it starts at 40002.
        const std::vector<int64_t> want = {p && at > 0 && at != kEm + 1 ? 1 : 0,
                                           p && at > kEm ? 2 : 0,
                                           at == kEm + 1 ? 3 : 0,
                                           at == 1 ? 4 : 0,
                                           at == kSiblings - 1 ? 5 : 0,
                                           p && at > kEm + 1 ? 6 : 0};
        // The counter moves only on a mismatch, thanks to the short circuit, and its old value of
        // 0 marks the first one. Reporting once after the loop avoids thousands of failure
        // messages.
        if (got != want && wrong++ == 0) firstWrong = at;
        at++;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(at, kSiblings);
    EXPECT_EQ(wrong, 0) << "first at sibling " << firstWrong;
    // Styling in linear time takes well under a second, and a few under the sanitizers;
    // stepping through every earlier sibling for each one takes about an hour there.
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST(Sheet, SortedRules) {
    std::vector<Rule> all = ParseStylesheet("#x { a: b } p { color: red } * { color: red }");
    // This second sheet numbers its rule from 0 again, so `all` holds two rules with order 0.
    // SortedRules has to renumber by place in the list, which makes this one 3.
    for (Rule& r : ParseStylesheet("p { color: blue }")) all.push_back(r);
    const std::vector<Rule> sorted = SortedRules(all);
    std::vector<int64_t> orders;
    for (const Rule& r : sorted) orders.push_back(r.order);
    // Sorted by specificity, then order: "*" comes first, then the tag rules, then "#x". The
    // eleven built-in rules take -11 to -1, so they lose to page rules of equal specificity yet
    // still beat "*".
    EXPECT_EQ(orders,
              (std::vector<int64_t>{2, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 1, 3, 0}));
    EXPECT_EQ(sorted[1].sel.parts[0].tag, "a");
    EXPECT_EQ(*sorted[1].decls, (Decls{{"color", "#7ac8ff"}}));
    EXPECT_EQ(*sorted[2].decls, (Decls{{"font-size", "32px"}, {"font-weight", "bold"}}));
    EXPECT_EQ(sorted[11].sel.parts[0].tag, "center");
    // Index 13 is the p rule appended last; it follows the red one at 12, so blue wins in the
    // cascade.
    EXPECT_EQ(sorted[13].decls->at("color"), "blue");
    EXPECT_EQ(all[3].order, 0);  // the given list is left as it was
}

}  // namespace
}  // namespace zelko::css
