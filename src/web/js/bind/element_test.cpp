/*
 * Drives element objects from scripts and then checks the outcome on the parsed nodes as well, so
 * that a mistake in the script-side view cannot hide one in the tree. Most tables build a new page
 * for each case because the scripts edit the tree; where a page is shared, the cases build on one
 * another. The tests go from plain reads and writes to tree edits, covering moves, refused cycles
 * and very deep nesting. The class list and dataset objects come last, where the exact attribute
 * text and the dirty flag matter as much as the values returned.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/html/parse.h"
#include "web/js/bind/bind_testing.h"
#include "web/js/bind/dom.h"
#include "web/js/js_testing.h"

namespace zelko::js::bind {
namespace {

using testing::page;

// The class has uneven blanks to show when it is rewritten, and the bare "t" between p and span
// makes element positions differ from child positions. The canvas has a width but no height.
constexpr std::string_view kDoc = R"(<html><head></head><body>
<div id="a" class="  one   two "><p id="p">x<b>y</b>z</p>t<span id="s">u</span><i id="i"></i></div>
<div id="b"></div><script>var s = 1;</script><canvas id="c" width="40"></canvas>
</body></html>)";

// The tags of a node's children, for checking the tree itself.
std::string tags(const html::Node& n) {
    // Reads the nodes directly and skips text, so #a starts out as "p,span,i".
    std::string out;
    for (const html::NodePtr& c : n.Children) {
        if (c->Type != html::NodeType::Element) continue;
        if (!out.empty()) out += ',';
        out += c->Tag;
    }
    return out;
}

// These cases just read, so one page and one set of script variables serve them all.
TEST(ElementMembers, ReadSide) {
    page pg(kDoc);
    pg.run(
        "var a = document.getElementById('a'), p = document.getElementById('p');"
        "var s = document.getElementById('s');");
    // Absent values print as nothing in a join() and as "undefined" when returned directly. The
    // text of a runs x, y, z, t, u in document order. The attribute text of className comes back
    // with its blanks untouched. Node objects keep their identity between reads, but children,
    // classList and dataset are new each time. A canvas width can be assigned as a member and is
    // read back through getAttribute.
    const std::vector<js::testing::evalCase> cases = {
        {"a.id", "a"},
        {"a.className", "  one   two "},
        {"document.getElementById('b').className", ""},
        {"document.createElement('i').id", ""},
        {"a.tagName", "DIV"},
        {"p.textContent + '|' + p.innerText", "xyz|xyz"},
        {"a.textContent", "xyztu"},
        {"document.body.textContent.indexOf('var s = 1;') >= 0", "true"},
        {"a.children.map(e => e.id).join()", "p,s,i"},
        {"a.children === a.children", "false"},
        {"p.parentNode === a && p.parentElement === a", "true"},
        {"document.documentElement.parentNode.tagName", "#DOCUMENT"},
        {"document.documentElement.parentNode.parentNode", "undefined"},
        {"p.nextElementSibling.id + ',' + s.previousElementSibling.id", "s,p"},
        {"[p.previousElementSibling, document.getElementById('i').nextElementSibling].join()", ","},
        {"a.classList === a.classList || a.dataset === a.dataset", "false"},
        {"a.getAttribute('ID') + a.getAttribute('Id')", "aa"},
        {"[a.getAttribute('nope'), a.getAttribute()].join()", ","},
        {"document.getElementById('c').width", "undefined"},
        {"a.style", "undefined"},
        {"typeof a.getContext", "function"},
        {"var t = document.createTextNode('txt'); [t.tagName, t.textContent, t.children.length]"
         ".join()",
         ",txt,0"},
    };
    for (const auto& c : cases) EXPECT_EQ(pg.run(c.src), c.want) << c.src;
}

// The cases share one page and run in order. The first renames #a, so later ones use the variable
// a instead of searching for the id.
TEST(ElementMembers, WriteSide) {
    page pg(kDoc);
    pg.run("var a = document.getElementById('a'), p = document.getElementById('p');");
    // Two cases end in "undefined" for different reasons: with an explicit undefined the attribute
    // holds that word as text, while setAttribute with a name alone stores nothing and the read
    // finds no attribute. Writes to width on a div and to tagName have no effect.
    const std::vector<js::testing::evalCase> cases = {
        {"a.id = 'z'; [a.id, document.getElementById('z') === a].join()", "z,true"},
        {"a.className = 7; a.getAttribute('class')", "7"},
        {"a.setAttribute('Data-X', undefined); a.getAttribute('data-x')", "undefined"},
        {"a.setAttribute('only'); a.getAttribute('only')", "undefined"},
        {"p.textContent = 'new'; [p.children.length, p.textContent].join()", "0,new"},
        {"p.innerText = ''; [p.textContent, p.children.length].join()", ",0"},
        {"var t = document.createTextNode('a'); t.textContent = 'b'; t.textContent", "b"},
        {"a.width = 5; a.getAttribute('width')", "undefined"},
        {"a.tagName = 'x'; a.tagName", "DIV"},
    };
    for (const auto& c : cases) EXPECT_EQ(pg.run(c.src), c.want) << c.src;
    // The text write left one text node under p.
    html::NodePtr p = findByID(pg.root, "p");
    // The last write to p was the empty innerText. It still leaves a child, a text node with
    // nothing in it, where the script saw no element children.
    ASSERT_EQ(p->Children.size(), 1u);
    EXPECT_EQ(p->Children[0]->Type, html::NodeType::Text);
    EXPECT_EQ(p->Children[0]->Text, "");
}

TEST(ElementMembers, CanvasSizeDropsPixels) {
    page pg(kDoc);
    html::NodePtr c = findByID(pg.root, "c");
    // A buffer put in by hand lets the test see it dropped without drawing anything first.
    c->CanvasBuf = std::make_shared<image::RGBA>();
    // A number and a string are both accepted and kept as attribute text.
    EXPECT_EQ(pg.run("var c = document.getElementById('c'); c.width = 64; c.height = '32';"
                     "c.getAttribute('width') + 'x' + c.getAttribute('height')"),
              "64x32");
    EXPECT_EQ(c->CanvasBuf, nullptr);
}

// Each edit is judged twice, by what the call returns and by what #a then holds.
TEST(ElementTree, EditsAndTheirResults) {
    struct tc {
        std::string src;
        std::string want;
        std::string aChildren;  // element tags under #a afterwards
    };
    // Arguments that are not elements give undefined and change nothing. Removing an element that
    // is not a child returns it all the same. The trailing 0 in some scripts replaces an element
    // result with plain text that can be compared.
    const std::vector<tc> cases = {
        {"a.appendChild(document.createElement('em')).tagName", "EM", "p,span,i,em"},
        {"a.appendChild('x')", "undefined", "p,span,i"},
        {"a.appendChild()", "undefined", "p,span,i"},
        {"a.insertBefore(document.createElement('em'), s).tagName", "EM", "p,em,span,i"},
        // A reference that is not a child appends at the end.
        {"a.insertBefore(document.createElement('em'), document.body); 0", "0", "p,span,i,em"},
        {"a.insertBefore(document.createElement('em'), 3); 0", "0", "p,span,i,em"},
        {"a.insertBefore(1, s)", "undefined", "p,span,i"},
        // Before itself: it stays where it is.
        {"a.insertBefore(s, s) === s", "true", "p,span,i"},
        {"a.removeChild(s) === s", "true", "p,i"},
        {"var o = document.createElement('o'); a.removeChild(o) === o", "true", "p,span,i"},
        {"a.removeChild(5)", "undefined", "p,span,i"},
        {"s.remove(); s.parentNode", "undefined", "p,i"},
        {"var n = document.createElement('n'); n.remove(); 0", "0", "p,span,i"},
        // A node under a node not yet inserted is found once that one is.
        {"var w = document.createElement('w'), x = document.createElement('x');"
         "w.appendChild(x); var before = x.parentNode; a.appendChild(w);"
         "[before, x.parentNode === w, a.querySelector('x') === x].join()",
         ",true,true", "p,span,i,w"},
    };
    for (const tc& c : cases) {
        // The edits would pile up on a shared page, so every case parses the document again.
        page pg(kDoc);
        pg.run("var a = document.getElementById('a'), s = document.getElementById('s');");
        EXPECT_EQ(pg.run(c.src), c.want) << c.src;
        EXPECT_EQ(tags(*findByID(pg.root, "a")), c.aChildren) << c.src;
    }
}

// A node has one place at most: inserting it elsewhere must take it out of the old place, also
// when both places are in the same list.
TEST(ElementTree, AppendingAnAttachedNodeMovesIt) {
    struct tc {
        std::string src;
        std::string a, b;    // element tags under #a and #b afterwards
        std::string parent;  // id of the parent of #p afterwards
    };
    // In "a.insertBefore(p, i)" the reference i sits at index 3 of p, "t", span, i. Taking p out
    // moves it to 2, and the expected "span,p,i" shows that the shift is accounted for.
    const std::vector<tc> cases = {
        {"b.appendChild(p)", "span,i", "p", "b"},
        {"b.appendChild(p); b.appendChild(p)", "span,i", "p", "b"},
        {"a.appendChild(p)", "span,i,p", "", "a"},
        {"b.insertBefore(p)", "span,i", "p", "b"},
        {"a.insertBefore(i, p)", "i,p,span", "", "a"},
        {"a.insertBefore(p, i)", "span,p,i", "", "a"},
        {"a.insertBefore(p, s)", "p,span,i", "", "a"},
        // Moved out of a subtree that is not in the document.
        {"var w = document.createElement('w'); w.appendChild(s); b.appendChild(s);"
         "b.appendChild(w)",
         "p,i", "span,w", "a"},
    };
    for (const tc& c : cases) {
        page pg(kDoc);
        pg.run(
            "var a = document.getElementById('a'), b = document.getElementById('b');"
            "var p = document.getElementById('p'), s = document.getElementById('s');"
            "var i = document.getElementById('i');");
        // The appended 0 hides the returned element and also shows that the script ran to its end.
        EXPECT_EQ(pg.run(c.src + "; 0"), "0") << c.src;
        EXPECT_EQ(tags(*findByID(pg.root, "a")), c.a) << c.src;
        EXPECT_EQ(tags(*findByID(pg.root, "b")), c.b) << c.src;
        // Every node of the document appears once.
        EXPECT_EQ(pg.run("document.querySelectorAll('p').length + document.querySelectorAll("
                         "'span').length"),
                  "2")
            << c.src;
        // The script's view of the parent has to agree with the tree checked above.
        EXPECT_EQ(pg.run("p.parentNode.id"), c.parent) << c.src;
    }
}

// Putting a node under itself or under one of its descendants would make a cycle, and a walk of
// the tree would not end.
TEST(ElementTree, AnAncestorIntoItsDescendantIsRefused) {
    // Covers the node itself, its parent, ancestors further up and the document root, through both
    // insertion methods.
    const std::vector<std::string> cases = {
        "p.appendChild(p)",
        "p.appendChild(a)",
        "p.appendChild(document.body)",
        "p.appendChild(document.documentElement.parentNode)",
        "p.insertBefore(a, p.children[0])",
        "p.insertBefore(document.body)",
        "x.appendChild(w)",  // in a subtree outside the document too
        "x.insertBefore(w, x.children[0])",
    };
    for (const std::string& src : cases) {
        page pg(kDoc);
        pg.run(
            "var a = document.getElementById('a'), p = document.getElementById('p');"
            "var w = document.createElement('w'), x = document.createElement('x');"
            "w.appendChild(x);");
        // Appending x to w already set the flag, although w is not in the document. Taking it here
        // clears it, so the check below sees the refused call alone.
        EXPECT_TRUE(pg.d->TakeDirty());
        // A successful insertion would return the child, so undefined is the sign of refusal.
        EXPECT_EQ(pg.run(src), "undefined") << src;
        EXPECT_FALSE(pg.d->Dirty()) << src;
        // The trees are unchanged, and walks of them still end.
        EXPECT_EQ(tags(*findByID(pg.root, "a")), "p,span,i") << src;
        // Reading the text walks the subtree, which would not finish if a cycle had been made. The
        // counts show that w still holds x and x holds nothing.
        EXPECT_EQ(pg.run("[a.textContent, w.children.length, x.children.length].join()"),
                  "xyztu,1,0")
            << src;
    }
}

TEST(ElementTree, DeepTreesDoNotExhaustTheStack) {
    // Scripts can nest nodes without bound; every walk goes without recursion, on the
    // host's thread as well as on the VM's.
    html::NodePtr tree = html::Parse("<body></body>");
    // above follows one step behind cur, so after the loop it is the parent of the deepest
    // element.
    html::NodePtr above, cur = findTag(tree, "body");
    for (int k = 0; k < 300000; ++k) {
        html::NodePtr n = html::NewElement("d");
        // The chain is built on the nodes directly, which costs no script steps.
        cur->Children.push_back(n);
        // exchange stores n in cur and hands back the old cur: after the first round above is body
        // and cur is the first d.
        above = std::exchange(cur, n);
    }
    cur->Attrs["id"] = "deep";
    cur->Children.push_back(html::NewText("leaf"));
    page pg(tree);
    // Called without a VM, so these walks run on the host side and use up no budget.
    EXPECT_EQ(textOf(*pg.root), "leaf");
    EXPECT_EQ(findByID(pg.root, "deep"), cur);
    // One match for each round of the loop, down to the deepest element.
    EXPECT_EQ(queryAll(pg.root, "d").size(), 300000u);
    EXPECT_TRUE(inSubtree(pg.root, *cur));
    // Each walk of the script costs a step per node: a budget for several walks of 300,000.
    pg.vm.Budget = 10000000;
    // A budget of 10,000,000 steps leaves room for about 33 walks of 300,000 nodes. The script
    // needs a few: the lookup by id, the text, the parent search and the move.
    EXPECT_EQ(pg.run("var deep = document.getElementById('deep');"
                     "[document.body.textContent, deep.parentNode.tagName,"
                     " document.body.appendChild(deep) === deep].join()"),
              "leaf,D,true");
    // Moved, not copied: the old place lost it.
    EXPECT_EQ(findTag(pg.root, "body")->Children.size(), 2u);
    // deep was the one child of its former parent, so that list must now be empty.
    EXPECT_TRUE(above->Children.empty());
    // The count is unchanged: 299,999 elements are still in the chain and the moved one is now a
    // direct child of body.
    EXPECT_EQ(queryAll(pg.root, "d").size(), 300000u);
}

// Beside the result, each case pins the exact attribute text and whether the tree was marked.
TEST(ClassList, Members) {
    struct tc {
        std::string src;
        std::string want;
        std::string attr;  // the class attribute afterwards
        bool dirty;
    };
    // Calls that change nothing keep the uneven blanks of "  one   two " and a clear flag. The
    // first real change rewrites the text with single blanks. Toggling t on and off therefore ends
    // at "one two", not at the original text, and the tree is dirty although the tokens are the
    // same as before.
    const std::vector<tc> cases = {
        {"cl.add('one')", "undefined", "  one   two ", false},
        {"cl.add('three')", "undefined", "one two three", true},
        {"cl.add('x', 'x', 'one', 'y')", "undefined", "one two x y", true},
        {"cl.remove('absent')", "undefined", "  one   two ", false},
        {"cl.remove('one', 'nine')", "undefined", "two", true},
        {"[cl.toggle('t'), cl.toggle('t')].join()", "true,false", "one two", true},
        {"cl.toggle()", "false", "  one   two ", false},
        {"[cl.contains('two'), cl.contains('tw'), cl.contains()].join()", "true,false,false",
         "  one   two ", false},
        {"cl.nothing", "undefined", "  one   two ", false},
        {"cl.add = 1; typeof cl.add", "function", "  one   two ", false},
    };
    // A new page restores the original class text and a clear flag for every case.
    for (const tc& c : cases) {
        page pg(kDoc);
        pg.run("var cl = document.getElementById('a').classList;");
        EXPECT_EQ(pg.run(c.src), c.want) << c.src;
        EXPECT_EQ(findByID(pg.root, "a")->Attrs["class"], c.attr) << c.src;
        EXPECT_EQ(pg.d->Dirty(), c.dirty) << c.src;
    }
    // Toggling a duplicated token drops every copy; an absent attribute counts as empty.
    page pg("<p id='p' class='k k j'></p><i id='i'></i>");
    // The result is false because the token is absent afterwards, with both copies of k removed.
    EXPECT_EQ(pg.run("document.getElementById('p').classList.toggle('k')"), "false");
    EXPECT_EQ(findByID(pg.root, "p")->Attrs["class"], "j");
    // The i element starts without a class attribute; adding a token creates it.
    EXPECT_EQ(pg.run("var c = document.getElementById('i').classList; c.add('n');"
                     "c.contains('n')"),
              "true");
    EXPECT_EQ(findByID(pg.root, "i")->Attrs["class"], "n");
}

TEST(Dataset, CamelCaseNamesAndValues) {
    // The attributes use the hyphenated spelling, so the reads below have to convert their
    // camel-case names to find them.
    page pg("<p id='p' data-user-id='42' data-x='y'></p>");
    pg.run("var ds = document.getElementById('p').dataset;");
    // Each capital after the first letter gains a hyphen, so ABC ends up in data-a-b-c, and x and
    // X name the same attribute. The accented name shows that letters outside ASCII pass through
    // unchanged. Numbers are stored as text.
    const std::vector<js::testing::evalCase> cases = {
        {"ds.userId", "42"},
        {"ds.x", "y"},
        {"ds.X", "y"},  // a capital first letter is only lower-cased
        {"ds.missing", "undefined"},
        {"ds.fooBar = 7; ds.fooBar", "7"},
        {"ds.ABC = 'c'; document.getElementById('p').getAttribute('data-a-b-c')", "c"},
        {"ds['é'] = 1; document.getElementById('p').getAttribute('data-é')", "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(pg.run(c.src), c.want) << c.src;
    // Confirms on the node that the write went to an attribute and was not kept in the dataset
    // object.
    EXPECT_EQ(findByID(pg.root, "p")->Attrs["data-foo-bar"], "7");
    EXPECT_TRUE(pg.d->Dirty());
}

}  // namespace
}  // namespace zelko::js::bind
