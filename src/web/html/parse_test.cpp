/*
 * Fixes the parser's exact behaviour, from whole trees down to the steps it is made of. The tree
 * cases compare a text dump of the parsed root, while the tag name, self-closing, attribute and
 * raw-text tables call the internal steps directly, so a failure there points at one step. The
 * last two tests build large inputs with a small repeat helper: one checks the bound on open
 * elements and the shape of the tree beyond it, the other that parsing time does not explode.
 */
#include "web/html/parse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "web/html/dump_testing.h"
#include "web/html/internal/steps.h"

namespace zelko::html {
namespace {

using testing::Dump;

// Comparing the whole dump checks nesting, order, attributes and text in one go.
struct TreeCase {
    std::string html;
    std::string tree;  // Dump of the root
};

TEST(Parse, Trees) {
    // In "<SCRIPT>a<b</SCRIPT>" the upper-case tag misses the raw-text rule, so the content is
    // parsed as markup: the next tag text is "b</SCRIPT", whose name ends at the "/" and is "b<".
    // In "<!-->y" the search for "-->" starts at the "<", so the opening dashes also serve as the
    // closing ones. In "<p>a</div>b" no div is open, so the end tag is dropped and "b" stays in
    // the p.
    const std::vector<TreeCase> cases = {
        {"", "#document\n"},
        {"hello", "#document\n  \"hello\"\n"},
        {"a < b", "#document\n  \"a \"\n"},
        {"a<", "#document\n  \"a\"\n"},
        // The tag text runs from the first "<" to the first ">", leading space and all.
        {"1 < 2 and <b>x</b>", "#document\n  \"1 \"\n  2 2=\"\" <b=\"\" and=\"\"\n    \"x\"\n"},
        {"<ul><li>a<li>b</ul>c",
         "#document\n  ul\n    li\n      \"a\"\n      li\n        \"b\"\n"
         "  \"c\"\n"},
        {"<b><i>x</b>y", "#document\n  b\n    i\n      \"x\"\n  \"y\"\n"},
        {"<p>a</div>b", "#document\n  p\n    \"a\"\n    \"b\"\n"},
        {"<p>x</P >y", "#document\n  p\n    \"x\"\n  \"y\"\n"},
        {"<p>x</>y", "#document\n  p\n    \"x\"\n    \"y\"\n"},
        {"<p> </p>", "#document\n  p\n    \" \"\n"},
        {"a<!-- c -->b", "#document\n  \"a\"\n  \"b\"\n"},
        {"<!DOCTYPE html><p>x", "#document\n  p\n    \"x\"\n"},
        {"<!-- a --><p>x", "#document\n  p\n    \"x\"\n"},
        {"<!-->y", "#document\n  \"y\"\n"},
        {"x<!-- never closed", "#document\n  \"x\"\n"},
        {"<![CDATA[a]]>b", "#document\n  \"b\"\n"},
        {"x<!doctype", "#document\n  \"x\"\n"},
        {"<script>if (a<b) f()</script>", "#document\n  script\n    \"if (a<b) f()\"\n"},
        {"<script></script>", "#document\n  script\n    \"\"\n"},
        {"<script src=a.js></script>x", "#document\n  script\n    \"\"\n  \"x\"\n"},
        {"<script>&amp;</SCRIPT>", "#document\n  script\n    \"&amp;\"\n"},
        {"<script>a</script >b</script>", "#document\n  script\n    \"a</script >b\"\n"},
        {"<SCRIPT>a<b</SCRIPT>", "#document\n  script\n    \"a\"\n    b<\n"},
        {"<style>p{}</STYLE>", "#document\n  style\n    \"p{}\"\n"},
        {"<scripts>x</script>", "#document\n  script\n    \"x\"\n"},
        {"<styled>x</style>y", "#document\n  style\n    \"x\"\n  \"y\"\n"},
        {"<script>x", "#document\n  script\n    \"x\"\n"},
        {"<p><script>a</script>b", "#document\n  p\n    script\n      \"a\"\n    \"b\"\n"},
        {"<img src=a><p>", "#document\n  img src=\"a\"\n  p\n"},
        {"<div/>x", "#document\n  div\n    \"x\"\n"},
        {"<div />x", "#document\n  div\n  \"x\"\n"},
        {"<x a='1'/>y", "#document\n  x a=\"1\"\n  \"y\"\n"},
        {"<a href=/x/>t", "#document\n  a href=\"/x/\"\n    \"t\"\n"},
        {"<br/>x", "#document\n  br\n  \"x\"\n"},
        {"<BR>x", "#document\n  br\n  \"x\"\n"},
        {"<>x", "#document\n  <>\n    \"x\"\n"},
        {"<?xml version=1.0?>x", "#document\n  ?xml version=\"1.0?\"\n    \"x\"\n"},
        {"<a HREF='x&amp;y' disabled title=t>",
         "#document\n  a disabled=\"\" href=\"x&y\" title=\"t\"\n"},
        {"<p a=1 a=2>", "#document\n  p a=\"2\"\n"},
        {"<p title='a>b'>", "#document\n  p title=\"a\"\n    \"b'>\"\n"},
        {"caf\xE9", "#document\n  \"caf\xC3\xA9\"\n"},
        {"&lt;b&gt;", "#document\n  \"<b>\"\n"},
        {"<p>&copy2 &notit; &#xE9</p>",
         "#document\n  p\n    \"\xC2\xA9"
         "2 \xC2\xACit; \xC3\xA9\"\n"},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(testing::Quote(c.html));
        EXPECT_EQ(Dump(*Parse(c.html)), c.tree);
    }
}

TEST(Parse, RootIsDocumentElement) {
    NodePtr root = Parse("<p class=x>t</p>");
    EXPECT_EQ(root->Type, NodeType::Element);
    EXPECT_EQ(root->Tag, "#document");
    EXPECT_TRUE(root->Attrs.empty());
    EXPECT_EQ(root->CanvasBuf, nullptr);
    // Must stop the test on failure, as the next line indexes into the child.
    ASSERT_EQ(root->Children.size(), 1u);
    const Node& text = *root->Children[0]->Children[0];
    EXPECT_EQ(text.Type, NodeType::Text);
    EXPECT_EQ(text.Tag, "");
    EXPECT_TRUE(text.Attrs.empty());
}

TEST(Parse, TagName) {
    // A "/" ends a name unless it comes first. "a/b" gives "a", while "/div x" is cut only at
    // white space and keeps its slash, which is how Parse tells an end tag from a start tag.
    // Lower-casing goes beyond ASCII: C3 89 becomes C3 A9.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"br/", "br"},      {"/div x", "/div"},
        {"a href=x", "a"},  {"", ""},
        {"  DIV  ", "div"}, {"/", "/"},
        {"/DIV", "/div"},   {"\tp\nclass=x", "p"},
        {"a/b", "a"},       {"x\xC3\x89", "x\xC3\xA9"},
    };
    for (const auto& [text, name] : cases) {
        EXPECT_EQ(internal::tagName(text), name) << testing::Quote(text);
    }
}

TEST(Parse, SelfClosed) {
    // The final slash counts only after white space or a quote. In "a href=/x/" it belongs to the
    // unquoted value, and in "div/" it follows the name directly, so both elements stay open.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"div /", true}, {"x a='1'/", true}, {"x a=\"1\"/", true},  {"br / \r\n", true},
        {" /", true},    {"div/", false},    {"a href=/x/", false}, {"/", false},
        {"", false},     {"div / x", false},
    };
    for (const auto& [text, closed] : cases) {
        EXPECT_EQ(internal::selfClosed(text), closed) << testing::Quote(text);
    }
}

TEST(Parse, Attributes) {
    using Attrs = std::map<std::string, std::string>;
    // What a "/" does depends on where it stands. At the start of a name it ends the scan, so "x /
    // a=1" has no attributes; after "=" it is an ordinary value, so "x a= / b" gives a="/" and
    // goes on to b. In "x/ a=1" it is part of the skipped tag name. A repeated name is
    // overwritten, so the last value wins, and a lone "=" is stepped over, which leaves y without
    // a value in "x = y".
    const std::vector<std::pair<std::string, Attrs>> cases = {
        {"a HREF='x&amp;y' disabled title=t", {{"href", "x&y"}, {"disabled", ""}, {"title", "t"}}},
        {"p a=1 a=2", {{"a", "2"}}},
        {"x = y", {{"y", ""}}},
        {"x a = \"b c\"", {{"a", "b c"}}},
        {"x a=\"unterminated b=1", {{"a", "unterminated b=1"}}},
        {"x a= / b", {{"a", "/"}, {"b", ""}}},
        {"x / a=1", {}},
        {"x a=", {{"a", ""}}},
        {"x a b", {{"a", ""}, {"b", ""}}},
        {"x a='1'b=2", {{"a", "1"}, {"b", "2"}}},
        {"x a=&lt;&#x41;", {{"a", "<A"}}},
        {"x a=\"it's\" b='say \"hi\"'", {{"a", "it's"}, {"b", "say \"hi\""}}},
        // Values are decoded but never repaired as Latin-1.
        {"x a=caf\xE9", {{"a", "caf\xE9"}}},
        {"x\ta\n=\r1", {{"a", "1"}}},
        {"x/ a=1", {{"a", "1"}}},
        {"x a/ b=1", {{"a", ""}}},
    };
    for (const auto& [text, attrs] : cases) {
        EXPECT_EQ(internal::parseAttrs(text), attrs) << testing::Quote(text);
    }
}

TEST(Parse, RawElementRule) {
    struct Case {
        std::string text;
        bool applies;
        std::string content, rest;
    };
    // The opening name is matched as a prefix, so "<scriptx>" applies, but the end tag needs ">"
    // right after the name, so "</scriptx>" does not close it. The first matching end tag wins; a
    // second one is left in the rest.
    const std::vector<Case> cases = {
        {"<script>a</script>b", true, "a", "b"},
        {"<script type=x>a</ScRiPt>b", true, "a", "b"},
        {"<scriptx>a</script>", true, "a", ""},
        {"<script>a</scriptx>", false, "", ""},
        {"<script>a</script", false, "", ""},
        {"<script", false, "", ""},
        {"<SCRIPT>a</script>", false, "", ""},
        {"x<script>a</script>", false, "", ""},
        {"<script>a</ script>", false, "", ""},
        {"<script></script></script>", true, "", "</script>"},
    };
    for (const Case& c : cases) {
        // The result holds views into c.text, so the text must outlive it; a temporary string here
        // would leave them dangling.
        const internal::RawElement r = internal::scanRawElement(c.text, "script");
        EXPECT_EQ(r.applies, c.applies) << c.text;
        if (r.applies) {
            EXPECT_EQ(r.content, c.content) << c.text;
            EXPECT_EQ(r.rest, c.rest) << c.text;
        }
    }
}

// The deepest level below the root.
size_t depth(const Node& root) {
    // An explicit stack again, so the helper itself sets no limit on the depth it can measure. The
    // root counts as 0, and the visiting order does not affect the maximum.
    size_t deepest = 0;
    std::vector<std::pair<const Node*, size_t>> stack{{&root, 0}};
    while (!stack.empty()) {
        // Copies the pair, because pop_back destroys the element and a reference to it would
        // dangle.
        auto [n, d] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, d);
        for (const NodePtr& c : n->Children) stack.push_back({c.get(), d + 1});
    }
    return deepest;
}

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; i++) out += s;
    return out;
}

TEST(Parse, NestingIsBounded) {
    // The root takes one place on the open stack, so exactly 512 divs open. The innermost is at
    // level 512, its children at 513 and a script's text at 514, which is kMaxOpenElements + 2.
    NodePtr root = Parse(repeat("<div>", 100000) + "x" + repeat("<script>s</script>", 2));
    // kMaxOpenElements open divs, then a text or a script with its text child.
    EXPECT_EQ(depth(*root), kMaxOpenElements + 2);
    const Node* n = root.get();
    // Each open div above the innermost has a single child, so taking the front child 512 times
    // ends at the innermost open one.
    for (size_t i = 0; i < kMaxOpenElements; i++) n = n->Children.front().get();
    // Past the bound, start tags become siblings of each other and of what follows.
    EXPECT_EQ(n->Children.size(), 100000 - kMaxOpenElements + 3);
    EXPECT_EQ(n->Children[0]->Tag, "div");
    EXPECT_EQ(n->Children.back()->Tag, "script");
    EXPECT_EQ(Scripts(*root), (std::vector<std::string>{"s", "s"}));

    // End tags still close what is open at the bound.
    root = Parse(repeat("<b>", 600) + repeat("</b>", 600) + "y");
    // Of 600 start tags 512 open. The first 512 end tags close them and the other 88 find a count
    // of zero and are dropped, so "y" lands directly under the root.
    EXPECT_EQ(root->Children.back()->Text, "y");
}

// Inputs that would take quadratic time to a parser that rescans: each must parse in well
// under the bound, even under the sanitizers.
TEST(Parse, PathologicalInputsStayLinear) {
    constexpr size_t kSize = 1 << 20;
    // The repeat counts divide by roughly the length of the repeated piece, so each input is about
    // 1 MiB. Unclosed scripts rely on noEndTag: without it, each of the 131072 tags would search
    // the rest of the text for an end tag. Stray "</b>" tags rely on openCount, which drops them
    // without walking the 512 open elements.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"unclosed scripts", repeat("<script>", kSize / 8)},
        {"unclosed styles", repeat("<style>x", kSize / 8)},
        {"raw end tags almost matching", "<script>" + repeat("</scrip>", kSize / 8)},
        {"stray end tags under deep nesting", repeat("<i>", 1000) + repeat("</b>", kSize / 4)},
        {"many attributes", "<a " + repeat("b=1 c='2' ", kSize / 10) + ">"},
        {"an unterminated quoted value", "<a b=\"" + repeat("x", kSize) + ">"},
        {"long failing references", repeat("&CounterClockwiseContourIntegra", kSize / 31)},
        {"references", repeat("&amp&#x41;&#9999999999", kSize / 21)},
        {"comments", repeat("<!-- -->", kSize / 8)},
        {"tiny tags", repeat("<p>a", kSize / 4)},
        {"invalid UTF-8 text", repeat("\xE9 ", kSize / 2)},
    };
    for (const auto& [name, html] : cases) {
        const auto start = std::chrono::steady_clock::now();
        NodePtr root = Parse(html);
        // Taken while root is still alive, so tearing the tree down is not part of the measured
        // time.
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(20)) << name;
    }
}

}  // namespace
}  // namespace zelko::html
