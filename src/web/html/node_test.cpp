/*
 * Checks the tree queries (title, scripts, first element by tag) on small parsed pages, then
 * repeats them on a hand-built tree 200000 levels deep. The queries share one pre-order walk, so
 * the expected results also fix document order. The deep case ends by releasing the root, which
 * exercises the node destructor together with a subtree that is still held.
 */
#include "web/html/node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/html/parse.h"
#include "web/html/render.h"

namespace zelko::html {
namespace {

TEST(Tree, Title) {
    // Text nodes are joined with nothing between them, so "a<b>b</b>" gives "ab". An unclosed
    // title stays open, and the text of the p inside it counts too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<title> A\nB </title>", "A B"},
        {"<p>no title</p>", ""},
        {"<title></title>", ""},
        {"<title>a <b>b</b></title>", "a b"},
        {"<title>a<b>b</b></title>", "ab"},
        {"<head><title>first</title></head><title>second</title>", "first"},
        {"<title>\xC2\xA0x\xE3\x80\x80y &amp; z\t</title>", "x y & z"},
        {"<title>unclosed <p>x", "unclosed x"},
    };
    for (const auto& [html, title] : cases) {
        EXPECT_EQ(Title(*Parse(html)), title) << html;
    }
}

TEST(Tree, Scripts) {
    using List = std::vector<std::string>;
    // The raw-text rule adds a text child even when it is empty, hence the "" entries. "<SCRIPT>"
    // misses that rule, becomes an ordinary element without children and yields no entry.
    const std::vector<std::pair<std::string, List>> cases = {
        {"<script>a</script><p><script>b</script></p><script></script>", {"a", "b", ""}},
        {"<script src=x.js></script>", {""}},
        {"<p>no scripts</p>", {}},
        // An ordinary open script element contributes its first child.
        {"<script>a<b>c", {"a"}},
        {"<SCRIPT></SCRIPT>", {}},
    };
    for (const auto& [html, scripts] : cases) {
        EXPECT_EQ(Scripts(*Parse(html)), scripts) << html;
    }
}

TEST(Tree, FindFirstIsPreOrder) {
    // Span 3 lies deeper than span 4 but comes earlier in pre-order; a breadth-first search would
    // find 4 first.
    NodePtr root = Parse("<div id=1><p id=2><span id=3></span></p></div><span id=4></span>x");
    EXPECT_EQ(findFirst(*root, "#document"), root.get());
    ASSERT_NE(findFirst(*root, "span"), nullptr);
    EXPECT_EQ(findFirst(*root, "span")->Attrs.at("id"), "3");
    EXPECT_EQ(findFirst(*root, "SPAN"), nullptr);
    EXPECT_EQ(findFirst(*root, ""), nullptr);  // text nodes never match
    Node& second = *root->Children[1];
    EXPECT_EQ(findFirst(second, "span"), &second);
}

// Trees that scripts build have no depth bound: tearing one down and walking it must not
// recurse per level.
TEST(Tree, DeepTreesNeedNoDeepStack) {
    // Built by hand because Parse stops opening elements at kMaxOpenElements.
    constexpr int kDepth = 200000;
    NodePtr root = NewElement("#document");
    Node* n = root.get();
    for (int i = 0; i < kDepth; i++) {
        n->Children.push_back(NewElement(i % 2 == 0 ? "div" : "a"));
        n = n->Children.back().get();
    }
    n->Children.push_back(NewElement("title"));
    n->Children.back()->Children.push_back(NewText("deep"));
    n->Children.push_back(NewElement("script"));
    n->Children.back()->Children.push_back(NewText("s"));
    EXPECT_EQ(Title(*root), "deep");
    EXPECT_EQ(Scripts(*root), std::vector<std::string>{"s"});
    EXPECT_EQ(findFirst(*root, "nothing"), nullptr);
    const Rendered r = flattenText(*root);
    EXPECT_EQ(r.Links.size(), 0u);
    EXPECT_EQ(r.Text, "\n");
    // A node held elsewhere keeps its subtree when the tree goes.
    NodePtr kept = root->Children[0]->Children[0];
    // The destructor takes the first div apart, then meets the node below it with a use count of 2
    // (kept and the pending list) and leaves its Children alone.
    root.reset();
    EXPECT_EQ(kept->Children.size(), 1u);
    EXPECT_EQ(Title(*kept), "deep");
}

}  // namespace
}  // namespace zelko::html
