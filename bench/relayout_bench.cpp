// Relayout of a saved page: about 5,000 elements under 300 style rules, laid out again at two
// viewport widths, as the browser does when its window is resized. The page is made here,
// the same on every run (a fixed seed), with sections of text and links, lists, flex rows of
// cards, tables, grids and form fields; its rules select by tag, class, id, descendant and
// child combinators, nth-child, and @media width conditions. An item is one whole Layout call
// on the parsed tree: collecting and sorting the rules, the cascade of every element, and
// the boxes and lines. Pictures are absent, so nothing is fetched; text is measured through
// the real faces.
//
// `relayout_bench --dump WIDTH` prints every box and span of the page laid out WIDTH wide
// instead, one line each with all that is painted or hit, so that two builds can be compared
// byte for byte.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/fmt.h"
#include "web/html/parse.h"
#include "web/layout/layout.h"

namespace {

using namespace zelko;

// Walks the tree with its own stack instead of recursion, so nesting depth costs heap and not call
// frames. The visiting order is arbitrary because only the total matters. The stack borrows raw
// pointers, so the tree must stay unchanged during the walk.
int countElements(const html::Node& n) {
    int c = 0;
    std::vector<const html::Node*> stack{&n};
    while (!stack.empty()) {
        const html::Node* p = stack.back();
        stack.pop_back();
        if (p->Type == html::NodeType::Element) c++;
        for (const auto& ch : p->Children) stack.push_back(ch.get());
    }
    return c;
}

// Builds the style sheet from a generator of its own, so changing how many colours are drawn here
// leaves the words of page() alone. `n` counts rules through all the groups: 100 + 50 + 50 + 40 +
// 25 tags + 3 + 16 makes 284, and the last loop fills up to 300.
std::string rules() {
    std::string css;
    std::mt19937 rng(300);
    auto colour = [&] { return base::Sprintf("#%06x", rng() & 0xffffff); };
    int n = 0;
    for (int i = 0; i < 100; i++, n++) {
        // The three remainders repeat together only after 140 rules, so no two of these 100 share
        // the same margins and padding.
        css += base::Sprintf(".c%d { color: %s; margin: %dpx %dpx; padding: %dpx }\n", i, colour(),
                             i % 7, i % 5, i % 4);
    }
    for (int i = 0; i < 50; i++, n++) {
        css += base::Sprintf("#s%d h2 { font-size: %dpx; background: %s }\n", i, 18 + i % 10,
                             colour());
    }
    for (int i = 0; i < 50; i++, n++) {
        // Matches only where the section's k number and the link's class agree. Section 4 has
        // class k4 and its third paragraph links with class c14 (4 * 3 + 2), so rule 14,
        // `section.k4 > p a.c14`, applies there.
        css += base::Sprintf("section.k%d > p a.c%d { color: %s; font-weight: bold }\n", i % 10, i,
                             colour());
    }
    for (int i = 0; i < 40; i++, n++) {
        // "odd" and "2n+1" select the same items, so both spellings get parsed while the result
        // stays comparable.
        css += base::Sprintf("ul.l%d li:nth-child(%s) { padding-left: %dpx }\n", i % 8,
                             i % 2 ? "odd" : "2n+1", 4 + i % 6);
    }
    const char* tags[] = {"body", "header", "nav",   "main", "footer", "section", "article",
                          "h1",   "h2",     "h3",    "p",    "ul",     "li",      "a",
                          "em",   "strong", "table", "tr",   "td",     "th",      "span",
                          "div",  "form",   "input", "label"};
    for (const char* t : tags) {
        // `n` enters this loop at 240, so body gets 18px, header 19px, and so on round a cycle of
        // six.
        css += base::Sprintf("%s { line-height: %dpx }\n", t, 18 + n % 6);
        n++;
    }
    css += ".row { display: flex; justify-content: space-between; align-items: center }\n";
    css += ".grid { display: grid; grid-template-columns: 1fr 2fr 1fr; gap: 8px 12px }\n";
    // Four cards to a row take about 88% of it, which leaves space-between something to share out.
    css += ".card { width: 22%; border: 1px solid #ccc; border-radius: 4px }\n";
    n += 3;
    css += "@media (min-width: 1000px) {\n";
    for (int i = 0; i < 16; i++, n++) {
        // These have the same specificity as the plain .c rules above, so they win only by coming
        // later in the sheet; keep the media blocks after them. The body has class c1, so a wide
        // viewport narrows the whole page.
        css += base::Sprintf("  .c%d { margin-left: auto; margin-right: auto; width: 80%% }\n", i);
    }
    css += "}\n@media (max-width: 999px) {\n";
    // Starts with `n` at 284, giving .c84 to .c99. A rule added above without counting it in `n`
    // would push the total past 300.
    for (; n < 300; n++) css += base::Sprintf("  .c%d { padding: 2px }\n", n % 100);
    css += "}\n";
    return css;
}

std::string page() {
    // One generator feeds both the vocabulary and every later text() call, so adding, removing or
    // moving a draw changes all the words after it, and dumps from before and after no longer
    // compare.
    std::mt19937 rng(5000);
    // A vocabulary of 3,000 made-up words, drawn with a skew towards the common ones, as
    // text on a real page repeats its short words.
    const char* syllables[] = {"ka", "lo",  "mi", "ren", "sto", "val", "qu", "e",   "tor", "an",
                               "di", "bel", "or", "us",  "pre", "ti",  "na", "shi", "gor", "em"};
    std::vector<std::string> words;
    for (int i = 0; i < 3000; i++) {
        std::string w;
        for (int n = 1 + static_cast<int>(rng() % 4); n > 0; n--) w += syllables[rng() % 20];
        // Capitalises by the ASCII distance between cases, which works because every syllable
        // starts with a lower-case letter.
        if (i % 7 == 0) w[0] = static_cast<char>(w[0] - 32);
        words.push_back(w);
    }
    auto text = [&](int n) {
        std::string s;
        for (int i = 0; i < n; i++) {
            const double u = std::uniform_real_distribution<double>(0, 1)(rng);
            // Cubing `u` gives the skew: 0.5 becomes index 375, so half of all draws come from the
            // first eighth of the vocabulary.
            s += words[static_cast<size_t>(u * u * u * 3000)] + (i % 9 == 8 ? ", " : " ");
        }
        return s;
    };
    std::string h = "<!doctype html><html><head><title>relayout</title><style>" + rules() +
                    "</style></head><body class=c1><header class=c2><h1>Site</h1><nav><ul "
                    "class=l0>";
    for (int i = 0; i < 20; i++)
        h += base::Sprintf("<li><a href=/n%d class=c%d>%s</a></li>", i, i, text(1));
    h += "</ul></nav></header><main>";
    // Each section writes 84 elements, plus four more where there is a form, so 58 sections supply
    // nearly all of the page's roughly 5,000.
    for (int s = 0; s < 58; s++) {
        h += base::Sprintf("<section id=s%d class=\"k%d c%d\"><h2>%s</h2>", s, s % 10, s % 100,
                           text(3));
        for (int p = 0; p < 3; p++) {
            h += base::Sprintf("<p class=c%d>%s<a href=/x%d class=c%d>%s</a> <em>%s</em> %s</p>",
                               (s + p) % 100, text(20), s, (s * 3 + p) % 50, text(2), text(3),
                               text(12));
        }
        h += base::Sprintf("<ul class=l%d>", s % 8);
        for (int i = 0; i < 10; i++)
            h += base::Sprintf("<li class=c%d><a href=/l%d>%s</a> %s</li>", i, i, text(2), text(4));
        h += "</ul><div class=row>";
        for (int c = 0; c < 4; c++)
            h += base::Sprintf("<div class=card><h3>%s</h3><p>%s</p></div>", text(2), text(15));
        h += "</div><table>";
        for (int r = 0; r < 5; r++) {
            h += "<tr>";
            for (int c = 0; c < 4; c++)
                h += base::Sprintf("<td class=c%d>%s</td>", (r * 4 + c) % 100, text(2));
            h += "</tr>";
        }
        h += "</table><div class=grid>";
        for (int g = 0; g < 6; g++)
            h += base::Sprintf("<div class=c%d><strong>%s</strong> %s</div>", g, text(1), text(6));
        h += "</div>";
        if (s % 4 == 0)
            h += "<form action=/f><label>Name</label> <input name=q size=20> <input type=submit "
                 "value=Go></form>";
        h += "</section>";
    }
    h += "</main><footer class=c3><p>" + text(30) + "</p></footer></body></html>";
    return h;
}

void BM_Relayout(benchmark::State& state) {
    static const std::string html = page();
    // Parsed before the loop, so parsing is not timed, and every iteration lays out the same tree.
    html::NodePtr root = html::Parse(html);
    const int64_t width = state.range(0);
    auto cache = layout::ImageCache::NewSync(
        {},
        [](const std::string&) -> base::Result<image::RGBA> { return base::Error::New("none"); });
    // Shared by all iterations, so whatever one Layout call leaves here is there for the next;
    // moving it into the loop could change what is measured.
    layout::SheetMap sheets;
    int64_t height = 0;
    for (auto _ : state) {
        // `doc` dies at the end of each pass, so freeing the boxes is part of the measured time.
        layout::Document doc =
            layout::Layout(*root, "http://bench.test/", width, 800, cache.get(), &sheets);
        height = doc.Height;
        benchmark::DoNotOptimize(doc.Root);
    }
    state.counters["elements"] = countElements(*root);
    state.counters["page_height"] = static_cast<double>(height);
}
// The widths fall on either side of the 999/1000px conditions, so each run activates a different
// media block.
BENCHMARK(BM_Relayout)->Arg(1280)->Arg(800)->Unit(benchmark::kMillisecond)->MinTime(2);

std::string colour(const css::Color& c) {
    return base::Sprintf("#%02x%02x%02x%02x", c.R, c.G, c.B, c.A);
}

// Gives only the size, so two pictures with equal dimensions but different pixels dump alike.
std::string picture(const layout::Picture& p) {
    return p ? base::Sprintf("%dx%d", p->W(), p->H()) : std::string("-");
}

// Appends the box, then its own lines and spans, then its children one space deeper, so the
// indentation shows the tree and a moved subtree appears as a difference.
void dumpBox(const layout::Box& b, int depth, std::string& out) {
    const std::string pad(static_cast<size_t>(depth), ' ');
    out += base::Sprintf(
        "%sbox kind=%d %d,%d %dx%d bg=%s img=%s clip=%t,%t hidden=%t border=%d,%d,%d,%d %s "
        "radius=%d z=%d\n",
        pad, static_cast<int>(b.Kind), b.X, b.Y, b.W, b.H, colour(b.Background), picture(b.Img),
        b.ClipX, b.ClipY, b.Hidden, b.BorderT, b.BorderR, b.BorderB, b.BorderL,
        colour(b.BorderColor), b.Radius, b.ZIndex);
    for (const layout::Line& line : b.Lines) {
        out += pad + " line\n";
        for (const layout::Span& sp : line.Spans) {
            std::string field = "-";
            if (sp.Field) {
                field = base::Sprintf("%d/%d/%t", sp.Field->FormIndex, sp.Field->FieldIndex,
                                      sp.Field->IsSubmit);
            }
            out += base::Sprintf(
                "%s  span %q %d,%d %dx%d color=%s bold=%t scale=%d px=%d href=%q field=%s "
                "img=%s\n",
                pad, sp.Text, sp.X, sp.Y, sp.W, sp.H, colour(sp.Color), sp.Bold, sp.Scale,
                sp.FontPx, sp.Href, field, picture(sp.Img));
        }
    }
    for (const auto& c : b.Children) dumpBox(*c, depth + 1, out);
}

// Repeats the page, viewport height and failing picture fetch of BM_Relayout, so the dump
// describes the layout being timed; change both together.
int dump(int64_t width) {
    html::NodePtr root = html::Parse(page());
    auto cache = layout::ImageCache::NewSync(
        {},
        [](const std::string&) -> base::Result<image::RGBA> { return base::Error::New("none"); });
    layout::SheetMap sheets;
    const layout::Document doc =
        layout::Layout(*root, "http://bench.test/", width, 800, cache.get(), &sheets);
    std::string out = base::Sprintf("height %d\n", doc.Height);
    for (const html::Form& f : doc.Forms) {
        out += base::Sprintf("form %q %q\n", f.Method, f.Action);
        for (const html::FormField& fl : f.Fields)
            out +=
                base::Sprintf(" field %q %q %q %q\n", fl.Name, fl.Type, fl.Value, fl.Placeholder);
    }
    for (const std::string& s : doc.Scripts) out += base::Sprintf("script %q\n", s);
    if (doc.Root) dumpBox(*doc.Root, 0, out);
    // Written by length, so a zero byte in the text would not cut the output short.
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before the benchmark library sees the arguments. A WIDTH that is not a number reads
    // as 0, and any other argument count falls through to the benchmarks.
    if (argc == 3 && std::string_view(argv[1]) == "--dump") return dump(std::atoll(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
