/*
 * Runs small scripts against parsed pages and compares their results, and the node tree itself,
 * with fixed expectations for the document object. A page holds a parsed root, a VM and the
 * binding between them, so a script's edit shows up both in later scripts and in direct walks from
 * the root. Variables and listeners persist between runs on the same page, which makes the order
 * of cases in a shared page matter. Tree changes are watched through a dirty flag that one call
 * peeks at and another reads and clears. The later tests cover failing listeners, a binding that
 * outlives its VM, garbage collection and canvas drawing.
 */
#include "web/js/bind/dom.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/html/parse.h"
#include "web/js/bind/bind_testing.h"
#include "web/js/js_testing.h"

namespace zelko::js::bind {
namespace {

using testing::page;

// The markup carries the traps the cases need: a title with a line break and outer blanks, a class
// in the middle of three tokens, and ids and classes differing just in letter case ("Sec", "X").
constexpr std::string_view kDoc = R"(<html><head><title>  Two
   words  </title></head><body id="b">
<div id="one" class="box"><p id="p1" class="x  lead y">a</p><span id="s1">b</span></div>
<div id="two" class="other box"><p id="p2" class="X">c</p></div>
<section id="Sec"><p id="p3" class="lead">d</p></section>
</body></html>)";

// Each selector goes through both the list search and the single search, so the two cannot drift
// apart unnoticed.
TEST(DocumentSelectors, AgainstAParsedDocument) {
    page pg(kDoc);
    // The ids are joined into one string, so an empty result list becomes "" in the table.
    pg.run("function ids(s) { return document.querySelectorAll(s).map(e => e.id).join(','); }");
    struct tc {
        std::string selector;
        std::string all;    // ids of querySelectorAll, in document order
        std::string first;  // id of querySelector, or undefined
    };
    // Tag names are trimmed and matched without regard to case, while ".x" finds p1 but not p2,
    // whose class is "X". Compound selectors, lists and "*" match nothing instead of raising an
    // error.
    const std::vector<tc> cases = {
        {"p", "p1,p2,p3", "p1"},      {"  DIV ", "one,two", "one"}, {"#two", "two", "two"},
        {"#sec", "", "undefined"},  // ids compare case-sensitively
        {".lead", "p1,p3", "p1"},   // the middle one of three tokens
        {".box", "one,two", "one"},   {".x", "p1", "p1"},           {"#", "", "undefined"},
        {".", "", "undefined"},       {"", "", "undefined"},        {"div p", "", "undefined"},
        {"p.lead", "", "undefined"},  {"*", "", "undefined"},       {"div, p", "", "undefined"},
        {"#one .x", "", "undefined"},
    };
    for (const tc& c : cases) {
        // The selector is pasted between single quotes in the script, so a case added here must
        // not contain a quote or a backslash.
        const std::string q = "'" + c.selector + "'";
        EXPECT_EQ(pg.run("ids(" + q + ")"), c.all) << c.selector;
        // The conditional keeps the script from reading id off a missing element and turns that
        // outcome into text that can be compared.
        EXPECT_EQ(pg.run("var e = document.querySelector(" + q + "); e ? e.id : 'undefined'"),
                  c.first)
            << c.selector;
    }
    // Element searches start at the element itself.
    EXPECT_EQ(pg.run("var one = document.getElementById('one');"
                     "[one.querySelector('div').id, one.querySelector('.box').id,"
                     " one.querySelectorAll('p').length, one.querySelectorAll('section').length]"
                     ".join()"),
              "one,one,1,0");
    // Without a selector the list search still returns an array, whereas the single search gives
    // undefined.
    EXPECT_EQ(pg.run("document.querySelectorAll().length"), "0");
    EXPECT_EQ(pg.run("document.querySelector()"), "undefined");
}

// One page serves all cases, so writes made by one case are seen by those after it.
TEST(DocumentMembers, ReadsAndMethods) {
    page pg(kDoc);
    // join() prints undefined as nothing: "DIV,0," ends in an absent parentNode. Two searches give
    // different arrays holding identical element objects, so scripts may compare elements with
    // ===. The title's inner line break and blanks collapse to a single blank. Assigning
    // document.body or an unknown member leaves the old value in place.
    const std::vector<js::testing::evalCase> cases = {
        {"document.body.id", "b"},
        {"document.documentElement.tagName", "HTML"},
        {"document.title", "Two words"},
        {"document.getElementById('p2') === document.getElementById('p2')", "true"},
        {"document.getElementById()", "undefined"},
        {"document.getElementById('nope')", "undefined"},
        {"var a = document.querySelectorAll('p'), b = document.querySelectorAll('p');"
         "[a === b, a[0] === b[0], a[2] === document.getElementById('p3')].join()",
         "false,true,true"},
        {"var n = document.createElement('  DIV '); [n.tagName, n.children.length,"
         " n.parentNode].join()",
         "DIV,0,"},
        {"document.createElement('x') === document.createElement('x')", "false"},
        {"document.createElement()", "undefined"},
        {"document.createElement('').tagName", ""},
        {"var q = document.createElement('q'); q.id = 'fresh';"
         "document.getElementById('fresh')",
         "undefined"},
        {"var t = document.createTextNode('hi'); [t.tagName, t.textContent].join('|')", "|hi"},
        {"document.createTextNode().textContent", ""},
        {"document.nothing", "undefined"},
        {"document.body = 1; document.foo = 2; [document.body.id, document.foo].join()", "b,"},
        {"typeof document.getElementById", "function"},
    };
    for (const auto& c : cases) EXPECT_EQ(pg.run(c.src), c.want) << c.src;
}

// All three members must join to nothing here. Since join() prints undefined and "" alike, this
// checks that none has content, not which of the two it is.
TEST(DocumentMembers, PageWithoutBodyOrTitle) {
    page pg("<p>x</p>");
    EXPECT_EQ(pg.run("[document.body, document.title, document.documentElement].join('|')"), "||");
}

// Writing the title has three starting points: no head at all, a head without a title, and a title
// with mixed content that has to be replaced.
TEST(DocumentTitle, WriteMakesTheElementWhereNeeded) {
    struct tc {
        std::string markup;
        std::string where;  // the tags on the path from the root to the title
    };
    const std::vector<tc> cases = {
        {"<p>x</p>", "#document"},
        {"<html><head></head><body></body></html>", "head"},
        {"<html><head><title>old <b>x</b></title></head></html>", "head"},
    };
    for (const tc& c : cases) {
        page pg(c.markup);
        // Parsing and binding leave the flag clear. Without this check, the later true could stem
        // from page setup instead of the title write.
        EXPECT_FALSE(pg.d->TakeDirty());
        // The doubled backslashes reach the script as escapes, so it stores a real line break and
        // tab. Reading the title back trims and collapses them.
        EXPECT_EQ(pg.run("document.title = '  new \\n\\t title '; document.title"), "new title")
            << c.markup;
        EXPECT_TRUE(pg.d->TakeDirty()) << c.markup;
        html::NodePtr title = findTag(pg.root, "title");
        // An assertion that stops the test, because the following lines dereference the title.
        ASSERT_TRUE(title) << c.markup;
        ASSERT_EQ(title->Children.size(), 1u);
        // The node keeps the text exactly as written; the collapsing happens on reading. In the
        // third case the old text and the b element are gone, leaving this one child.
        EXPECT_EQ(title->Children[0]->Text, "  new \n\t title ");
        // What is compared is the tag of the title's direct parent; "#document" is the tag of the
        // parsed root.
        EXPECT_EQ(findParent(pg.root, *title)->Tag, c.where) << c.markup;
        // Without a head the title becomes the root's first child, ahead of the existing content.
        if (c.where == "#document") {
            EXPECT_EQ(pg.root->Children.front(), title);
        }
    }
    // A value that is not a string is converted to text before it is stored.
    page pg("<p>x</p>");
    EXPECT_EQ(pg.run("document.title = 42; document.title"), "42");
}

// The cases share one page and its listeners stay registered, so each case that registers
// listeners uses an event type of its own.
TEST(DocumentEvents, ListenersAndDispatchOrder) {
    page pg("<body></body>");
    // Registering f twice makes it run twice, and removeEventListener has no effect, so "load"
    // reaches f, f and then the arrow function. Events sent to the document carry an undefined
    // target, though the key itself is present. The call without an argument comes before the
    // listeners of the empty type are added, so it does not disturb their count of 2.
    const std::vector<js::testing::evalCase> cases = {
        {"var log = [];"
         "function f(e) { log.push('f:' + e.type + ':' + e.target); }"
         "document.addEventListener('load', f); document.addEventListener('load', f);"
         "document.removeEventListener('load', f);"
         "document.addEventListener('load', e => log.push('g'));"
         "document.dispatchEvent('load'); log.join()",
         "f:load:undefined,f:load:undefined,g"},
        // The event has exactly two keys; an object's "type" names the event.
        {"var seen = [];"
         "document.addEventListener('ping', function (e) {"
         "  seen.push(Object.keys(e).join('+'), 'target' in e, e.target === undefined); });"
         "[document.dispatchEvent({type: 'ping', extra: 1}), seen.join()].join('|')",
         "true|target+type,true,true"},
        {"var r = document.dispatchEvent('nobody'); r", "true"},
        {"document.dispatchEvent()", "true"},
        // Anything without a text type reaches the listeners of the empty type.
        {"var empty = 0; document.addEventListener('', () => empty++);"
         "document.dispatchEvent(7); document.dispatchEvent({}); empty",
         "2"},
        // Values that cannot be called are ignored.
        {"document.addEventListener('x', 1); document.addEventListener('x', {handleEvent() {}});"
         "document.addEventListener('x'); document.dispatchEvent('x')",
         "true"},
        // A listener added during a dispatch waits for the next one.
        {"var n = [];"
         "document.addEventListener('grow', function () { n.push('a');"
         "  document.addEventListener('grow', () => n.push('b')); });"
         "document.dispatchEvent('grow'); var first = n.join(); n = [];"
         "document.dispatchEvent('grow'); first + '|' + n.join()",
         "a|a,b"},
    };
    for (const auto& c : cases) EXPECT_EQ(pg.run(c.src), c.want) << c.src;
    // None of the registrations or dispatches above counts as a change of the tree.
    EXPECT_FALSE(pg.d->Dirty());
}

// One listener throws and another never ends; neither may keep the remaining listeners from
// running.
TEST(DocumentEvents, ReadyEventsAndFailingListeners) {
    page pg("<body></body>");
    // The load listener is registered first on purpose: the expected log has the DOMContentLoaded
    // entries ahead of it, so the order comes from the dispatch and not from registration across
    // types. The final "0" gives the setup script a known result to assert.
    ASSERT_EQ(pg.run("var log = [];"
                     "document.addEventListener('load', e => log.push('load1:' + e.target));"
                     "document.addEventListener('DOMContentLoaded', e => log.push('dcl1'));"
                     "document.addEventListener('load', function () { throw 'boom'; });"
                     "document.addEventListener('load', e => log.push('load3'));"
                     "document.addEventListener('DOMContentLoaded', function () {"
                     "  while (true) {} });"
                     "document.addEventListener('DOMContentLoaded', e => log.push('dcl3'));"
                     "0"),
              "0");
    // The step budget is what ends the endless loop. It is set after the setup script, and the log
    // below shows that the listeners following the loop still get to run.
    pg.vm.Budget = 10000;
    pg.d->DispatchDOMReady();
    // The last failure is the VM's error; every other listener still ran, in order.
    ASSERT_TRUE(pg.vm.Err().has_value());
    // The loop failed earlier, during DOMContentLoaded; the throw happened during load and
    // therefore is the error that remains.
    EXPECT_EQ(pg.vm.Err()->Message(), "js: uncaught boom");
    EXPECT_EQ(pg.run("log.join()"), "dcl1,dcl3,load1:undefined,load3");
}

// An event sent to p1 reaches p1's own listener and neither the enclosing div nor the document, so
// there is no bubbling. The target is the very object the script already holds.
TEST(DocumentEvents, ElementTargets) {
    page pg(kDoc);
    EXPECT_EQ(
        pg.run("var p = document.getElementById('p1'), got = [];"
               "p.addEventListener('click', e => got.push(e.target === p, e.type));"
               "document.addEventListener('click', e => got.push('document'));"
               "document.getElementById('one').addEventListener('click', e => got.push('up'));"
               "[p.dispatchEvent({type: 'click'}), got.join()].join('|')"),
        "true|true,click");
}

// Reads, detached creations, refused writes and edits without effect leave the flag clear. Adding
// a class that is present or removing one that is absent belongs to the last kind. A canvas resize
// sets the flag even when the canvas is not in the document.
TEST(DocumentDirty, SetByTreeChangesOnly) {
    struct tc {
        std::string src;
        bool dirty;
    };
    const std::vector<tc> cases = {
        {"document.createElement('div'); document.createTextNode('x')", false},
        {"document.addEventListener('x', () => 0); document.dispatchEvent('x')", false},
        {"var e = document.getElementById('one'); e.id; e.className; e.children; e.classList;"
         "e.dataset.foo; e.getAttribute('id'); e.textContent; document.title",
         false},
        {"document.getElementById('one').classList.remove('absent')", false},
        {"document.getElementById('one').classList.add('box')", false},
        {"document.getElementById('one').removeChild(document.createElement('i'))", false},
        {"document.createElement('i').remove()", false},
        {"document.getElementById('one').style = 'x'; document.getElementById('one').width = 3",
         false},
        {"document.title = 'x'", true},
        {"document.body.appendChild(document.createElement('i'))", true},
        {"document.body.insertBefore(document.createElement('i'))", true},
        {"document.getElementById('one').removeChild(document.getElementById('p1'))", true},
        {"document.getElementById('s1').remove()", true},
        {"document.body.setAttribute('x', 'y')", true},
        {"document.body.id = 'c'", true},
        {"document.body.className = 'c'", true},
        {"document.body.innerText = 'c'", true},
        {"document.body.textContent = ''", true},
        {"document.body.dataset.fooBar = 1", true},
        {"document.body.classList.add('z')", true},
        {"document.body.classList.toggle('z')", true},
        {"document.getElementById('one').classList.remove('box')", true},
        {"document.createElement('canvas').width = 10", true},
    };
    // A new page for every case, so that no flag or edit carries over.
    for (const tc& c : cases) {
        page pg(kDoc);
        pg.run(c.src);
        // A script that failed early would leave the flag false and let the false cases pass for
        // the wrong reason.
        ASSERT_FALSE(pg.vm.Err().has_value()) << c.src << ": " << pg.vm.Err()->Message();
        // Dirty() looks without clearing and TakeDirty() looks and clears, so the same value is
        // seen twice and then false. The three calls depend on this order.
        EXPECT_EQ(pg.d->Dirty(), c.dirty) << c.src;
        EXPECT_EQ(pg.d->TakeDirty(), c.dirty) << c.src;
        EXPECT_FALSE(pg.d->TakeDirty()) << c.src;
    }
}

TEST(DocumentLifetime, BindingOutlivesItsVM) {
    // The binding and the tree are declared outside the block, so both are still held after the VM
    // is destroyed.
    Ref<DOMBinding> d;
    html::NodePtr root = html::Parse("<body></body>");
    {
        VM vm;
        vm.EnableEventLoop();
        d = BindDOM(vm, root);
        // A listener that reaches the document and an element: a cycle through the binding.
        vm.Eval(
            "var b = document.body; b.addEventListener('x', () => b.id);"
            "document.addEventListener('load', () => { document.title = b.id; });");
        // Proves that the listeners were really registered; otherwise the silence checked below
        // would mean nothing.
        ASSERT_FALSE(vm.Err().has_value());
    }
    // The VM is gone: the binding has dropped what it held and does nothing.
    d->DispatchDOMReady();
    // Had the load listener run, it would have written the title, setting the flag and creating a
    // title element. Both signs must be missing.
    EXPECT_FALSE(d->Dirty());
    EXPECT_EQ(findTag(root, "title"), nullptr);
}

TEST(DocumentLifetime, CollectorSeesListeners) {
    // The array is local to a function that has returned, so the listener is the script's last
    // path to it.
    page pg("<body></body>");
    // Listeners held only by the binding survive collections and still run.
    pg.run(
        "var count = 0;"
        "(function () { var big = []; for (var i = 0; i < 20000; i++) big.push({i});"
        "  document.body.addEventListener('tick', () => { count += big.length; }); })();"
        "0");
    // Collecting explicitly makes the test independent of when the heap would collect on its own.
    pg.vm.heap().Collect();
    // The listener runs once and adds the array's length, 20000. A binding that hid its listeners
    // from the collector would lose the function or the array.
    EXPECT_EQ(pg.run("document.body.dispatchEvent('tick'); count"), "20000");
}

// The globals the binding lays, and the canvas context an element hands out: a script's
// drawing lands in the node's pixels.
TEST(DocumentGlobals, FetchWebSocketAndCanvas) {
    // A 4 by 3 canvas is small enough to check the pixels next to the drawn area.
    page pg(R"(<body><canvas id="c" width="4" height="3"></canvas></body>)");
    EXPECT_EQ(pg.run("[typeof document, typeof fetch, typeof WebSocket].join()"),
              "object,function,function");
    // Setting up the globals is not a tree change, and the flag is known to be clear before
    // getContext is called.
    EXPECT_FALSE(pg.d->TakeDirty());
    // The rectangle starts at (1, 1), two pixels wide and one high, so it covers exactly (1, 1)
    // and (2, 1).
    EXPECT_EQ(pg.run("var ctx = document.getElementById('c').getContext('2d');"
                     "ctx.fillStyle = '#ff0000'; ctx.fillRect(1, 1, 2, 1); typeof ctx"),
              "object");
    EXPECT_TRUE(pg.d->TakeDirty());  // getContext of a canvas
    const html::NodePtr c = findByID(pg.root, "c");
    // The pixel buffer must exist before the lambda below reads through it.
    ASSERT_TRUE(c && c->CanvasBuf);
    EXPECT_EQ(c->CanvasBuf->W(), 4);
    // Four bytes per pixel, in the order red, green, blue, alpha; opaque red is 255, 0, 0, 255.
    auto red = [&](int x, int y) {
        const uint8_t* p = c->CanvasBuf->At(x, y);
        return p[0] == 255 && p[1] == 0 && p[2] == 0 && p[3] == 255;
    };
    EXPECT_TRUE(red(1, 1) && red(2, 1));
    // Probes outside the rectangle: the corner diagonally before it, the pixel just right of it
    // and the one just below its left end.
    EXPECT_FALSE(red(0, 0) || red(3, 1) || red(1, 2));
    // Only a canvas has a context; drawing is not a change of the tree.
    EXPECT_EQ(pg.run("document.body.getContext('2d')"), "undefined");
    // ctx is still a global from the earlier script. The flag was cleared when it was taken above,
    // so a true here could come just from this drawing.
    pg.run("ctx.fillRect(0, 0, 1, 1)");
    EXPECT_FALSE(pg.d->TakeDirty());
}

}  // namespace
}  // namespace zelko::js::bind
