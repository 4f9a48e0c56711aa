#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/testing.h"
#include "platform/login/internal/login_testing.h"
#include "platform/login/internal/paint.h"
#include "platform/login/internal/screen.h"
#include "platform/login/login.h"

namespace zelko::login::internal {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// On 800 × 600 the panel's corner is at (180, 125) and its lower edge at 475.
constexpr int kPX = 180, kPY = 125, kY0 = 475;

TEST(SetupGeometry, CentresThePanel) {
    const setupLayout g = setupGeometry(800, 600);
    EXPECT_EQ(std::make_pair(g.px, g.py), std::make_pair(180, 125));
    const std::pair<rect, rect> places[] = {
        {g.panel, {180, 125, 440, 350}},   {g.owner, {214, 229, 372, 36}},
        {g.password, {214, 283, 372, 36}}, {g.confirm, {214, 337, 372, 36}},
        {g.button, {214, 399, 372, 42}},
    };
    for (const auto& [got, want] : places) EXPECT_EQ(got, want);
    // Half-open: the far edges are outside.
    EXPECT_TRUE(g.button.hit(214, 399));
    EXPECT_FALSE(g.button.hit(586, 399));
    EXPECT_FALSE(g.button.hit(214, 441));
    const setupLayout small = setupGeometry(301, 101);
    EXPECT_EQ(std::make_pair(small.px, small.py), std::make_pair(-69, -124));
}

TEST(SetupState, KeysCountOnlyWhatChangesTheForm) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint16_t, int32_t>> keys;
        int lastGives;
        std::u32string owner;
        int focus;
        std::string message;  // the form starts with the message "x"
        int count;
        uint16_t lastCode;
    } cases[] = {
        {"a typed character", {{30, 1}}, 0, U"a", 0, "", 1, 30},
        {"auto-repeat types too", {{30, 1}, {30, 2}}, 0, U"aa", 0, "", 2, 30},
        {"Shift",
         {{kKeyLeftShift, 1}, {30, 1}, {kKeyLeftShift, 0}, {31, 1}},
         0,
         U"As",
         0,
         "",
         2,
         31},
        {"a release", {{30, 0}}, 0, U"", 0, "x", 0, 0},
        {"Esc has no character", {{kKeyEsc, 1}}, 0, U"", 0, "x", 0, kKeyEsc},
        {"nor has F1", {{59, 1}}, 0, U"", 0, "x", 0, 59},
        {"Backspace in an empty field", {{kKeyBackspace, 1}}, 0, U"", 0, "", 0, kKeyBackspace},
        {"Backspace", {{30, 1}, {31, 1}, {kKeyBackspace, 1}}, 0, U"a", 0, "", 3, kKeyBackspace},
        {"Tab keeps the message", {{kKeyTab, 1}}, 0, U"", 1, "x", 1, kKeyTab},
        {"Tab wraps", {{kKeyTab, 1}, {kKeyTab, 1}, {kKeyTab, 1}}, 0, U"", 0, "x", 3, kKeyTab},
        {"Enter asks to submit", {{kKeyEnter, 1}}, 1, U"", 0, "x", 0, kKeyEnter},
        {"a character typed into a password shows no code",
         {{kKeyTab, 1}, {30, 1}, {kKeyTab, 1}, {31, 1}},
         0,
         U"",
         2,
         "",
         4,
         kKeyTab},
        {"other keys in a password field do",
         {{kKeyTab, 1}, {30, 1}, {kKeyBackspace, 1}},
         0,
         U"",
         1,
         "",
         3,
         kKeyBackspace},
    };
    for (const Case& c : cases) {
        setupState st;
        st.message = "x";
        int gives = -1;
        for (const auto& [code, value] : c.keys) gives = st.Key(code, value);
        EXPECT_EQ(gives, c.lastGives) << c.what;
        EXPECT_EQ(st.owner, c.owner) << c.what;
        EXPECT_EQ(st.focus, c.focus) << c.what;
        EXPECT_EQ(st.message, c.message) << c.what;
        EXPECT_EQ(st.keys, c.count) << c.what;
        EXPECT_EQ(st.lastCode, c.lastCode) << c.what;
    }
}

TEST(SetupState, ValidateNamesTheFirstEmptyField) {
    struct Case {
        std::u32string owner, password, confirm;
        int focus;
        verdict want;
    } cases[] = {
        {U"", U"pw", U"pw", 2, {"enter an owner username", 0}},
        {U" \t ", U"pw", U"pw", 2, {"enter an owner username", 0}},
        {U"ann", U"", U"pw", 0, {"enter a password", 1}},
        {U"ann", U"pw", U"", 1, {"confirm your password", 2}},
        // Passwords that differ are the provisioning's to refuse.
        {U"ann", U"pw", U"other", 1, {"", 1}},
    };
    for (const Case& c : cases) {
        setupState st;
        st.owner = c.owner;
        for (char32_t ch : c.password) st.password.push_back(ch);
        for (char32_t ch : c.confirm) st.confirm.push_back(ch);
        st.focus = c.focus;
        EXPECT_EQ(st.Validate(), c.want);
    }
}

TEST(SetupStatus, SaysWhenNoKeystrokeArrived) {
    struct Case {
        size_t devices;
        int keys;
        uint16_t last;
        std::string want;
    } cases[] = {
        {0, 0, 0, "input: 0 device(s)   \u00b7   keys: 0"},
        {2, 0, 0, "input: 2 device(s)   \u00b7   keys: 0   \u00b7   no keystrokes seen yet"},
        {1, 0, 1,
         "input: 1 device(s)   \u00b7   keys: 0   \u00b7   no keystrokes seen yet   \u00b7   last "
         "code 1"},
        {1, 1, 15, "input: 1 device(s)   \u00b7   keys: 1   \u00b7   last code 15"},
    };
    for (const Case& c : cases) {
        setupView v;
        v.devices = c.devices;
        v.keys = c.keys;
        v.lastCode = c.last;
        EXPECT_EQ(setupStatus(v), c.want);
    }
}

TEST(RenderSetup, PaintsFrameFieldsAndButton) {
    struct Case {
        const char* what;
        int focus;
        bool hover;
        int x, y;
        Color want;
    } cases[] = {
        {"background", 0, false, 5, 5, kBackground},
        {"frame", 0, false, kPX - 1, kPY - 1, kBorder},
        {"frame's far corner", 0, false, kPX + 440, kPY + 350, kBorder},
        {"strip", 0, false, kPX + 5, kPY + 2, kButton},
        {"panel under the strip", 0, false, kPX + 5, kPY + 3, kPanel},
        {"focused owner border", 0, false, kPX + 32, kPY + 102, kFocus},
        {"unfocused password border", 0, false, kPX + 32, kPY + 156, kBorder},
        {"focused confirm border", 2, false, kPX + 407, kPY + 249, kFocus},
        {"confirm inside", 2, false, kPX + 400, kPY + 230, kFieldInside},
        {"caret of the empty confirm", 2, false, kPX + 44, kPY + 230, kWhite},
        {"button ring", 0, false, kPX + 33, kPY + 273, kFocus},
        {"button", 0, false, kPX + 36, kPY + 276, kButton},
        {"hovered button", 0, true, kPX + 36, kPY + 276, kFocus},
    };
    for (const Case& c : cases) {
        Screen s;
        setupView v;
        v.focus = c.focus;
        v.hover = c.hover;
        RenderSetup(*s.fb, v);
        EXPECT_EQ(s.At(c.x, c.y), c.want) << c.what;
    }
}

TEST(RenderSetup, BitmapFallbackPlacesEveryText) {
    BitmapFonts bitmap;
    Screen s;
    setupView v;
    v.device = "vm";
    v.message = "passwords do not match";
    RenderSetup(*s.fb, v);
    s.ExpectTextIn(kText, {300, kPY - 120, 500, kPY - 80}, "title");
    s.ExpectTextIn(kDim, {352, kPY - 78, 448, kPY - 70}, "device setup");
    s.ExpectTextIn(kDim, {360, kPY - 56, 440, kPY - 48}, "device line");
    s.ExpectTextIn(kText, {kPX + 34, kPY + 30, kPX + 34 + 20 * 16, kPY + 46}, "heading");
    s.ExpectTextIn(kText, {288, kPY + 274 + 13, 512, kPY + 274 + 29}, "button label");
    s.ExpectTextIn(kMessage, {kPX + 34, kY0 + 18, kPX + 34 + 22 * 8, kY0 + 26}, "message");
}

// A set-up screen over a script, with a provisioning that answers `refusal` (none: success)
// and records its calls.
class SetupTest : public ScriptedTest<setupScreen> {
  protected:
    SetupTest() : ScriptedTest(2) {}
    std::unique_ptr<setupScreen> Make() override {
        return std::make_unique<setupScreen>(*s_.fb, in_, "vm", provision_);
    }

    std::optional<std::string> refusal_ = "passwords do not match";
    std::vector<std::tuple<std::string, std::string, std::string>> calls_;
    const char *passAt_ = nullptr, *confirmAt_ = nullptr;
    ProvisionFn provision_ = [this](std::string_view owner, std::string_view password,
                                    std::string_view confirm) -> base::Result<void> {
        calls_.emplace_back(owner, password, confirm);
        passAt_ = password.data();
        confirmAt_ = confirm.data();
        if (refusal_) return base::Error::New(*refusal_);
        return {};
    };
};

const auto kFilled = Type(U" ann  ") + kTab + Type(U" pw1") + kTab + Type(U"pw2 ");

TEST_F(SetupTest, SubmitsTheTrimmedOwnerAndTheTypedPasswords) {
    struct Case {
        const char* what;
        std::vector<input::Event> events;
        bool called;
        std::string message;
        int focus;
    } cases[] = {
        {"Enter from the confirmation", kFilled + kEnter, true, "passwords do not match", 1},
        {"Enter from the owner field", kFilled + kTab + kEnter, true, "passwords do not match", 1},
        {"a click inside the button", kFilled + Move(0, 110) + Click(), true,
         "passwords do not match", 1},
        {"a click between the fields", kFilled + Move(0, 25) + Click(), false, "", 2},
        {"no owner", Type(U"  ") + kTab + Type(U"pw") + kEnter, false, "enter an owner username",
         0},
        {"no password", Type(U"ann") + kTab + kTab + Type(U"pw") + kEnter, false,
         "enter a password", 1},
        {"no confirmation", Type(U"ann") + kTab + Type(U"pw") + kEnter, false,
         "confirm your password", 2},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        calls_.clear();
        EXPECT_EQ(Feed(c.events), std::nullopt) << c.what;
        if (c.called) {
            EXPECT_THAT(calls_, ElementsAre(std::make_tuple("ann", " pw1", "pw2 "))) << c.what;
            // Both passwords are emptied; the owner stays.
            EXPECT_TRUE(screen_->form().password.empty()) << c.what;
            EXPECT_TRUE(screen_->form().confirm.empty()) << c.what;
        } else {
            EXPECT_THAT(calls_, IsEmpty()) << c.what;
        }
        EXPECT_FALSE(screen_->form().owner.empty()) << c.what;
        EXPECT_EQ(screen_->form().message, c.message) << c.what;
        EXPECT_EQ(screen_->form().focus, c.focus) << c.what;
    }
}

TEST_F(SetupTest, ClicksMoveTheFocusToAField) {
    // The pointer starts at (400, 300), on the password field.
    Feed(Click());
    EXPECT_EQ(screen_->form().focus, 1);
    Feed(Move(0, 50) + Click());  // (400, 350): the confirmation
    EXPECT_EQ(screen_->form().focus, 2);
    Feed(Move(0, -100) + std::vector<input::Event>{Key(kBtnTouch, 1), Syn()});  // the owner
    EXPECT_EQ(screen_->form().focus, 0);
    Feed(Move(0, 60) + std::vector<input::Event>{Key(kBtnLeft, 2), Key(kBtnLeft, 0), Syn()});
    EXPECT_EQ(screen_->form().focus, 0);
}

TEST_F(SetupTest, ProvisioningsErrorIsShownVerbatim) {
    refusal_ = "user \"ann\" already exists";
    Feed(kFilled + kEnter);
    EXPECT_EQ(screen_->form().message, "user \"ann\" already exists");
    // The next character clears it; the screen never provisions on its own.
    Feed(Type(U"a"));
    EXPECT_EQ(screen_->form().message, "");
    EXPECT_EQ(calls_.size(), 1u);
    refusal_.reset();
    EXPECT_EQ(Feed(kTab + Type(U"a") + kEnter), "ann");
    EXPECT_EQ(calls_.size(), 2u);
    EXPECT_FALSE(s_.fb->CursorShown());
}

TEST_F(SetupTest, NoPasswordByteOutlivesAnAttempt) {
    const std::u32string password = U"correct horse battery staple 12345";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Feed(Type(U"ann") + kTab + Type(password) + kTab + Type(password + U"!") + kEnter);
    // Nothing is printed on the way; the refusal's text is shown, not the passwords.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(std::get<1>(calls_[0]), "correct horse battery staple 12345");
    const std::span<const char> pass = screen_->passwordText().storage();
    const std::span<const char> confirm = screen_->confirmText().storage();
    EXPECT_TRUE(passAt_ >= pass.data() && passAt_ < pass.data() + pass.size());
    EXPECT_TRUE(confirmAt_ >= confirm.data() && confirmAt_ < confirm.data() + confirm.size());
    EXPECT_TRUE(AllZero(pass));
    EXPECT_TRUE(AllZero(confirm));
    ASSERT_GE(screen_->form().password.storage().size(), password.size());
    EXPECT_TRUE(AllZero(screen_->form().password.storage()));
    EXPECT_TRUE(AllZero(screen_->form().confirm.storage()));

    refusal_.reset();
    EXPECT_EQ(Feed(Type(U"pw") + kTab + Type(U"pw") + kEnter), "ann");
    EXPECT_TRUE(AllZero(screen_->form().password.storage()));
    EXPECT_TRUE(AllZero(screen_->form().confirm.storage()));
    EXPECT_TRUE(AllZero(screen_->passwordText().storage()));
}

TEST(SetupScreen, TwoPasswordsOfOneLengthLookTheSame) {
    const auto typed = [](std::u32string_view password, std::u32string_view confirm) {
        auto s = std::make_unique<Screen>();
        Script script;
        script.Add(Type(U"ann") + kTab + Type(password) + kTab + Type(confirm));
        const Input in = script.AsInput();
        const ProvisionFn provision = [](std::string_view, std::string_view,
                                         std::string_view) -> base::Result<void> { return {}; };
        setupScreen screen(*s->fb, in, "", provision);
        screen.Start();
        EXPECT_EQ(script.Drive(screen, in), std::nullopt);
        return s;
    };
    const auto a = typed(U"hunter2", U"pw"), b = typed(U"Xy.9 #q", U"ab"),
               shorter = typed(U"hunter2", U"p");
    EXPECT_TRUE(std::equal(a->mem.begin(), a->mem.end(), b->mem.begin()));
    EXPECT_FALSE(std::equal(a->mem.begin(), a->mem.end(), shorter->mem.begin()));
}

TEST_F(SetupTest, StatusLineCountsKeystrokes) {
    setupView v;
    v.devices = 2;
    v.device = "vm";
    Screen want;
    RenderSetup(*want.fb, v);
    // Esc changes nothing but the last code; Tab counts.
    Feed(Press(kKeyEsc) + kTab);
    EXPECT_EQ(screen_->form().keys, 1);
    EXPECT_EQ(screen_->form().lastCode, kKeyTab);
    v.keys = 1;
    v.lastCode = kKeyTab;
    v.focus = 1;
    RenderSetup(*want.fb, v);
    s_.fb->HideCursor();
    for (int y = kY0 + 60; y < kY0 + 100; ++y) {
        for (int x = 0; x < kW; ++x) ASSERT_EQ(s_.At(x, y), want.At(x, y)) << x << "," << y;
    }
}

TEST_F(SetupTest, HoverRepaintsTheButtonAndMovesArePaced) {
    const int bx = kPX + 34, by = kPY + 274;
    EXPECT_EQ(s_.Shown(bx + 300, by + 20), kButton);
    // Onto the button, right of its label at (550, 410): a whole repaint at once.
    Feed(Move(150, 110));
    EXPECT_TRUE(screen_->hover());
    EXPECT_EQ(s_.presented.back(), (framebuffer::Box{0, 0, kW, kH}));
    EXPECT_EQ(s_.Shown(bx + 300, by + 20), kFocus);
    EXPECT_EQ(s_.Shown(550, 410), kWhite);
    // Off it again: the button's colour comes back all over, under where the pointer was too.
    Feed(Move(0, -110));
    EXPECT_FALSE(screen_->hover());
    EXPECT_EQ(s_.Shown(bx + 300, by + 20), kButton);
    EXPECT_EQ(s_.Count(550, 410, 564, 424, kFocus), 0);
    EXPECT_EQ(s_.Count(550, 410, 564, 424, kButton), 14 * 14);
    // Full repaints do not hold moves back: the first move goes through, the next waits.
    Feed(Move(-450, -250));  // (100, 50)
    EXPECT_EQ(s_.Shown(100, 50), kWhite);
    script_.Wait(32ms);
    Feed(Move(30, 0));
    EXPECT_EQ(s_.Shown(130, 50), kBackground);
    script_.Wait(1ms);
    Feed(Move(30, 0));
    EXPECT_EQ(s_.Shown(160, 50), kWhite);
    EXPECT_EQ(s_.Shown(100, 50), kBackground);
}

TEST(RunSetup, EndOfTheQueueGivesNoOwner) {
    Screen s;
    Script script;
    script.Add(Type(U"ann"));
    const Input in = script.AsInput();
    int calls = 0;
    ProvisionFn provision = [&](std::string_view, std::string_view,
                                std::string_view) -> base::Result<void> {
        ++calls;
        return {};
    };
    EXPECT_EQ(runSetup(*s.fb, in, "", provision), std::nullopt);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(s.fb->CursorShown());
}

TEST(RunSetup, ReadsTheReadersQueue) {
    auto fb = framebuffer::FB::NewOffscreen(kW, kH);
    std::vector<std::string> owners;
    const auto provision = [&](std::string_view owner, std::string_view password,
                               std::string_view confirm) -> base::Result<void> {
        owners.emplace_back(owner);
        if (password != confirm) return base::Error::New("passwords do not match");
        return {};
    };
    EXPECT_EQ(
        OverReader(Type(U"ann") + kTab + Type(U"pw") + kTab + Type(U"px") + kEnter + Type(U"pw") +
                       kTab + Type(U"pw") + kEnter,
                   [&](input::Reader& r) { return login::RunSetup(*fb, r, "vm", provision); }),
        "ann");
    EXPECT_THAT(owners, ElementsAre("ann", "ann"));
}

}  // namespace
}  // namespace zelko::login::internal
