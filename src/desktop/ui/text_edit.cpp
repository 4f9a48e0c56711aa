#include "desktop/ui/text_edit.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/strings.h"
#include "base/utf8.h"
#include "desktop/ui/internal/lines.h"
#include "hid/ime/ime.h"

namespace zelko::ui {

namespace {

// evdev key codes.
constexpr uint16_t kKeyBackspace = 14, kKeyTab = 15, kKeyR = 19, kKeyEnter = 28, kKeyLeftCtrl = 29,
                   kKeyS = 31, kKeyK = 37, kKeyLeftShift = 42, kKeyRightShift = 54, kKeySpace = 57,
                   kKeyRightCtrl = 97, kKeyUp = 103, kKeyLeft = 105, kKeyRight = 106,
                   kKeyDown = 108;

// The byte length of the character that ends at `at` (1 for a byte that is no part of a valid
// character, 0 at the start).
size_t prevCharLen(std::string_view line, size_t at) {
    for (size_t back = 2; back <= 4 && back <= at; back++) {
        if (static_cast<size_t>(base::utf8::DecodeRune(line.substr(at - back)).size) == back) {
            return back;
        }
    }
    return at > 0 ? 1 : 0;
}

// The byte length of the character that starts at `at` (at least 1 inside the line).
size_t nextCharLen(std::string_view line, size_t at) {
    return static_cast<size_t>(std::max(base::utf8::DecodeRune(line.substr(at)).size, 1));
}

// The start of the character that holds byte `at`: `at` itself unless it falls inside a
// multi-byte character.
size_t charStart(std::string_view line, size_t at) {
    for (size_t back = 1; back <= 3 && back <= at; back++) {
        const size_t start = at - back;
        if (static_cast<size_t>(base::utf8::DecodeRune(line.substr(start)).size) > back) {
            return start;
        }
        if ((static_cast<unsigned char>(line[start]) & 0xC0) != 0x80) {
            break;  // a character starts there and ends before `at`
        }
    }
    return at;
}

bool isASCIIAlnum(char32_t ch) {
    return (ch >= U'0' && ch <= U'9') || (ch >= U'A' && ch <= U'Z') || (ch >= U'a' && ch <= U'z');
}

// Calls `hook` with a copy of the lines: a hook may edit the editor or replace itself.
void callHook(const TextEdit::Hook& hook, const std::vector<std::string>& lines) {
    const TextEdit::Hook h = hook;
    h(std::vector<std::string>(lines));
}

}  // namespace

void TextEdit::SetText(std::string_view text) {
    Lines = internal::splitLines(text);
    cx = cy = top = 0;
    Dirty = false;
    endComposition();
}

std::string TextEdit::Text() const {
    return base::strings::Join(Lines, "\n");
}

std::string TextEdit::CopyLine() const {
    if (cy < 0 || cy >= static_cast<int>(Lines.size())) {
        return "";
    }
    return Lines[static_cast<size_t>(cy)];
}

// The fields are open to the application, so every entry point first brings the cursor back
// onto the text, never inside a character.
void TextEdit::clampCursor() {
    if (Lines.empty()) {
        Lines.emplace_back();
    }
    cy = std::clamp(cy, 0, static_cast<int>(Lines.size()) - 1);
    const std::string& line = Lines[static_cast<size_t>(cy)];
    cx = std::clamp(cx, 0, static_cast<int>(line.size()));
    cx = static_cast<int>(charStart(line, static_cast<size_t>(cx)));
}

void TextEdit::Paste(std::string_view text) {
    endComposition();
    clampCursor();
    const std::vector<std::string> pieces = internal::splitLines(text);
    insert(pieces.front());
    for (size_t i = 1; i < pieces.size(); i++) {
        splitLine();
        insert(pieces[i]);
    }
}

void TextEdit::Key(const input::Event& e) {
    switch (e.Code) {
        case kKeyLeftCtrl:
        case kKeyRightCtrl:
            ctrl = e.Value != 0;
            return;
        case kKeyLeftShift:
        case kKeyRightShift:
            shift = e.Value != 0;
            return;
        default:
            break;
    }
    if (e.Value != 1) {
        return;  // releases and auto-repeats
    }
    clampCursor();
    switch (e.Code) {
        case kKeyBackspace:
            if (imeMode != 0 && !imeRaw.empty()) {
                imeRaw.pop_back();
                imeRender();
            } else {
                backspace();
            }
            return;
        case kKeyTab:
            endComposition();
            insert("    ");
            return;
        case kKeyEnter:
            endComposition();
            splitLine();
            return;
        case kKeyUp:
        case kKeyLeft:
        case kKeyRight:
        case kKeyDown:
            endComposition();
            moveKey(e.Code);
            return;
        default:
            break;
    }
    if (ctrl) {
        ctrlKey(e.Code);
        return;
    }
    const auto [ch, ok] = input::Rune(e.Code, shift);
    if (ok) {
        character(ch);
    }
}

void TextEdit::moveKey(uint16_t code) {
    const auto lineAt = [&](int i) -> const std::string& { return Lines[static_cast<size_t>(i)]; };
    const int last = static_cast<int>(Lines.size()) - 1;
    const auto ucx = static_cast<size_t>(cx);
    switch (code) {
        case kKeyUp:
        case kKeyDown: {
            const int to = code == kKeyUp ? cy - 1 : cy + 1;
            if (to < 0 || to > last) {
                return;
            }
            cy = to;
            // The same byte offset, within the line and never inside a character.
            const std::string& line = lineAt(cy);
            cx = static_cast<int>(charStart(line, std::min(ucx, line.size())));
            return;
        }
        case kKeyLeft:
            if (cx > 0) {
                cx -= static_cast<int>(prevCharLen(lineAt(cy), ucx));
            } else if (cy > 0) {
                cy--;
                cx = static_cast<int>(lineAt(cy).size());
            }
            return;
        case kKeyRight:
            if (ucx < lineAt(cy).size()) {
                cx += static_cast<int>(nextCharLen(lineAt(cy), ucx));
            } else if (cy < last) {
                cy++;
                cx = 0;
            }
            return;
        default:
            return;
    }
}

void TextEdit::ctrlKey(uint16_t code) {
    switch (code) {
        case kKeyR:
            if (OnRun) {
                callHook(OnRun, Lines);
            }
            return;
        case kKeyS:
            if (OnSave) {
                callHook(OnSave, Lines);
                Dirty = false;
            }
            return;
        case kKeyK:
            if (OnAssist) {
                callHook(OnAssist, Lines);
            }
            return;
        case kKeySpace:
            endComposition();
            imeMode = imeMode == 0 || imeMode == 1 ? imeMode + 1 : 0;
            return;
        default:
            return;  // no other key has a meaning with Ctrl
    }
}

void TextEdit::character(char32_t ch) {
    if (imeMode != 0 && isASCIIAlnum(ch)) {
        if (imeRaw.empty()) {
            imeStart = cx;
        }
        imeRaw += static_cast<char>(ch);
        imeRender();
        return;
    }
    endComposition();
    std::string bytes;
    base::utf8::AppendRune(bytes, ch);
    insert(bytes);
}

void TextEdit::insert(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    Lines[static_cast<size_t>(cy)].insert(static_cast<size_t>(cx), bytes);
    cx += static_cast<int>(bytes.size());
    Dirty = true;
}

void TextEdit::splitLine() {
    std::string& line = Lines[static_cast<size_t>(cy)];
    std::string rest = line.substr(static_cast<size_t>(cx));
    line.erase(static_cast<size_t>(cx));
    Lines.insert(Lines.begin() + cy + 1, std::move(rest));
    cy++;
    cx = 0;
    Dirty = true;
}

void TextEdit::backspace() {
    if (cx == 0) {
        if (cy == 0) {
            return;
        }
        std::string line = std::move(Lines[static_cast<size_t>(cy)]);
        Lines.erase(Lines.begin() + cy);
        cy--;
        std::string& above = Lines[static_cast<size_t>(cy)];
        cx = static_cast<int>(above.size());
        above += line;
        Dirty = true;
        return;
    }
    std::string& line = Lines[static_cast<size_t>(cy)];
    const size_t n = prevCharLen(line, static_cast<size_t>(cx));
    cx -= static_cast<int>(n);
    line.erase(static_cast<size_t>(cx), n);
    Dirty = true;
}

// The composed word is converted afresh from all its raw keys, so a later key can change
// earlier letters; it replaces what the previous rendering left between imeStart and the
// cursor.
void TextEdit::imeRender() {
    std::string& line = Lines[static_cast<size_t>(cy)];
    if (imeStart < 0 || imeStart > cx) {
        imeStart = cx;  // the line changed under the word: start it afresh here
    }
    const std::string converted = imeMode == 1 ? ime::Telex(imeRaw) : ime::VNI(imeRaw);
    const auto start = static_cast<size_t>(imeStart);
    line = line.substr(0, start) + converted + line.substr(static_cast<size_t>(cx));
    cx = imeStart + static_cast<int>(converted.size());
    Dirty = true;
}

bool TextEdit::Click(int px, int py) {
    return hit(px, py);
}

void TextEdit::Draw(wm::Canvas& c) {
    clampCursor();
    const int v = h / internal::kRowH;
    if (v > 0) {
        if (cy < top) {
            top = cy;
        } else if (cy >= top + v) {
            top = cy - v + 1;
        }
    }
    // The tag ends 4 pixels left of the right edge.
    if (imeMode == 1) {
        c.Text(x + w - 60, y + 2, "[telex]", AccentColor, 1);
    } else if (imeMode == 2) {
        c.Text(x + w - 44, y + 2, "[vni]", AccentColor, 1);
    }
    internal::forEachRow(y, h, top, Lines.size(), [&](int k, int rowTop) {
        const std::string& line = Lines[static_cast<size_t>(k)];
        internal::drawNumbered(c, x, rowTop, k, line, Lang);
        if (k == cy) {
            const auto before = std::string_view(line).substr(0, static_cast<size_t>(cx));
            const int chars = static_cast<int>(base::utf8::RuneCount(before));
            c.FillRect(x + internal::kTextX + 8 * chars, rowTop, 2, 8, AccentColor);
        }
    });
}

std::unique_ptr<TextEdit> NewTextEdit() {
    return std::make_unique<TextEdit>();
}

}  // namespace zelko::ui
