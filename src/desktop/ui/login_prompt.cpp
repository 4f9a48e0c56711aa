// The in-window login prompt: its keys and its box.

#include "desktop/ui/login_prompt.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "base/strconv.h"
#include "base/utf8.h"
#include "desktop/ui/ui.h"
#include "hid/input/keys.h"

namespace zelko::ui {

namespace {

constexpr framebuffer::Color kPromptBg = 0xFF0E151E;
// Longer names and passwords are no one's: the rest of a held key is dropped.
constexpr size_t kMaxUser = 64, kMaxPassword = 256;

void wipe(std::string& secret) {
    // clear() alone would leave the bytes in the buffer, and a compiler may drop a plain memset.
    // The size is needed here, so this comes before clear().
    if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// Removes the last character (code point) of a UTF-8 text, wiping its bytes.
void dropLastRune(std::string& s) {
    size_t n = s.size();
    while (n > 0 && (static_cast<unsigned char>(s[n - 1]) & 0xc0) == 0x80) --n;
    // The loop stops just after the lead byte, and this steps over it too: "é" (C3 A9) goes from 2
    // to 1, then to 0. An empty text stays at 0.
    n = n > 0 ? n - 1 : 0;
    ::explicit_bzero(s.data() + n, s.size() - n);
    s.resize(n);
}

// The last `n` bytes of `s` at most, starting on a whole character.
std::string tail(const std::string& s, size_t n) {
    if (s.size() <= n) return s;
    // A cut inside a character moves forward, so the result can be shorter than n: "aéb" with n =
    // 2 gives "b".
    size_t from = s.size() - n;
    while (from < s.size() && (static_cast<unsigned char>(s[from]) & 0xc0) == 0x80) ++from;
    return s.substr(from);
}

}  // namespace

LoginPrompt::Login::~Login() {
    wipe(password);
}

LoginPrompt::~LoginPrompt() {
    forget();
}

// Leaves step_, what_ and the Shift and Caps Lock states alone: callers set the step themselves,
// and a refused login keeps its heading.
void LoginPrompt::forget() {
    user_.clear();
    wipe(password_);
    message_.clear();
}

void LoginPrompt::Open(std::string what) {
    forget();
    what_ = std::move(what);
    step_ = Step::User;
}

void LoginPrompt::Close() {
    forget();
    step_ = Step::Closed;
}

void LoginPrompt::Refused(std::string why) {
    // An outcome that arrives after Close must not open the prompt again.
    if (step_ == Step::Closed) return;
    forget();
    // Set after forget, which clears message_.
    message_ = std::move(why);
    step_ = Step::User;
}

std::optional<LoginPrompt::Login> LoginPrompt::Key(const input::Event& e) {
    if (step_ == Step::Closed || e.Type != input::kEvKey) return std::nullopt;
    // Shift is followed even while Checking, so that a release then is not missed; repeats (2)
    // change nothing.
    if (e.Code == input::kKeyLeftShift || e.Code == input::kKeyRightShift) {
        if (e.Value != 2) shift_ = e.Value == 1;
        return std::nullopt;
    }
    // Releases end here; repeats (2) go on, so a held key keeps typing or erasing.
    if (e.Value == 0 || step_ == Step::Checking) return std::nullopt;
    if (e.Code == input::kKeyCapsLock) {
        if (e.Value == 1) capsLock_ = !capsLock_;  // a held key's repeats do not toggle it
        return std::nullopt;
    }
    std::string& field = step_ == Step::User ? user_ : password_;
    switch (e.Code) {
        case input::kKeyEsc:
            Close();
            return std::nullopt;
        case input::kKeyBackspace:
            dropLastRune(field);
            return std::nullopt;
        case input::kKeyEnter:
        case input::kKeyKPEnter:
            if (step_ == Step::User) {
                // The trimmed name is written back, so one made only of spaces becomes empty and
                // the prompt stays on the name.
                user_ = std::string(base::strconv::TrimSpace(user_));
                if (!user_.empty()) {
                    message_.clear();
                    step_ = Step::Password;
                }
                return std::nullopt;
            } else {
                Login login(user_, password_);
                // The login holds its own copy by now. user_ stays, so the name is still shown
                // while Checking.
                wipe(password_);
                step_ = Step::Checking;
                return login;
            }
        default:
            break;
    }
    const auto [r, ok] = input::RuneWithCaps(e.Code, shift_, capsLock_);
    // Keys without a character and control characters are dropped; the limit below counts bytes,
    // not characters.
    if (!ok || r < U' ') return std::nullopt;
    if (field.size() < (step_ == Step::User ? kMaxUser : kMaxPassword))
        base::utf8::AppendRune(field, r);
    return std::nullopt;
}

wm::PaintList LoginPrompt::Layout(int w, int h) const {
    wm::PaintList out;
    if (step_ == Step::Closed) return out;
    // At least 12 pixels stay free on each side until the box reaches its full width: w = 200
    // gives 176 at x 12, w = 400 gives 360 at x 20.
    const int bw = std::min(std::max(w - 24, 0), 360), bh = 112;
    const int x = (w - bw) / 2, y = std::max((h - bh) / 2, 0);
    // What fits after a field's label, in characters.
    const size_t room = static_cast<size_t>(std::max((bw - 24) / 8 - 10, 1));
    const auto cursor = [&](Step at) { return step_ == at ? "_" : ""; };
    const auto shade = [&](Step at) { return step_ == at ? TextColor : DimColor; };
    out.push_back(wm::RectOp(x, y, bw, bh, kPromptBg));
    out.push_back(wm::RectOp(x, y, bw, 2, AccentColor));
    out.push_back(wm::TextOp(x + 12, y + 12, "Log in to " + what_, TextColor));
    out.push_back(wm::TextOp(x + 12, y + 34, "user:     " + tail(user_, room) + cursor(Step::User),
                             shade(Step::User)));
    // Never the password itself: one mark per character.
    const size_t marks = std::min(base::utf8::RuneCount(password_), room);
    out.push_back(wm::TextOp(x + 12, y + 50,
                             "password: " + std::string(marks, '*') + cursor(Step::Password),
                             shade(Step::Password)));
    // Both texts use the same line. No refusal is hidden by this order, as message_ was cleared
    // when the name was accepted.
    if (step_ == Step::Checking) {
        out.push_back(wm::TextOp(x + 12, y + 70, "checking…", DimColor));
    } else if (!message_.empty()) {
        out.push_back(wm::TextOp(x + 12, y + 70, message_, DelColor));
    }
    out.push_back(wm::TextOp(x + 12, y + 92, "Enter to go on · Esc to give up", DimColor));
    return out;
}

}  // namespace zelko::ui
