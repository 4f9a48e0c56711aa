// The Docs list window and the viewer window of one page or document.

#include <algorithm>
#include <utility>

#include "apps/docs/docs.h"
#include "apps/docs/internal/tree.h"
#include "base/fmt.h"
#include "base/unicode.h"
#include "desktop/wm/wm.h"
#include "platform/man/man.h"

namespace zelko::docs {

namespace {

// Builds two windows: a list of manual pages followed by documents from the current tree, and a
// viewer for one of them. New gathers the entries once and shares them, with a scroll offset,
// among its draw, scroll and click callbacks. A click is mapped back to an entry, whose path goes
// to NewViewer; the path's "doc:" prefix decides whether the text comes from the tree or from the
// manual. The viewer wraps its text once, when it is made, and then just paints the stored lines.
constexpr wm::Color kBackground = 0xff101620;
constexpr wm::Color kWhite = 0xffffffff;
constexpr wm::Color kDim = 0xff506880;
constexpr wm::Color kText = 0xffb0c8e0;
constexpr wm::Color kHeading = 0xff4f9dff;

// Display lines are wrapped at this many bytes.
constexpr size_t kWrap = 48;

// The list's rows: the first at y 30, each 18 pixels below the last.
constexpr int kRowTop = 30;
constexpr int kRowH = 18;

struct entry {
    // A manual page's name, or "doc:" followed by a file name in the tree; viewerLines relies on
    // that prefix to tell them apart.
    std::string path;
    std::string title;
    std::string kind;  // "man" or "doc"
};

// Unreadable items are skipped rather than reported, and a tree that cannot be listed still leaves
// the manual pages in the result.
std::vector<entry> gatherEntries() {
    std::vector<entry> out;
    for (const std::string& name : man::List()) {
        const std::optional<man::Page> p = man::Lookup(base::unicode::ToLower(name));
        if (!p) continue;
        out.push_back({p->Name, base::Sprintf("%s(%d)", p->Name, p->Section), "man"});
    }
    const internal::DocTree& tree = internal::CurrentTree();
    base::Result<std::vector<std::string>> names = tree.List();
    if (!names.ok()) return out;
    for (const std::string& name : *names) {
        base::Result<std::string> text = tree.Read(name);
        if (!text.ok()) continue;
        out.push_back({"doc:" + name, mdTitle(*text, name), "doc"});
    }
    return out;
}

void appendWrapped(std::vector<std::string>& out, std::string_view text) {
    for (std::string& l : wrapText(text, kWrap)) out.push_back(std::move(l));
}

// A failed lookup becomes a single line of text, so the viewer still opens and shows what was not
// found.
std::vector<std::string> viewerLines(const std::string& path) {
    if (path.size() > 3 && path.starts_with("doc:")) {
        const std::string name = path.substr(4);
        base::Result<std::string> text = internal::CurrentTree().Read(name);
        if (!text.ok()) return {"doc not found: " + name};
        return wrapText(*text, kWrap);
    }
    const std::optional<man::Page> p = man::Lookup(base::unicode::ToLower(path));
    if (!p) return {"page not found: " + path};
    // Pointers into p avoid copying the texts; p must outlive the loop below. The array's order is
    // the order on screen.
    const std::pair<const char*, const std::string*> sections[] = {
        {"SYNOPSIS", &p->Synopsis}, {"DESCRIPTION", &p->Desc}, {"OPTIONS", &p->Options},
        {"EXAMPLES", &p->Examples}, {"SEE ALSO", &p->SeeAlso},
    };
    std::vector<std::string> out;
    for (const auto& [heading, text] : sections) {
        if (text->empty()) continue;
        out.emplace_back(heading);
        appendWrapped(out, *text);
        out.emplace_back();
    }
    return out;
}

// Headings such as "SYNOPSIS" stand out: a line that is its own upper case and one word.
bool isHeading(const std::string& line) {
    return !line.empty() && line.find(' ') == std::string::npos &&
           base::unicode::ToUpper(line) == line;
}

// NOTE: click callbacks run with the window manager's lock held, which AddUnderLock needs.
void openUnderLock(wm::WM& w, std::shared_ptr<wm::Window> win) NO_THREAD_SAFETY_ANALYSIS {
    w.AddUnderLock(std::move(win));
}

// Held by shared_ptr so that the window's callbacks see the same offset after New has returned.
struct listState {
    std::vector<entry> entries;
    int offset = 0;
};

}  // namespace

std::unique_ptr<wm::Window> New(wm::WM* w) {
    auto st = std::make_shared<listState>();
    st->entries = gatherEntries();
    auto win = std::make_unique<wm::Window>();
    win->X = 120;
    win->Y = 50;
    win->W = 380;
    win->H = 480;
    win->Title = "Docs";
    win->Draw = [st](wm::Canvas& c) {
        c.Fill(kBackground);
        c.Text(10, 8, base::Sprintf("Docs — %d pages", static_cast<int>(st->entries.size())),
               kWhite, 1);
        int y = kRowTop;
        for (size_t i = static_cast<size_t>(st->offset); i < st->entries.size() && y < c.H - 16;
             i++, y += kRowH) {
            c.Text(10, y, st->entries[i].kind, kDim, 1);
            c.Text(50, y, st->entries[i].title, kText, 1);
        }
        c.Text(10, c.H - 12, "click to open - scroll to browse", kDim, 1);
    };
    win->OnScroll = [st](int k) {
        // Kept at 0 or above so that an empty list still gives clamp a valid range. With 20
        // entries, offset 18 and k 3, the sum 21 is held at 19, leaving the last entry visible.
        const int last = std::max(0, static_cast<int>(st->entries.size()) - 1);
        st->offset = static_cast<int>(
            std::clamp<long long>(static_cast<long long>(st->offset) + k, 0, last));
    };
    win->OnClick = [st, w](int, int y) {
        // Clicks above the rows must stop here: division rounds toward zero, so y 20 would
        // otherwise count as the first row.
        if (y < kRowTop || w == nullptr) return;
        // With offset 5, a click at y 70 gives 40 / 18 = 2, hence entry 7.
        const int row = (y - kRowTop) / kRowH + st->offset;
        if (row < 0 || static_cast<size_t>(row) >= st->entries.size()) return;
        const entry& e = st->entries[static_cast<size_t>(row)];
        openUnderLock(*w, NewViewer(e.path, e.title));
    };
    return win;
}

std::unique_ptr<wm::Window> NewViewer(std::string path, std::string title) {
    auto lines = std::make_shared<const std::vector<std::string>>(viewerLines(path));
    auto win = std::make_unique<wm::Window>();
    win->X = 200;
    win->Y = 120;
    win->W = 420;
    win->H = 320;
    win->Title = std::move(title);
    win->Draw = [lines](wm::Canvas& c) {
        c.Fill(kBackground);
        int y = 10;
        for (const std::string& line : *lines) {
            // Lines fall at y 10, 22 and so on up to 298, so at most 25 are painted.
            if (y > 300) break;
            c.Text(10, y, line, isHeading(line) ? kHeading : kText, 1);
            y += 12;
        }
    };
    return win;
}

}  // namespace zelko::docs
