/*
 * Checks rendering from HTML text to the finished Rendered: text, link numbers, forms and their
 * fields, scripts and whole fixture pages. Those tests go through Render, so the parser takes part
 * and a change there can fail them too. TextFields, Tidy and TagSets call their functions or
 * tables directly. The fixture test compares the tree as well as the rendering, which tells a
 * parsing difference from a rendering one.
 */
#include "web/html/render.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "web/html/dump_testing.h"
#include "web/html/parse.h"

namespace zelko::html {
namespace {

using testing::Quote;
using List = std::vector<std::string>;

// links defaults to empty, so a case that names none also asserts that no link was numbered.
struct RenderCase {
    std::string html;
    std::string text;
    List links = {};
};

TEST(Render, Text) {
    const std::vector<RenderCase> cases = {
        {"", "\n"},
        {"<p>a</p><p>b</p>", "a\n\nb\n"},
        {"<div>a</div><div>b</div>", "a\n\nb\n"},
        {"a<br>b", "a\nb\n"},
        {"a<hr>b", "a\nb\n"},
        {"<ul><li>a</li><li>b</li></ul>", "a\n\nb\n"},
        {"<p>Hello\n   world</p>", "Hello\nworld\n"},
        {"<pre>  x    y\n      z</pre>", "x y\nz\n"},
        {"<p></p><p></p><p></p>x", "x\n"},
        {"a<p></p><p></p><p></p>b", "a\n\nb\n"},
        {"<div>a<p>b</p>c</div>", "a\nb\nc\n"},
        {"a\xC2\xA0\xC2\xA0 b\xE3\x80\x80", "a b\n"},
        {"<h1>T</h1><img alt=pic src=x.png><span>s</span>", "T\ns\n"},
        {"<head><title>T</title></head><body>x</body>", "x\n"},
        {"<title>T</title>", "\n"},
        {"<noscript>n</noscript><style>p{}</style><meta x><link y>y", "y\n"},
        {"<select><option>o</option></select><button>b</button>", "ob\n"},
        {"<table><tr><td>1</td><td>2</td></tr></table>", "1\n\n2\n"},
        {"See <a href=/x>there</a> or <a href=#top>up</a>", "See there [1] or up\n", {"/x"}},
        {"<a>plain</a>", "plain\n"},
        {"<a href=''>empty</a>", "empty\n"},
        {"<a href=x>1<a href=y>2</a></a>", "12 [2] [1]\n", {"x", "y"}},
        {"<a href='?a=1&amp;b=2'>q</a>", "q [1]\n", {"?a=1&b=2"}},
        {"<p><a href=u>a</a></p><a href=u>b</a>", "a [1]\nb [2]\n", {"u", "u"}},
        {"<script>var a</script>ok", "ok\n"},
    };
    for (const RenderCase& c : cases) {
        // Puts the quoted input into the failure message, since the loop reports the same line for
        // each case.
        SCOPED_TRACE(Quote(c.html));
        const Rendered r = Render(c.html);
        EXPECT_EQ(r.Text, c.text);
        EXPECT_EQ(r.Links, c.links);
    }
}

TEST(Render, Forms) {
    const Rendered r = Render(
        "<form action=/s method=post><input name=q placeholder=Search><input type=Submit></form>");
    // The walk writes " [f1]" with a leading space, and the final trim removes it because the
    // inputs themselves add no text.
    EXPECT_EQ(r.Text, "[f1]\n");
    ASSERT_EQ(r.Forms.size(), 1u);
    const Form& f = r.Forms[0];
    EXPECT_EQ(f.Action, "/s");
    EXPECT_EQ(f.Method, "POST");
    EXPECT_EQ(f.Fields,
              (std::vector<FormField>{{"q", "text", "", "Search"}, {"", "submit", "", ""}}));
    // The submit field is in Fields but is not one that a user types into.
    EXPECT_EQ(f.TextFields(), (std::vector<FormField>{{"q", "text", "", "Search"}}));

    // Forms are listed as they end, inner ones first; inputs go to the innermost open form.
    const Rendered nested = Render(
        "<form action=a><input name=x><form action=b method=''><input name=y value=1></form>"
        "<input name=z></form><input name=outside>");
    // The inner form ends first and so becomes f1, although the outer one began first. Input z
    // comes after the inner form has ended, so it belongs to the outer one again.
    EXPECT_EQ(nested.Text, "[f1] [f2]\n");
    ASSERT_EQ(nested.Forms.size(), 2u);
    EXPECT_EQ(nested.Forms[0], (Form{"b", "GET", {{"y", "text", "1", ""}}}));
    EXPECT_EQ(nested.Forms[1], (Form{"a", "GET", {{"x", "text", "", ""}, {"z", "text", "", ""}}}));

    EXPECT_TRUE(Render("<input name=q><p>x</p>").Forms.empty());
    EXPECT_EQ(Render("<form><input type='' name=a></form>").Forms[0].Fields[0].Type, "text");
}

TEST(Render, TextFields) {
    Form f;
    for (const char* type : {"text", "hidden", "email", "submit", "search", "checkbox", "url",
                             "radio", "password", "number", "", "TEXT"}) {
        // Each field is named after its type, so the names that come back show which types were
        // accepted. "TEXT" is left out because the match is exact.
        f.Fields.push_back(FormField{type, type, "", ""});
    }
    List names;
    for (const FormField& t : f.TextFields()) names.push_back(t.Name);
    EXPECT_EQ(names, (List{"text", "email", "search", "url", "password", ""}));
}

TEST(Render, Tidy) {
    // Covers the ideographic space, which counts as white space, and a byte that is not valid
    // UTF-8, which must come through unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "\n"},
        {"  \n \n\t", "\n"},
        {"a\n\n\n\nb", "a\n\nb\n"},
        {"\t a  b \r\n c", "a b\nc\n"},
        {"a\n \n\xE3\x80\x80\nb\n\n", "a\n\nb\n"},
        {"\n\na", "a\n"},
        {"a\xFF  b", "a\xFF b\n"},
    };
    for (const auto& [raw, text] : cases) {
        EXPECT_EQ(tidy(raw), text) << Quote(raw);
    }
}

TEST(Render, TagSets) {
    // The size is written in the array's type, so a removed entry would leave an empty string at
    // the end. The check of "" below would then find a match.
    EXPECT_EQ(blockTags.size(), 45u);
    EXPECT_EQ(voidTags.size(), 12u);
    for (const char* tag : {"p", "form", "figcaption", "menu", "br"}) EXPECT_TRUE(IsBlockTag(tag));
    for (const char* tag : {"P", "span", "a", "body", ""}) EXPECT_FALSE(IsBlockTag(tag));
}

TEST(Render, ScriptsComeFromTheTree) {
    const Rendered r = Render("<script>a</script><p>x<script></script></p>");
    // An empty script still gives an entry, so the positions in Scripts follow the script elements
    // of the page.
    EXPECT_EQ(r.Scripts, (List{"a", ""}));
    EXPECT_EQ(r.Text, "x\n");
}

// Reads in binary so that no line ending is changed. A file that cannot be opened gives an empty
// string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whole pages with their expected tree (name.tree) and rendering (name.txt, as DumpRendered
// writes it), both checked by hand against the rules.
TEST(Render, Fixtures) {
    for (const char* name : {"page", "broken", "latin1"}) {
        SCOPED_TRACE(name);
        const std::string base = std::string(ZELKO_TESTDATA) + "/" + name;
        const std::string html = readFile(base + ".html");
        // Stops at a missing input file instead of comparing the rendering of an empty page.
        ASSERT_FALSE(html.empty());
        EXPECT_EQ(testing::Dump(*Parse(html)), readFile(base + ".tree"));
        EXPECT_EQ(testing::DumpRendered(Render(html)), readFile(base + ".txt"));
    }
}

}  // namespace
}  // namespace zelko::html
