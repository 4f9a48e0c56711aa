// The owner set-up form of the first boot. Unlike the sign-in screen it has no kept
// background: every key event and every change of the button's hover repaints the whole
// screen, and pointer moves alone go through the software cursor, at most one every
// kPointerPace.
//
// Both passwords are typed into wiped storage, handed to the provisioning as views of wiped
// storage and wiped after every attempt and when the screen ends; they are drawn only as mask
// characters and never printed.

#include <optional>
#include <string>
#include <utility>

#include "base/unicode.h"
#include "platform/login/internal/paint.h"
#include "platform/login/internal/screen.h"
#include "platform/login/login.h"

namespace zelko::login {

namespace internal {

namespace {

constexpr int kPanelW = 440, kPanelH = 350;
constexpr std::string_view kSubtitle = "device setup";
constexpr std::string_view kHeading = "Create owner account";
constexpr std::string_view kNote = "This account is bound to this machine.";
constexpr std::string_view kButtonLabel = "Create account";
constexpr std::string_view kHint = "Tab \u2014 next field    \u00b7    Enter \u2014 create account";
constexpr std::string_view kNeedOwner = "enter an owner username";
constexpr std::string_view kNeedPassword = "enter a password";
constexpr std::string_view kNeedConfirm = "confirm your password";

std::string trimmedOwner(const std::u32string& owner) {
    return std::string(base::unicode::TrimSpace(utf8Text(owner)));
}

Focused focusedIf(bool b) {
    return b ? Focused::Yes : Focused::No;
}

}  // namespace

std::string setupStatus(const setupView& v) {
    std::string s = "input: " + std::to_string(v.devices) +
                    " device(s)   \u00b7   keys: " + std::to_string(v.keys);
    if (v.devices > 0 && v.keys == 0) s += "   \u00b7   no keystrokes seen yet";
    if (v.lastCode != 0) s += "   \u00b7   last code " + std::to_string(v.lastCode);
    return s;
}

setupLayout setupGeometry(int w, int h) {
    setupLayout g;
    g.px = (w - kPanelW) / 2;
    g.py = (h - kPanelH) / 2;
    g.panel = {g.px, g.py, kPanelW, kPanelH};
    g.owner = {g.px + 34, g.py + 104, 372, 36};
    g.password = {g.px + 34, g.py + 158, 372, 36};
    g.confirm = {g.px + 34, g.py + 212, 372, 36};
    g.button = {g.px + 34, g.py + 274, 372, 42};
    return g;
}

int setupState::Key(uint16_t code, int32_t value) {
    if (isShift(code)) {
        shift = value != 0;
        return 0;
    }
    if (value == 0) return 0;
    const auto [c, ok] = input::Rune(code, shift);
    // NOTE: a key that types into a password field leaves the readout as it was: its code
    // on the screen would tell the character.
    if (!ok || focus == 0) lastCode = code;
    switch (code) {
        case kKeyBackspace:
            if (popLast()) ++keys;
            message.clear();
            return 0;
        case kKeyTab:
            focus = (focus + 1) % 3;
            ++keys;
            return 0;
        case kKeyEnter:
            return 1;
        default:
            break;
    }
    if (!ok) return 0;
    append(c);
    message.clear();
    ++keys;
    return 0;
}

void setupState::append(char32_t c) {
    switch (focus) {
        case 1:
            password.push_back(c);
            break;
        case 2:
            confirm.push_back(c);
            break;
        default:
            owner.push_back(c);
            break;
    }
}

bool setupState::popLast() {
    secretChars* secret = focus == 1 ? &password : focus == 2 ? &confirm : nullptr;
    if (secret != nullptr) {
        if (secret->empty()) return false;
        secret->pop_back();
        return true;
    }
    if (owner.empty()) return false;
    owner.pop_back();
    return true;
}

verdict setupState::Validate() const {
    if (trimmedOwner(owner).empty()) return {std::string(kNeedOwner), 0};
    if (password.empty()) return {std::string(kNeedPassword), 1};
    if (confirm.empty()) return {std::string(kNeedConfirm), 2};
    return {"", focus};
}

void setupState::Rejected(std::string msg) {
    message = std::move(msg);
    password.clear();
    confirm.clear();
    focus = 1;
}

setupScreen::setupScreen(FB& fb, const Input& in, std::string device, const ProvisionFn& provision)
    : fb_(fb),
      in_(in),
      device_(std::move(device)),
      provision_(provision),
      geo_(setupGeometry(fb.W(), fb.H())),
      ptr_(centredPointer(fb.W(), fb.H(), in.absMax)),
      hover_(geo_.button.hit(ptr_.X, ptr_.Y)) {}

setupScreen::~setupScreen() {
    passText_.clear();
    confirmText_.clear();
}

void setupScreen::Start() {
    render();
}

void setupScreen::End() {
    fb_.HideCursor();
    st_.password.clear();
    st_.confirm.clear();
    passText_.clear();
    confirmText_.clear();
}

std::optional<std::string> setupScreen::Handle(const input::Event& e) {
    switch (e.Type) {
        case input::kEvKey: {
            std::optional<std::string> owner;
            if (e.Code == kBtnLeft || e.Code == kBtnTouch) {
                if (e.Value == 1) {
                    const rect* fields[] = {&geo_.owner, &geo_.password, &geo_.confirm};
                    for (int i = 0; i < 3; ++i) {
                        if (fields[i]->hit(ptr_.X, ptr_.Y)) {
                            st_.focus = i;
                            break;
                        }
                    }
                    if (geo_.button.hit(ptr_.X, ptr_.Y)) owner = submit();
                }
            } else if (st_.Key(e.Code, e.Value) == 1) {
                owner = submit();
            }
            if (owner) {
                End();
                return owner;
            }
            redrawMark_ = true;
            return std::nullopt;
        }
        case input::kEvRel:
        case input::kEvAbs: {
            applyMotion(ptr_, in_, e);
            const bool hover = geo_.button.hit(ptr_.X, ptr_.Y);
            if (hover != hover_) {
                hover_ = hover;
                redrawMark_ = true;
            } else {
                motionMark_ = true;
            }
            return std::nullopt;
        }
        case input::kEvSyn:
            if (redrawMark_) {
                render();
            } else if (motionMark_) {
                shown_.Move(fb_, ptr_, in_.now);
            }
            redrawMark_ = motionMark_ = false;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

std::optional<std::string> setupScreen::submit() {
    if (verdict v = st_.Validate(); !v.message.empty()) {
        st_.message = std::move(v.message);
        st_.focus = v.focus;
        return std::nullopt;
    }
    const std::string owner = trimmedOwner(st_.owner);
    passText_.Set(st_.password);
    confirmText_.Set(st_.confirm);
    base::Result<void> done = provision_(owner, passText_.view(), confirmText_.view());
    passText_.clear();
    confirmText_.clear();
    if (done.ok()) return owner;
    st_.Rejected(done.error().Message());
    return std::nullopt;
}

setupView setupScreen::view() const {
    setupView v;
    v.owner = st_.owner;
    v.passwordLen = st_.password.size();
    v.confirmLen = st_.confirm.size();
    v.message = st_.message;
    v.device = device_;
    v.focus = st_.focus;
    v.keys = st_.keys;
    v.lastCode = st_.lastCode;
    v.devices = in_.devices;
    v.hover = hover_;
    return v;
}

void setupScreen::render() {
    // NOTE: the pointer is hidden before the screen is drawn anew: showing it afterwards
    // would first put back the pixels it covered in the old frame.
    fb_.HideCursor();
    RenderSetup(fb_, view());
    fb_.ShowCursor(ptr_.X, ptr_.Y, drawCursor);
    fb_.Flush();
    shown_.x = ptr_.X;
    shown_.y = ptr_.Y;
}

std::optional<std::string> runSetup(FB& fb, const Input& in, std::string_view device,
                                    const ProvisionFn& provision) {
    setupScreen screen(fb, in, std::string(device), provision);
    return runScreen(screen, in);
}

}  // namespace internal

void RenderSetup(framebuffer::FB& fb, const setupView& v) {
    using namespace internal;
    const loginFonts& f = ensureLoginFonts();
    const int w = fb.W();
    const setupLayout g = setupGeometry(w, fb.H());
    const int px = g.px, py = g.py, y0 = py + kPanelH;
    fb.FillRect(0, 0, w, fb.H(), kBackground);
    drawCentred(fb, f.title, w, py - 132, py - 120, kTitle, kText);
    drawCentred(fb, f.small, w, py - 74, py - 78, kSubtitle, kDim);
    if (!v.device.empty()) {
        drawCentred(fb, f.small, w, py - 52, py - 56, "device: " + v.device, kDim);
    }
    fb.FillRect(px - 1, py - 1, kPanelW + 2, kPanelH + 2, kBorder);
    fb.FillRect(px, py, kPanelW, kPanelH, kPanel);
    fb.FillRect(px, py, kPanelW, 3, kButton);
    drawRole(fb, f.heading, px + 34, py + 26, px + 34, py + 30, kHeading, kText);
    drawRole(fb, f.small, px + 34, py + 66, px + 34, py + 62, kNote, kDim);

    drawField(fb, g.owner, "owner", focusedIf(v.focus == 0), utf8Text(v.owner));
    drawField(fb, g.password, "password", focusedIf(v.focus == 1), masked(v.passwordLen));
    drawField(fb, g.confirm, "confirm", focusedIf(v.focus == 2), masked(v.confirmLen));

    const rect& b = g.button;
    fb.FillRect(b.x - 1, b.y - 1, b.w + 2, b.h + 2, kFocus);
    fb.FillRect(b.x, b.y, b.w, b.h, v.hover ? kFocus : kButton);
    const int lx = b.x + (b.w - roleWidth(f.heading, kButtonLabel)) / 2;
    drawRole(fb, f.heading, lx, b.y + (b.h - roleHeight(f.heading)) / 2, lx, b.y + (b.h - 16) / 2,
             kButtonLabel, kText);

    if (!v.message.empty()) {
        drawRole(fb, f.small, px + 34, y0 + 18, px + 34, y0 + 18, v.message, kMessage);
    }
    drawCentred(fb, f.small, w, y0 + 50, y0 + 50, kHint, kDim);
    drawCentred(fb, f.small, w, y0 + 74, y0 + 68, setupStatus(v), kDim);
    if (v.pointerX >= 0) drawCursor(fb, v.pointerX, v.pointerY);
}

std::optional<std::string> RunSetup(framebuffer::FB& fb, input::Reader& reader,
                                    std::string_view device, const ProvisionFn& provision) {
    const internal::Input in = internal::FromReader(reader);
    return internal::runSetup(fb, in, device, provision);
}

}  // namespace zelko::login
