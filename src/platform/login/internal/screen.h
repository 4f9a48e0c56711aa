#pragma once

// The two screens' state machines and loops, open to this package's tests: the input they
// read (a queue and a clock the tests script), the sign-in screen and the set-up form.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"
#include "platform/login/internal/paint.h"
#include "platform/login/internal/secret.h"
#include "platform/login/login.h"

namespace zelko::login::internal {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// What a screen reads: the events (nothing once the queue has ended), the clock that paces
// pointer moves, the absolute axes' ranges and the number of input devices, both taken once
// at the start.
struct Input {
    std::function<std::optional<input::Event>()> next;
    Clock now;
    std::pair<int, int> absMax{0, 0};
    size_t devices = 0;
};

// The reader's queue and ranges, with the steady clock.
Input FromReader(input::Reader& reader);

// Pointer moves are presented at most this often.
inline constexpr std::chrono::milliseconds kPointerPace{33};

// Where the pointer was last presented, and when a present last counted for pacing moves.
struct pointerPresent {
    int x = -1, y = -1;
    std::optional<std::chrono::steady_clock::time_point> at;

    // Moves the software cursor to the pointer and presents it, unless it is shown there
    // already or a counted present was less than kPointerPace ago; a move counts.
    void Move(FB& fb, const input::Pointer& p, const Clock& now);
};

// Runs a screen over `in`: its first frame, then event by event until the screen gives a name
// or the queue ends.
template <typename Screen>
std::optional<std::string> runScreen(Screen& screen, const Input& in) {
    screen.Start();
    while (std::optional<input::Event> e = in.next()) {
        if (std::optional<std::string> name = screen.Handle(*e)) return name;
    }
    screen.End();
    return std::nullopt;
}

// The key codes both screens know.
inline constexpr uint16_t kKeyEsc = 1, kKeyBackspace = 14, kKeyTab = 15, kKeyEnter = 28;
inline constexpr uint16_t kKeyLeftShift = 42, kKeyRightShift = 54;
inline constexpr uint16_t kBtnLeft = 272, kBtnTouch = 330;

inline bool isShift(uint16_t code) {
    return code == kKeyLeftShift || code == kKeyRightShift;
}

// The pointer at the centre of a w × h screen with the given absolute ranges.
input::Pointer centredPointer(int w, int h, std::pair<int, int> absMax);
// Folds a motion event in, with the absolute ranges taken at the start put back first.
void applyMotion(input::Pointer& p, const Input& in, const input::Event& e);

// The sign-in panel's places on a w × h screen.
struct loginLayout {
    int px = 0, py = 0;
    rect panel, user, password, ring, button;
};
loginLayout loginGeometry(int w, int h);
// The part of the screen that changes with typing: [x0, x1) × [y0, y1).
framebuffer::Box loginDynamicRect(int w, int h);
// The background, title, subtitle, panel and heading.
void renderLoginChrome(FB& fb, int w, int h);
// The fields, the button with its focus ring, and the message.
void renderLoginDynamic(FB& fb, const loginView& v);

// The sign-in screen between events. The input and the check must outlive it.
class loginScreen {
  public:
    loginScreen(FB& fb, const Input& in, const CheckFn& check);
    ~loginScreen();
    loginScreen(const loginScreen&) = delete;
    loginScreen& operator=(const loginScreen&) = delete;

    // Draws the first frame and keeps it as the background of later ones.
    void Start();
    // One event; gives the user name once the check accepted it.
    std::optional<std::string> Handle(const input::Event& e);
    // Hides the pointer and wipes the password: the screen has ended.
    void End();

    const std::u32string& user() const { return user_; }
    const secretChars& password() const { return password_; }
    const secretText& checked() const { return checkText_; }
    const std::string& message() const { return message_; }
    int focus() const { return focus_; }
    const input::Pointer& pointer() const { return ptr_; }

  private:
    // Gives the user name when the key or click submitted and the check accepted it.
    std::optional<std::string> key(uint16_t code, int32_t value);
    std::optional<std::string> click();
    // Gives the user name when the check accepted it.
    std::optional<std::string> submit();
    void redraw();
    loginView view() const;

    FB& fb_;
    const Input& in_;
    const CheckFn& check_;
    const loginLayout geo_;
    std::u32string user_;
    secretChars password_;
    secretText checkText_;  // the password handed to the check, wiped after it
    std::string message_;
    int focus_ = 0;
    bool shift_ = false;
    input::Pointer ptr_;
    std::vector<uint8_t> saved_;
    bool keyMark_ = false, motionMark_ = false;
    pointerPresent shown_;  // every redraw counts for pacing
};

// The sign-in loop over `in`.
std::optional<std::string> runLogin(FB& fb, const Input& in, const CheckFn& check);

// The set-up panel's places on a w × h screen.
struct setupLayout {
    int px = 0, py = 0;
    rect panel, owner, password, confirm, button;
};
setupLayout setupGeometry(int w, int h);

// Why a form cannot be submitted, and where the focus goes; an empty message when it can.
struct verdict {
    std::string message;
    int focus = 0;
    bool operator==(const verdict&) const = default;
};

// The owner set-up form.
struct setupState {
    std::u32string owner;
    secretChars password;
    secretChars confirm;
    int focus = 0;  // 0 owner, 1 password, 2 confirm
    std::string message;
    bool shift = false;
    int keys = 0;  // keystrokes that changed the form
    // The last key pressed or repeated, but for one that typed into a password field.
    uint16_t lastCode = 0;

    // 1 when the key asks to submit, else 0.
    int Key(uint16_t code, int32_t value);
    verdict Validate() const;
    // A refused submit: the message, both passwords wiped, the focus on the password.
    void Rejected(std::string msg);

  private:
    // The focused field gets a character or loses its last one.
    void append(char32_t c);
    bool popLast();
};

// The set-up screen between events. The input and the provisioning must outlive it.
class setupScreen {
  public:
    setupScreen(FB& fb, const Input& in, std::string device, const ProvisionFn& provision);
    ~setupScreen();
    setupScreen(const setupScreen&) = delete;
    setupScreen& operator=(const setupScreen&) = delete;

    void Start();
    // One event; gives the owner name once the provisioning succeeded.
    std::optional<std::string> Handle(const input::Event& e);
    void End();

    const setupState& form() const { return st_; }
    const secretText& passwordText() const { return passText_; }
    const secretText& confirmText() const { return confirmText_; }
    bool hover() const { return hover_; }

  private:
    std::optional<std::string> submit();
    void render();
    setupView view() const;

    FB& fb_;
    const Input& in_;
    const std::string device_;
    const ProvisionFn& provision_;
    const setupLayout geo_;
    setupState st_;
    secretText passText_, confirmText_;  // handed to the provisioning, wiped after it
    input::Pointer ptr_;
    bool hover_ = false;
    bool redrawMark_ = false, motionMark_ = false;
    pointerPresent shown_;  // only pointer moves count for pacing, not full redraws
};

// The status line under the set-up panel: the input devices, the accepted keystrokes and the
// last key code, a diagnostic for keyboards that deliver nothing.
std::string setupStatus(const setupView& v);

// The set-up loop over `in`.
std::optional<std::string> runSetup(FB& fb, const Input& in, std::string_view device,
                                    const ProvisionFn& provision);

}  // namespace zelko::login::internal
