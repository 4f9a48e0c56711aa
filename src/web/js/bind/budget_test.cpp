// A page is one budget: what its scripts make the host keep (canvas pixels, strings in the
// tree, fetch bodies) counts against its heap limit, walks over its tree cost steps, and a
// page load's scripts together have a bound on their steps. Programs that would take the
// machine's memory run in a child process (js_testing.h).

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "web/html/parse.h"
#include "web/js/bind/bind_testing.h"
#include "web/js/bind/dom.h"
#include "web/js/bind/fetch.h"
#include "web/js/convert.h"

namespace zelko::js::bind {
namespace {

using testing::page;

const std::string kHeapSize = "!js: script exceeded max heap size";
const std::string kStepBudget = "!js: script exceeded step budget";

// What a page that keeps what it makes runs into, under the default limits: the heap-size
// error, in a process that stays far below what the loop would take (2.5 GB, 2.4 GB and
// 800 MB unbounded). Fetches answer with 8 MiB bodies.
TEST(PageBudgetTest, WhatScriptsMakeTheHostKeepIsCharged) {
    // Every page starts with a string of the largest length and a list to keep things in.
    const std::string big = "var s = 'x'.repeat(8388608); var k = [];";
    const std::vector<std::string> pages = {
        big +
            "for (var i = 0; i < 40; i++) { var c = document.createElement('canvas');"
            "  c.width = 4096; c.height = 4096; c.getContext('2d').fillRect(0, 0, 1, 1);"
            "  document.body.appendChild(c); } 'all made'",
        // Canvases that are never drawn: layout would make their pixels.
        big +
            "for (var i = 0; i < 40; i++) { var c = document.createElement('canvas');"
            "  c.width = 4096; c.height = 4096; document.body.appendChild(c); } 'all made'",
        // Canvases that are never put in the tree are the page's too.
        big +
            "for (var i = 0; i < 40; i++) { var c = document.createElement('canvas');"
            "  c.width = 4096; c.height = 4096; c.getContext('2d'); k.push(c); } 'all made'",
        big +
            "for (var i = 0; i < 300; i++) { var e = document.createElement('p');"
            "  e.setAttribute('title', s); document.body.appendChild(e); } 'all made'",
        big +
            "for (var i = 0; i < 300; i++)"
            "  document.body.appendChild(document.createTextNode(s)); 'all made'",
        big +
            "for (var i = 0; i < 300; i++) { var e = document.createElement('p');"
            "  e.textContent = s; k.push(e); } 'all made'",
        big +
            "for (var i = 0; i < 300; i++) { var e = document.createElement('p');"
            "  e.dataset.big = s; e.id = s; k.push(e); } 'all made'",
        // A detached tree, each of its nodes with a script object.
        big +
            "var top = document.createElement('div'), at = top;"
            "for (var i = 0; i < 300; i++) { var e = document.createElement('p');"
            "  e.className = s; at.appendChild(e); at = e; } 'all made'",
        big + "for (var i = 0; i < 100; i++) k.push(fetch('/big')); 'all made'",
    };
    for (const std::string& src : pages) {
        const js::testing::childRun r = js::testing::runInChild([&] {
            page pg("<html><body></body></html>");
            pg.vm.global().vars.Set("fetch",
                                    fetchFn(pg.vm,
                                            [](std::string_view, std::string_view,
                                               const std::map<std::string, std::string>&,
                                               std::string_view) -> base::Result<fetch::Response> {
                                                fetch::Response resp;
                                                resp.Status = 200;
                                                resp.Body.assign(size_t{8} << 20, 'b');
                                                return resp;
                                            }));
            return pg.run(src);
        });
        EXPECT_EQ(r.text, kHeapSize) << src;
        // The default limit is 512 MiB; the sanitizers' own memory comes on top.
        EXPECT_LT(r.peakKb, 1L << 20) << src;
    }
}

// A page holding less than its limit keeps it, and pixels dropped by a resize are no longer
// counted: a canvas resized many times over stays within the limit.
TEST(PageBudgetTest, PagesWithinTheLimitRun) {
    page pg("<html><body><canvas id=c width=10 height=10></canvas></body></html>");
    pg.vm.MaxHeapBytes = int64_t{64} << 20;
    EXPECT_EQ(pg.run("var c = document.getElementById('c'), ctx = c.getContext('2d');"
                     "for (var i = 0; i < 40; i++) {"
                     "  c.width = 2048; c.height = 2048 - i; ctx.fillRect(0, 0, 5, 5); }"
                     "'drawn'"),
              "drawn");
    EXPECT_EQ(pg.run("var k = [], s = 'y'.repeat(1000000);"
                     "for (var i = 0; i < 20; i++) { var p = document.createElement('p');"
                     "  p.setAttribute('a', s); k.push(p); } k.length"),
              "20");
    EXPECT_EQ(pg.run("for (var i = 0; i < 40; i++) k.push(document.createElement('canvas'));"
                     "k.forEach(function (c) { c.width = 1024; c.height = 1024; "
                     "  c.getContext('2d'); }); 'filled'"),
              kHeapSize);
}

// Every walk over the tree costs a step per node it visits: a loop over a walk of a large
// tree ends within its run's budget after a few walks, not after as many passes as the
// budget allows.
TEST(PageBudgetTest, WalksOverTheTreeCostSteps) {
    std::string markup = "<html><body>";
    for (int i = 0; i < 5000; ++i) markup += "<b>x</b>";
    markup += "</body></html>";
    struct walkCase {
        std::string walk;
        std::string setup;
    };
    const std::vector<walkCase> cases = {
        {"document.getElementById('zz')", ""},
        {"document.querySelector('.zz')", ""},
        {"document.querySelectorAll('b').length", ""},
        {"document.body.textContent", ""},
        {"last.parentNode", "var all = document.body.children, last = all[all.length - 1];"},
        {"last.previousElementSibling", "var all = document.body.children, last = all[4999];"},
        {"holder.appendChild(b)", "var b = document.body, holder = document.createElement('div');"},
        // The loop that waits for an element that never comes.
        {"", "while (!document.getElementById('zz')) c++;"},
    };
    for (const walkCase& c : cases) {
        page pg(markup);
        pg.vm.Budget = 100000;
        const std::string loop = c.walk.empty() ? "" : "for (;;) { " + c.walk + "; c++; }";
        EXPECT_EQ(pg.run("var c = 0;" + c.setup + loop), kStepBudget) << c.walk << c.setup;
        // 5,000 nodes or more a walk: at most twenty in the budget, where uncharged walks
        // would pass thousands of times.
        pg.vm.Budget = 0;
        EXPECT_LE(toNum(pg.vm.Eval("c")), 20) << c.walk << c.setup;
    }
}

// A page load's scripts together take at most kPageLoadRuns budgets: of 300 endless
// scripts ten begin, and of 300 endless ready listeners no more; the scripts' failures do
// not stop the ones after them. After the load each run has its whole budget again.
TEST(PageBudgetTest, APageLoadHasOneBoundOnItsSteps) {
    page pg("<html><body></body></html>");
    pg.vm.Budget = 1000;
    std::vector<std::string> scripts = {"var began = 0, ready = 0;"};
    for (int i = 0; i < 300; ++i) scripts.push_back("began++; for (;;) {}");
    scripts.push_back("  ");
    const std::optional<base::Error> err = RunPageScripts(*pg.d, scripts);
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(err->Is(ErrStepBudget()));
    EXPECT_FALSE(pg.vm.Err().has_value());
    // The first script took a few steps of the ten budgets: the tenth loop began with less.
    EXPECT_EQ(pg.run("began"), "10");

    page listeners("<html><body></body></html>");
    listeners.vm.Budget = 10000;
    const std::optional<base::Error> spun = RunPageScripts(
        *listeners.d,
        {"var ready = 0; for (var i = 0; i < 300; i++)"
         "  document.addEventListener('load', function () { ready++; for (;;) {} });"});
    ASSERT_TRUE(spun.has_value());
    EXPECT_TRUE(spun->Is(ErrStepBudget()));
    const double ready = toNum(listeners.vm.Eval("ready"));
    EXPECT_GE(ready, 1);
    EXPECT_LE(ready, kPageLoadRuns);
    EXPECT_EQ(listeners.vm.StepAllowance(), std::nullopt);
    EXPECT_EQ(listeners.run("var m = 0; while (m < 100) m++; m"), "100");
}

// An interrupt stops the page load's scripts and its ready events at once.
TEST(PageBudgetTest, AnInterruptStopsThePageLoad) {
    page pg("<html><body></body></html>");
    std::vector<std::string> scripts = {
        "var began = 0; document.addEventListener('DOMContentLoaded', function () { began = -1 "
        "});"};
    for (int i = 0; i < 300; ++i) scripts.push_back("began++; for (;;) {}");
    // The first script and the start of the second pass; the second's next poll stops.
    int polls = 0;
    pg.vm.Interrupted = [&polls] { return ++polls > 2; };
    const std::optional<base::Error> err = RunPageScripts(*pg.d, scripts);
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(err->Is(ErrInterrupted()));
    pg.vm.Interrupted = nullptr;
    EXPECT_EQ(pg.run("began"), "1");
}

}  // namespace
}  // namespace zelko::js::bind
