// The sign-in screen. It draws the whole screen once and keeps that frame; a key event then
// repaints only the part under the fields, the button and the message from the kept frame,
// and pointer moves go through the software cursor alone, at most one every kPointerPace.
//
// The password is typed into wiped storage, handed to the check as a view of wiped storage,
// and wiped after every check and when the screen ends; it is never drawn (only one mask
// character a character) and never printed. The check is called once a submit and never
// again on its own: how wrong guesses are slowed is the check's business.

#include <algorithm>
#include <optional>
#include <string>

#include "base/unicode.h"
#include "platform/login/internal/paint.h"
#include "platform/login/internal/screen.h"
#include "platform/login/login.h"

namespace zelko::login {

namespace internal {

namespace {

// Both are taken up exactly by the offsets in loginGeometry(): the fields start 30 in and are 320
// wide, so 30 + 320 + 30 makes 380.
constexpr int kPanelW = 380, kPanelH = 250;
constexpr std::string_view kSubtitle = "ZelkoKernel . KivLinux  \u00b7  Talvenor";
constexpr std::string_view kHeading = "Sign in to KivID";
constexpr std::string_view kButtonLabel = "Log in";
constexpr std::string_view kNeedUser = "enter a username";
constexpr std::string_view kNeedPassword = "enter your password";
constexpr std::string_view kFailed = "authentication failed";

}  // namespace

// `next` holds the reader by reference, so the result must not outlive it. The absolute range and
// the device count are read once, here.
Input FromReader(input::Reader& reader) {
    Input in;
    in.next = [&reader] { return reader.Events().Recv(); };
    in.now = [] { return std::chrono::steady_clock::now(); };
    in.absMax = reader.AbsMax();
    in.devices = reader.Paths().size();
    return in;
}

// The limits are the last valid pixel, not the size: on 800 × 600 the pointer starts at (400, 300)
// and may reach (799, 599).
input::Pointer centredPointer(int w, int h, std::pair<int, int> absMax) {
    input::Pointer p;
    p.X = w / 2;
    p.Y = h / 2;
    p.MaxX = w - 1;
    p.MaxY = h - 1;
    p.AbsMaxX = absMax.first;
    p.AbsMaxY = absMax.second;
    return p;
}

void applyMotion(input::Pointer& p, const Input& in, const input::Event& e) {
    p.AbsMaxX = in.absMax.first;
    p.AbsMaxY = in.absMax.second;
    p.Apply(e);
}

// Drawing and hit testing both take their places from here, so a click lands on what is seen. On
// 800 × 600 the corner is (210, 175) and the user field starts at (240, 245). A screen smaller
// than the panel gives a negative corner.
loginLayout loginGeometry(int w, int h) {
    loginLayout g;
    g.px = (w - kPanelW) / 2;
    g.py = (h - kPanelH) / 2;
    g.panel = {g.px, g.py, kPanelW, kPanelH};
    g.user = {g.px + 30, g.py + 70, 320, 34};
    g.password = {g.px + 30, g.py + 130, 320, 34};
    g.ring = {g.px + 28, g.py + 188, 324, 42};
    g.button = {g.px + 30, g.py + 190, 320, 38};
    return g;
}

// The numbers are edges, not a width and a height. Everything renderLoginDynamic() may add or
// remove, such as the ring and the message, has to lie inside, because redraw() restores nothing
// beyond it. The bottom is cut to the screen: at a height of 200 the corner is at -25 and 261
// becomes 200.
framebuffer::Box loginDynamicRect(int w, int h) {
    const loginLayout g = loginGeometry(w, h);
    return {g.px - 2, g.py + 58, g.px + 382, std::min(h, g.py + 286)};
}

// Paints what stays the same for the life of the screen. The background fill covers everything, so
// it has to come first.
void renderLoginChrome(FB& fb, int w, int h) {
    const loginFonts& f = ensureLoginFonts();
    const loginLayout g = loginGeometry(w, h);
    fb.FillRect(0, 0, w, h, kBackground);
    drawCentred(fb, f.title, w, g.py - 124, g.py - 110, kTitle, kText);
    drawCentred(fb, f.small, w, g.py - 70, g.py - 68, kSubtitle, kDim);
    fb.FillRect(g.panel.x, g.panel.y, g.panel.w, g.panel.h, kPanel);
    drawRole(fb, f.heading, g.px + 30, g.py + 18, g.px + 30, g.py + 24, kHeading, kText);
}

// Clears nothing itself: it expects the bare panel beneath, fresh from renderLoginChrome() or put
// back by redraw(). Otherwise an old ring or message would stay visible.
void renderLoginDynamic(FB& fb, const loginView& v) {
    const loginFonts& f = ensureLoginFonts();
    const loginLayout g = loginGeometry(fb.W(), fb.H());
    drawField(fb, g.user, "user", v.focus == 0 ? Focused::Yes : Focused::No, utf8Text(v.user));
    drawField(fb, g.password, "password", v.focus == 1 ? Focused::Yes : Focused::No,
              masked(v.passwordLen));
    // The ring is a filled box two pixels larger than the button on each side; the button painted
    // over it leaves only the rim.
    if (v.focus == 2) fb.FillRect(g.ring.x, g.ring.y, g.ring.w, g.ring.h, kFocus);
    fb.FillRect(g.button.x, g.button.y, g.button.w, g.button.h, kButton);
    // With the bitmap font the six characters are 96 wide, so the label starts (320 - 96) / 2 =
    // 112 pixels into the button.
    const int lx = g.button.x + (g.button.w - roleWidth(f.heading, kButtonLabel)) / 2;
    drawRole(fb, f.heading, lx, g.button.y + (g.button.h - roleHeight(f.heading)) / 2, lx,
             g.py + 201, kButtonLabel, kText);
    if (!v.message.empty()) {
        drawRole(fb, f.small, g.px + 30, g.py + 264, g.px + 30, g.py + 268, v.message, kMessage);
    }
}

loginScreen::loginScreen(FB& fb, const Input& in, const CheckFn& check)
    : fb_(fb),
      in_(in),
      check_(check),
      geo_(loginGeometry(fb.W(), fb.H())),
      ptr_(centredPointer(fb.W(), fb.H(), in.absMax)) {}

// Wipes again what End() wipes, so a screen destroyed without End() leaves no password behind
// either.
loginScreen::~loginScreen() {
    password_.clear();
    checkText_.clear();
}

// The frame is copied before redraw() puts the pointer on it, so a later restore never brings back
// an old pointer. It is drawn from a default view, which has the focus on the user field and no
// message, so it holds neither ring nor message.
void loginScreen::Start() {
    fb_.HideCursor();
    RenderLogin(fb_, loginView{});
    const auto bytes = fb_.BufBytes();
    saved_.assign(bytes.begin(), bytes.end());
    redraw();
}

void loginScreen::End() {
    fb_.HideCursor();
    password_.clear();
    checkText_.clear();
}

// Keys change the state at once, but painting waits for the sync event that closes the group, so
// several events cost one repaint. An accepted sign-in returns straight from the key event,
// without waiting for the sync.
std::optional<std::string> loginScreen::Handle(const input::Event& e) {
    switch (e.Type) {
        case input::kEvKey: {
            keyMark_ = true;
            return key(e.Code, e.Value);
        }
        case input::kEvRel:
        case input::kEvAbs:
            applyMotion(ptr_, in_, e);
            motionMark_ = true;
            return std::nullopt;
        case input::kEvSyn:
            // A key wins over motion in the same group, since redraw() also shows the pointer at
            // its newest place.
            if (keyMark_) {
                redraw();
            } else if (motionMark_) {
                shown_.Move(fb_, ptr_, in_.now);
            }
            keyMark_ = motionMark_ = false;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// The value is 0 for a release, 1 for a press and 2 for auto-repeat. Shift is handled before
// releases are dropped, because its release has to reset `shift_`.
std::optional<std::string> loginScreen::key(uint16_t code, int32_t value) {
    if (isShift(code)) {
        shift_ = value != 0;
        return std::nullopt;
    }
    if (code == kBtnLeft || code == kBtnTouch) {
        // Only the press counts, so a held touch that repeats with value 2 does not click again.
        if (value == 1) return click();
        return std::nullopt;
    }
    // Repeats pass, so a held letter types on: one press and two repeats of "a" give "aaa".
    if (value == 0) return std::nullopt;
    const bool inField = focus_ == 0 || focus_ == 1;
    switch (code) {
        case kKeyTab:
            // Goes 0, 1, 2 and back to 0: user, password, button.
            focus_ = (focus_ + 1) % 3;
            return std::nullopt;
        case kKeyEnter:
            return submit();
        case kKeyEsc:
            if (!inField) return std::nullopt;
            if (focus_ == 0) {
                user_.clear();
            } else {
                password_.clear();
            }
            message_.clear();
            return std::nullopt;
        case kKeyBackspace:
            if (!inField) return std::nullopt;
            if (focus_ == 0) {
                // pop_back() on an empty standard string is undefined, hence the test.
                if (!user_.empty()) user_.pop_back();
            } else {
                password_.pop_back();
            }
            message_.clear();
            return std::nullopt;
        default:
            break;
    }
    if (!inField) return std::nullopt;
    const auto [c, ok] = input::Rune(code, shift_);
    // Keys that stand for no character end here and leave the message as it is.
    if (!ok) return std::nullopt;
    if (focus_ == 0) {
        user_.push_back(c);
    } else {
        password_.push_back(c);
    }
    message_.clear();
    return std::nullopt;
}

std::optional<std::string> loginScreen::click() {
    // The button submits without taking the focus.
    if (geo_.user.hit(ptr_.X, ptr_.Y)) {
        focus_ = 0;
    } else if (geo_.password.hit(ptr_.X, ptr_.Y)) {
        focus_ = 1;
    } else if (geo_.button.hit(ptr_.X, ptr_.Y)) {
        return submit();
    }
    return std::nullopt;
}

// Both fields are tested before the check is called, so an incomplete form never counts as a
// guess. Each early return moves the focus to the field that needs input.
std::optional<std::string> loginScreen::submit() {
    // Only this copy is trimmed: "  bob " is checked as "bob" while the field keeps its blanks.
    // The password goes to the check with its blanks.
    const std::string name(base::unicode::TrimSpace(utf8Text(user_)));
    if (name.empty()) {
        message_ = kNeedUser;
        focus_ = 0;
        return std::nullopt;
    }
    if (password_.empty()) {
        message_ = kNeedPassword;
        focus_ = 1;
        return std::nullopt;
    }
    checkText_.Set(password_);
    const bool ok = check_(name, checkText_.view());
    // The view given to the check points into this storage, so it can be wiped only after the call
    // returns.
    checkText_.clear();
    if (ok) {
        End();
        return name;
    }
    // The user name stays, so another try needs only the password, where the focus now is.
    message_ = kFailed;
    password_.clear();
    focus_ = 1;
    return std::nullopt;
}

// The pointer's place is left at -1, because on the live screen the framebuffer's cursor shows it.
// Of the password only the length leaves the screen's state.
loginView loginScreen::view() const {
    loginView v;
    v.user = user_;
    v.passwordLen = password_.size();
    v.message = message_;
    v.focus = focus_;
    return v;
}

// The pointer comes off before the area is restored and goes back on over the finished pixels. One
// flush at the end presents it all together.
void loginScreen::redraw() {
    fb_.HideCursor();
    const framebuffer::Box r = loginDynamicRect(fb_.W(), fb_.H());
    fb_.RestoreRegion(saved_, r.x0, r.y0, r.x1, r.y1);
    renderLoginDynamic(fb_, view());
    fb_.ShowCursor(ptr_.X, ptr_.Y, drawCursor);
    fb_.Flush();
    // Recorded for pointerPresent::Move(), which skips a move to this same place and counts its
    // pace from this moment.
    shown_.x = ptr_.X;
    shown_.y = ptr_.Y;
    shown_.at = in_.now();
}

// A move that comes too early is dropped, not queued. The caller's pointer keeps the position, so
// a later motion or key event shows it. With a pace of 33 ms, a move after 32 ms is held back and
// one after 33 ms goes through.
void pointerPresent::Move(FB& fb, const input::Pointer& p, const Clock& now) {
    if (p.X == x && p.Y == y) return;
    const auto t = now();
    if (at && t - *at < kPointerPace) return;
    fb.MoveCursor(p.X, p.Y, drawCursor);
    fb.Flush();
    x = p.X;
    y = p.Y;
    at = t;
}

// The screen lives only for this call, so its destructor wipes the password on every way out.
std::optional<std::string> runLogin(FB& fb, const Input& in, const CheckFn& check) {
    loginScreen screen(fb, in, check);
    return runScreen(screen, in);
}

}  // namespace internal

void RenderLogin(framebuffer::FB& fb, const loginView& v) {
    internal::renderLoginChrome(fb, fb.W(), fb.H());
    internal::renderLoginDynamic(fb, v);
    // One negative coordinate is enough to leave the pointer out. Here it is painted into the
    // frame itself, not through the framebuffer's cursor.
    if (v.pointerX >= 0 && v.pointerY >= 0) internal::drawCursor(fb, v.pointerX, v.pointerY);
}

std::optional<std::string> Run(framebuffer::FB& fb, input::Reader& reader, const CheckFn& check) {
    const internal::Input in = internal::FromReader(reader);
    return internal::runLogin(fb, in, check);
}

}  // namespace zelko::login
