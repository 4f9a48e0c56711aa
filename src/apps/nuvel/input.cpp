// The browser's keys, clicks, wheel, forms and find, all on the window thread.
//
// Keys go, in this order, to the Shift and Caps Lock state, the find bar, the form being typed
// into, the Tab toggle, and the page or the address bar. Typed text is ASCII: one byte is one
// character, so Backspace removes one byte.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "apps/nuvel/internal/browser.h"
#include "base/http.h"
#include "base/strings.h"
#include "hid/input/keys.h"
#include "web/web/web.h"

namespace zelko::nuvel::internal {

namespace {

// Where the page area starts inside the chrome.
constexpr int kPageX = 12, kPageY = 26;

// The ASCII character a key types with the browser's Shift and Caps Lock state; 0 for none.
char typedChar(const browserApp& b, const input::Event& ev) {
    const auto [r, ok] = input::RuneWithCaps(ev.Code, b.shift, b.capsLock);
    if (!ok || r == 0 || r > 127) return 0;
    return static_cast<char>(r);
}

void popByte(std::string& s) {
    if (!s.empty()) s.pop_back();
}

// Fields whose name is sent with the typed value.
bool takesTypedValue(std::string_view type) {
    return type.empty() || type == "text" || type == "search" || type == "email" || type == "url";
}

// The address a GET form goes to: the pairs replace the target's own query (a form on a
// results page must not send the old query with the new one), and a fragment stays last,
// where it is never sent.
std::string withQuery(const std::string& target, const std::string& query) {
    const size_t hash = target.find('#');
    const std::string fragment = hash == std::string::npos ? std::string() : target.substr(hash);
    std::string out = target.substr(0, std::min(target.find('?'), hash));
    out += '?';
    out += query;
    out += fragment;
    return out;
}

}  // namespace

void browserApp::browserOnKey(const input::Event& ev) {
    // 1. and 2. The modifiers; every event of Shift counts, Caps Lock toggles on its press.
    if (ev.Code == input::kKeyLeftShift || ev.Code == input::kKeyRightShift) {
        shift = ev.Value != 0;
        return;
    }
    if (ev.Code == input::kKeyCapsLock && ev.Value == 1) {
        capsLock = !capsLock;
        return;
    }
    // 3. A press or a repeat goes to the first taker.
    if (ev.Value == 0) return;
    if (findOpen) {
        keyFind(ev);
    } else if (focus == 2) {
        keyForm(ev);
    } else if (ev.Code == input::kKeyTab) {
        focus = focus == 0 ? 1 : 0;
    } else if (focus == 1) {
        keyPage(ev);
    } else {
        keyAddress(ev);
    }
}

void browserApp::keyAddress(const input::Event& ev) {
    if (ev.Code == input::kKeyBackspace) {
        popByte(url);
    } else if (ev.Code == input::kKeyEnter) {
        navigate(url, Push::Yes);
        focus = 1;
    } else if (const char c = typedChar(*this, ev)) {
        url += c;
    }
}

void browserApp::keyPage(const input::Event& ev) {
    switch (ev.Code) {
        case input::kKeyBackspace:
            back();
            break;
        case input::kKeyUp:
            scroll(-20);
            break;
        case input::kKeyDown:
            scroll(20);
            break;
        case input::kKeyLeft:
            scroll(-120);
            break;
        case input::kKeyRight:
            scroll(120);
            break;
        default:
            break;
    }
}

void browserApp::keyForm(const input::Event& ev) {
    if (ev.Code == input::kKeyEsc) {
        focus = 1;
        formFocus = -1;
        return;
    }
    if (ev.Code == input::kKeyEnter) {
        submitForm(formFocus);
        focus = 1;
        formFocus = -1;
        return;
    }
    if (formFocus < 0 || static_cast<size_t>(formFocus) >= formVals.size()) return;
    std::string& typed = formVals[static_cast<size_t>(formFocus)];
    if (ev.Code == input::kKeyBackspace) {
        popByte(typed);
    } else if (const char c = typedChar(*this, ev)) {
        typed += c;
    }
}

void browserApp::keyFind(const input::Event& ev) {
    if (ev.Code == input::kKeyEsc) {
        findOpen = false;
        findQuery.clear();
        findMatches.clear();
        findIdx = -1;
        return;
    }
    if (ev.Code == input::kKeyBackspace) {
        if (findQuery.empty()) return;
        findQuery.pop_back();
        recomputeFindMatches();
    } else if (ev.Code == input::kKeyEnter) {
        if (findMatches.empty()) return;
        const int n = static_cast<int>(findMatches.size());
        if (shift) {
            findIdx = findIdx <= 0 || findIdx > n ? n - 1 : findIdx - 1;
        } else {
            findIdx = findIdx < 0 || findIdx + 1 >= n ? 0 : findIdx + 1;
        }
    } else if (const char c = typedChar(*this, ev)) {
        findQuery += c;
        recomputeFindMatches();
    } else {
        return;
    }
    scrollToCurrentMatch();
}

void browserApp::click(int x, int y) {
    if (!doc) return;
    // Only the page area shows the page: a click on the chrome must not reach a link
    // scrolled up under the address bar or lying below the viewport.
    if (x < kPageX || y < kPageY || int64_t{y} - kPageY >= viewportH) return;
    const layout::Hit hit = doc->HitTest(int64_t{x} - kPageX, int64_t{y} + top - kPageY);
    if (!hit.Found) return;
    if (!hit.Href.empty()) {
        navigate(web::Resolve(base, hit.Href), Push::Yes);
        return;
    }
    if (!hit.Field) return;
    formFocus = hit.Field->FormIndex;
    if (hit.Field->IsSubmit) {
        submitForm(hit.Field->FormIndex);
        focus = 1;
    } else {
        focus = 2;
    }
}

void browserApp::scroll(int64_t d) {
    // Saturating: a wheel delta never wraps the offset around.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    if (d > 0 && top > kMax - d) {
        top = kMax;
    } else if (d < 0 && top < kMin - d) {
        top = kMin;
    } else {
        top += d;
    }
    int64_t maxTop = 0;
    if (viewSource) {
        const auto lines = static_cast<int64_t>(std::count(lastBody.begin(), lastBody.end(), '\n'));
        maxTop = 10 * lines - viewportH + 10;
    } else if (doc) {
        maxTop = doc->Height - viewportH;
    }
    if (top > maxTop) top = std::max<int64_t>(maxTop, 0);
    if (top < 0) top = 0;
}

void browserApp::submitForm(int index) {
    if (!doc || index < 0 || static_cast<size_t>(index) >= doc->Forms.size()) return;
    const html::Form& form = doc->Forms[static_cast<size_t>(index)];
    // 1. The typed value, for the first text-like field only.
    std::string typed =
        static_cast<size_t>(index) < formVals.size() ? formVals[static_cast<size_t>(index)] : "";
    // 2. Where it goes.
    std::string target = web::Resolve(base, form.Action);
    if (target.empty()) target = base;
    // 3. The pairs; a later field of a name replaces an earlier one.
    std::map<std::string, std::string> pairs;
    for (const html::FormField& f : form.Fields) {
        if (f.Name.empty()) continue;
        if (f.Type == "hidden") {
            pairs[f.Name] = f.Value;
        } else if (takesTypedValue(f.Type)) {
            pairs[f.Name] = typed;
            typed.clear();
        }
    }
    // 4. Form encoding, names in ascending byte order.
    std::string encoded = base::http::EncodeQuery(pairs);
    // 5. A POST form sends the pairs as its body; a GET form in the address.
    if (form.Method == "POST") {
        navigate(target, Push::Yes, "POST", std::move(encoded));
    } else if (pairs.empty()) {
        navigate(target, Push::Yes);
    } else {
        navigate(withQuery(target, encoded), Push::Yes);
    }
}

void browserApp::recomputeFindMatches() {
    findMatches.clear();
    findIdx = -1;
    if (findQuery.empty() || !doc || !doc->Root) return;
    const std::string query = base::strings::ToLowerASCII(findQuery);
    // Each box's own lines before its children, children in order; no recursion, for trees
    // of any depth.
    std::vector<const layout::Box*> stack{doc->Root.get()};
    while (!stack.empty()) {
        const layout::Box* box = stack.back();
        stack.pop_back();
        for (const layout::Line& line : box->Lines) {
            for (const layout::Span& s : line.Spans) {
                if (s.Text.empty()) continue;
                if (base::strings::ToLowerASCII(s.Text).find(query) == std::string::npos) continue;
                findMatches.push_back(
                    findMatch{s.X, s.Y, s.W, s.H, s.Text, std::max<int64_t>(s.Scale, 1)});
            }
        }
        for (auto it = box->Children.rbegin(); it != box->Children.rend(); ++it) {
            if (*it) stack.push_back(it->get());
        }
    }
    if (!findMatches.empty()) findIdx = 0;
}

void browserApp::scrollToCurrentMatch() {
    if (findIdx < 0 || static_cast<size_t>(findIdx) >= findMatches.size()) return;
    const findMatch& m = findMatches[static_cast<size_t>(findIdx)];
    if (m.Y >= top && m.Y + m.H <= top + viewportH) return;
    const int64_t height = doc ? doc->Height : 0;
    top = std::clamp<int64_t>(m.Y - viewportH / 3, 0, std::max<int64_t>(0, height - viewportH));
}

void browserApp::openFind() {
    findOpen = true;
    findQuery.clear();
    findMatches.clear();
    findIdx = -1;
}

}  // namespace zelko::nuvel::internal
