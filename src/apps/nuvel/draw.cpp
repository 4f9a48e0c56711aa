// Drawing the browser: the chrome (address bar with its security badge, the find or form bar,
// the status line) around the page area, which shows the page, its source or nothing.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apps/nuvel/internal/browser.h"
#include "base/fmt.h"
#include "desktop/deskenv/deskenv.h"
#include "web/web/web.h"

namespace zelko::nuvel::internal {

namespace {

// The badge's label and colour.
struct badge {
    std::string_view label;
    Color col;
    bool secure;
};
badge securityBadge(const browserApp& b) {
    if (!b.certWarn.empty()) return {"Not secure", kBadgeCertWarning, false};
    if (b.secure) return {"Secure", kBadgeSecure, true};
    return {"Not secure", kDim, false};
}

std::string_view hintFor(const browserApp& b) {
    if (b.findOpen) return "Enter next · Shift+Enter prev · Esc close";
    switch (b.focus) {
        case 0:
            return "Enter go · Tab focus page";
        case 2:
            return "Enter submit · Esc cancel";
        default:
            return "Tab focus · click a link/field · ⌫ back";
    }
}

// The label of the form bar: the first text field's placeholder, else its name, else
// "Search".
std::string formLabel(const html::Form& form) {
    const std::vector<html::FormField> fields = form.TextFields();
    if (fields.empty()) return "Search";
    if (!fields[0].Placeholder.empty()) return fields[0].Placeholder;
    if (!fields[0].Name.empty()) return fields[0].Name;
    return "Search";
}

void drawLowerBar(wm::Canvas& c, const std::string& text) {
    const int W = c.W, H = c.H;
    c.FillRect(0, H - 36, W, 22, kField);
    c.FillRect(0, H - 36, W, 2, kAccent);
    c.Text(12, H - 29, text, kAccent, 1);
}

// The pixels of the page's canvases, which its scripts draw into on their own task.
void canvasBuffers(const html::Node& root,
                   std::map<const image::RGBA*, std::shared_ptr<const image::RGBA>>& out) {
    std::vector<const html::Node*> stack{&root};
    while (!stack.empty()) {
        const html::Node* n = stack.back();
        stack.pop_back();
        if (n->CanvasBuf) out.emplace(n->CanvasBuf.get(), n->CanvasBuf);
        for (const html::NodePtr& c : n->Children) {
            if (c) stack.push_back(c.get());
        }
    }
}

// Gives the layout's canvas boxes copies of the pixels they show, so that painting never
// reads a buffer a script is drawing into; the copies are kept to be brought up to date.
void snapshotCanvases(layout::Box& root,
                      const std::map<const image::RGBA*, std::shared_ptr<const image::RGBA>>& bufs,
                      std::vector<browserApp::canvasCopy>& copies) {
    std::vector<layout::Box*> stack{&root};
    while (!stack.empty()) {
        layout::Box* b = stack.back();
        stack.pop_back();
        if (b->Img) {
            if (auto it = bufs.find(b->Img.get()); it != bufs.end()) {
                auto shown = std::make_shared<image::RGBA>(*it->second);
                b->Img = shown;
                copies.push_back({it->second, std::move(shown)});
            }
        }
        for (const auto& c : b->Children) {
            if (c) stack.push_back(c.get());
        }
    }
}

// Brings the copies the canvas boxes paint up to the pixels the page's scripts have drawn
// since, without waiting: while a script runs they keep what they showed. A timer that draws
// changes nothing the layout sees, so the copies, not a new layout, carry its pixels.
void refreshCanvases(browserApp& b) {
    if (b.canvasCopies.empty() || !b.scripts()) return;
    (void)b.scripts()->tryWithTree([&] {
        for (browserApp::canvasCopy& c : b.canvasCopies) {
            // A canvas of another size has a new buffer, which the next layout takes up.
            if (c.shown->pix.size() == c.pixels->pix.size())
                std::copy(c.pixels->pix.begin(), c.pixels->pix.end(), c.shown->pix.begin());
        }
    });
}

// Lays the page out again when the width changed, a picture arrived or scripts changed the
// tree. While a script of the page is running the page keeps its last layout.
void ensureLayout(browserApp& b, int64_t width) {
    const std::shared_ptr<layout::ImageCache> imgs = b.images();
    if (layout::TakeDirty(imgs.get())) b.layoutW = -1;
    if (!b.domRoot || b.layoutW == width) return;
    auto lay = [&] {
        b.doc = web::Layout(*b.domRoot, b.base, width, b.viewportH, imgs.get(), &b.cssCache);
        b.canvasCopies.clear();
        if (b.scripts() && b.doc->Root) {
            std::map<const image::RGBA*, std::shared_ptr<const image::RGBA>> bufs;
            canvasBuffers(*b.domRoot, bufs);
            if (!bufs.empty()) snapshotCanvases(*b.doc->Root, bufs, b.canvasCopies);
        }
    };
    if (b.scripts()) {
        if (!b.scripts()->tryWithTree(lay)) return;
    } else {
        lay();
    }
    b.layoutW = width;
    // Typed values belong to the forms of one document: a new layout of the same document
    // with the same forms keeps them.
    if (b.formValsRoot != b.domRoot.get() || b.formVals.size() != b.doc->Forms.size())
        b.formVals.assign(b.doc->Forms.size(), std::string());
    b.formValsRoot = b.domRoot.get();
    if (b.formFocus >= static_cast<int64_t>(b.doc->Forms.size())) b.formFocus = -1;
}

}  // namespace

void drawBrowser(wm::Canvas& c, browserApp& b, int chromeTop, PageWork work) {
    const int W = c.W, H = c.H, T = chromeTop;
    // 1. A finished navigation becomes the page first.
    if (work == PageWork::Now) {
        b.pumpNav();
        b.pumpScripts();
    }
    // 2. to 6. The chrome.
    c.FillRect(0, T, W, H - T, kBackground);
    c.FillRect(0, T, W, 22, b.isPrivate ? kPrivateBar : kBar);
    if (b.focus == 0) c.FillRect(0, T + 20, W, 2, kAccent);
    c.FillRect(6, T + 3, W - 12, 16, b.isPrivate ? kPrivateField : kField);
    const int shift = b.isPrivate ? 16 : 0;
    if (b.isPrivate) c.Text(12, T + 7, "P ", kText, 1);
    const badge bd = securityBadge(b);
    drawLockGlyph(c, 12 + shift, T + 6, bd.col, bd.secure);
    c.Text(22 + shift, T + 7, std::string(bd.label) + " ", bd.col, 1);
    const int addressX = 22 + 8 * (static_cast<int>(bd.label.size()) + 1) + shift;
    c.Text(addressX, T + 7, b.focus == 0 ? b.url + "_" : b.url, kText, 1);

    // 7. to 9. The page area. The page is painted into its own view so that nothing of it
    // reaches the chrome.
    b.viewportH = int64_t{H} - T - 40;
    const int pageX = 12, pageY = T + 26, pageWidth = W - 16;
    wm::Canvas page =
        c.View(pageX, pageY, pageWidth, static_cast<int>(std::max<int64_t>(b.viewportH, 0)));
    if (b.viewSource) {
        page.Fill(kSourceBackground);
        paintViewSource(b, page, 0, 0, page.W, page.H);
    } else {
        if (work == PageWork::Now) ensureLayout(b, b.pageW > 0 ? b.pageW : int64_t{pageWidth});
        if (b.doc && b.doc->Root) {
            refreshCanvases(b);
            page.Fill(kPageBackground);
            paintBox(page, *b.doc->Root, 0, 0, b.top, b.viewportH);
            paintFindHighlights(b, page, 0, 0);
        }
    }

    // 10. The find bar, or the form bar while a form is typed into.
    if (b.findOpen) {
        const int current = b.findIdx < 0 ? 0 : b.findIdx + 1;
        drawLowerBar(c,
                     base::Sprintf("Find: %s_  %d/%d", b.findQuery, current, b.findMatches.size()));
    } else if (b.focus == 2 && b.doc && b.formFocus >= 0 &&
               b.formFocus < static_cast<int64_t>(b.doc->Forms.size())) {
        const auto i = static_cast<size_t>(b.formFocus);
        const std::string typed = i < b.formVals.size() ? b.formVals[i] : std::string();
        drawLowerBar(c, formLabel(b.doc->Forms[i]) + ": " + typed + "_");
    }

    // 11. The status line; the hint's width counts its bytes.
    c.FillRect(0, H - 14, W, 14, kBar);
    const std::string_view hint = hintFor(b);
    const int hintLen = static_cast<int>(hint.size());
    c.Text(W - 8 * hintLen - 6, H - 11, hint, kDim, 1);
    const int n = (W - 16) / 8 - hintLen;
    if (n - 2 >= 1) c.Text(6, H - 11, deskenv::Trunc(b.status, n - 2), kDim, 1);

    if (work == PageWork::Now && b.scripts()) b.scripts()->requestFrame();
}

}  // namespace zelko::nuvel::internal
