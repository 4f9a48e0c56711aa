#include "platform/login/login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/testing.h"
#include "graphics/font/font.h"
#include "platform/login/internal/login_testing.h"
#include "platform/login/internal/paint.h"
#include "platform/login/internal/screen.h"

namespace zelko::login::internal {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// On 800 × 600 the panel's corner is at (210, 175).
constexpr int kPX = 210, kPY = 175;

TEST(LoginGeometry, CentresThePanelTruncatingTowardZero) {
    const loginLayout g = loginGeometry(800, 600);
    EXPECT_EQ(g.px, 210);
    EXPECT_EQ(g.py, 175);
    const std::pair<rect, rect> places[] = {
        {g.panel, {210, 175, 380, 250}},   {g.user, {240, 245, 320, 34}},
        {g.password, {240, 305, 320, 34}}, {g.ring, {238, 363, 324, 42}},
        {g.button, {240, 365, 320, 38}},
    };
    for (const auto& [got, want] : places) EXPECT_EQ(got, want);
    struct Case {
        int w, h;
        framebuffer::Box want;
    } cases[] = {
        {800, 600, {208, 233, 592, 461}},
        // Smaller than the panel: the corner goes negative (−79 / 2 is −39) and the area
        // ends at the screen's bottom.
        {301, 200, {-41, 33, 343, 200}},
    };
    for (const Case& c : cases) EXPECT_EQ(loginDynamicRect(c.w, c.h), c.want) << c.w;
}

TEST(Cursor, IsARightAngledTriangleFromTheHotSpot) {
    auto fb = framebuffer::FB::NewOffscreen(16, 16);
    fb->Clear(kBackground);
    drawCursor(*fb, 1, 1);
    std::vector<std::string> rows;
    for (int y = 0; y < 16; ++y) {
        std::string row;
        for (int x = 0; x < 16; ++x) {
            const uint8_t* p =
                fb->BufBytes().data() + static_cast<size_t>(y) * fb->Stride() + x * 4;
            row += (p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF) ? '#' : '.';
        }
        rows.push_back(row);
    }
    EXPECT_THAT(rows, ElementsAre("................",  //
                                  ".##############.",  //
                                  ".#############..",  //
                                  ".############...",  //
                                  ".###########....",  //
                                  ".##########.....",  //
                                  ".#########......",  //
                                  ".########.......",  //
                                  ".#######........",  //
                                  ".######.........",  //
                                  ".#####..........",  //
                                  ".####...........",  //
                                  ".###............",  //
                                  ".##.............",  //
                                  ".#..............",  //
                                  "................"));
}

// The colours of places that no text covers, for each focus.
TEST(RenderLogin, PaintsPanelFieldsAndFocus) {
    struct Case {
        const char* what;
        int focus, x, y;
        Color want;
    } cases[] = {
        {"background", 0, 5, 5, kBackground},
        {"panel", 0, kPX + 5, kPY + 5, kPanel},
        {"panel's far corner", 0, kPX + 379, kPY + 249, kPanel},
        {"beyond the panel", 0, kPX + 380, kPY + 249, kBackground},
        {"focused user border", 0, kPX + 28, kPY + 68, kFocus},
        {"unfocused password border", 0, kPX + 28, kPY + 128, kBorder},
        {"user field inside", 0, kPX + 340, kPY + 100, kFieldInside},
        {"caret of the empty field", 0, kPX + 40, kPY + 90, kWhite},
        {"caret is two wide", 0, kPX + 42, kPY + 90, kFieldInside},
        {"no caret unfocused", 1, kPX + 40, kPY + 90, kFieldInside},
        {"focused password border", 1, kPX + 349, kPY + 165, kFocus},
        {"unfocused user border", 1, kPX + 349, kPY + 105, kBorder},
        {"no ring without focus", 0, kPX + 28, kPY + 188, kPanel},
        {"ring", 2, kPX + 28, kPY + 188, kFocus},
        {"ring's far corner", 2, kPX + 351, kPY + 229, kFocus},
        {"button", 2, kPX + 32, kPY + 192, kButton},
        {"button's far corner", 0, kPX + 349, kPY + 227, kButton},
    };
    for (const Case& c : cases) {
        Screen s;
        loginView v;
        v.focus = c.focus;
        RenderLogin(*s.fb, v);
        EXPECT_EQ(s.At(c.x, c.y), c.want) << c.what;
    }
}

TEST(RenderLogin, DrawsThePointerOnlyAtAPlace) {
    Screen s;
    loginView v;
    v.pointerX = 50;
    v.pointerY = -1;
    RenderLogin(*s.fb, v);
    EXPECT_EQ(s.Count(0, 0, 100, 100, kWhite), 0);
    v.pointerY = 50;
    RenderLogin(*s.fb, v);
    EXPECT_EQ(s.Count(40, 40, 80, 80, kWhite), 14 * 15 / 2);
    EXPECT_EQ(s.At(50, 50), kWhite);
    EXPECT_EQ(s.At(63, 50), kWhite);
    EXPECT_EQ(s.At(50, 63), kWhite);
    EXPECT_EQ(s.At(51, 63), kBackground);
}

TEST(RenderLogin, BitmapFallbackPlacesEveryText) {
    BitmapFonts bitmap;
    Screen s;
    loginView v;
    v.user = U"bob";
    v.message = "authentication failed";
    RenderLogin(*s.fb, v);
    // "Zelko" at scale 5 is 200 wide, centred; the subtitle's 35 characters at scale 1.
    s.ExpectTextIn(kText, {300, kPY - 110, 500, kPY - 70}, "title");
    s.ExpectTextIn(kDim, {260, kPY - 68, 540, kPY - 60}, "subtitle");
    s.ExpectTextIn(kText, {kPX + 30, kPY + 24, kPX + 30 + 16 * 16, kPY + 40}, "heading");
    s.ExpectTextIn(kDim, {kPX + 30, kPY + 58, kPX + 30 + 4 * 8, kPY + 66}, "user label");
    s.ExpectTextIn(kText, {kPX + 38, kPY + 79, kPX + 38 + 3 * 16, kPY + 95}, "user text");
    s.ExpectTextIn(kText, {kPX + 142, kPY + 201, kPX + 142 + 6 * 16, kPY + 217}, "button");
    s.ExpectTextIn(kMessage, {kPX + 30, kPY + 268, kPX + 30 + 21 * 8, kPY + 276}, "message");
    // The caret two pixels after the text's end.
    EXPECT_EQ(s.At(kPX + 38 + 48 + 2, kPY + 76), kWhite);
    EXPECT_EQ(s.At(kPX + 38 + 48 + 1, kPY + 76), kFieldInside);
}

TEST(RenderLogin, ShowsOnlyTheMaskOfThePassword) {
    // One mask character a character, in the field font, wherever the password comes from.
    Screen shown, want;
    loginView v;
    v.passwordLen = 6;
    RenderLogin(*shown.fb, v);
    RenderLogin(*want.fb, loginView{});
    const rect f = loginGeometry(kW, kH).password;
    drawField(*want.fb, f, "password", Focused::No, "******");
    EXPECT_GT(shown.Count(f.x, f.y, f.x + f.w, f.y + f.h, kFieldInside), 0);
    for (int y = f.y; y < f.y + f.h; ++y) {
        for (int x = f.x; x < f.x + f.w; ++x)
            ASSERT_EQ(shown.At(x, y), want.At(x, y)) << x << "," << y;
    }
}

// A sign-in screen over a script, with a check that answers `accept` and records its calls.
class LoginTest : public ScriptedTest<loginScreen> {
  protected:
    std::unique_ptr<loginScreen> Make() override {
        return std::make_unique<loginScreen>(*s_.fb, in_, check_);
    }

    bool accept_ = false;
    std::vector<std::pair<std::string, std::string>> calls_;
    // Where the password handed to the check lay.
    const char* seenAt_ = nullptr;
    CheckFn check_ = [this](std::string_view user, std::string_view password) {
        calls_.emplace_back(user, password);
        seenAt_ = password.data();
        return accept_;
    };
};

TEST_F(LoginTest, EditingKeysAndFocus) {
    struct Case {
        const char* what;
        std::vector<input::Event> events;
        std::u32string user;
        size_t passwordLen;
        int focus;
    } cases[] = {
        {"typing goes to the user field", Type(U"bob"), U"bob", 0, 0},
        {"Tab moves to the password", Type(U"bob") + kTab + Type(U"pw"), U"bob", 2, 1},
        {"Tab from the button goes to the user field", kTab + kTab + kTab, U"", 0, 0},
        {"Shift types the shifted character", Type(U"Bob_1!"), U"Bob_1!", 0, 0},
        // Keypad 1 has no shifted character: the plain one is typed.
        {"Shift with a keypad digit",
         std::vector<input::Event>{Key(kKeyRightShift, 1)} + Press(79) +
             std::vector<input::Event>{Key(kKeyRightShift, 0)},
         U"1", 0, 0},
        {"auto-repeat types again",
         {Key(30, 1), Key(30, 2), Key(30, 2), Key(30, 0), Syn()},
         U"aaa",
         0,
         0},
        {"releases change nothing",
         {Key(30, 0), Key(kKeyTab, 0), Key(kKeyEnter, 0), Syn()},
         U"",
         0,
         0},
        {"Backspace takes the last character", Type(U"bob") + kBackspace, U"bo", 0, 0},
        {"Backspace in an empty field", kBackspace, U"", 0, 0},
        {"Esc empties the focused field only", Type(U"bob") + kTab + Type(U"pw") + kEsc, U"bob", 0,
         1},
        {"keys without a character", Press(59) + Press(103), U"", 0, 0},
        {"the button takes no typing, Backspace or Esc",
         Type(U"bob") + kTab + Type(U"pw") + kTab + Type(U"x") + kBackspace + kEsc, U"bob", 2, 2},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        EXPECT_EQ(Feed(c.events), std::nullopt) << c.what;
        EXPECT_EQ(screen_->user(), c.user) << c.what;
        EXPECT_EQ(screen_->password().size(), c.passwordLen) << c.what;
        EXPECT_EQ(screen_->focus(), c.focus) << c.what;
        EXPECT_THAT(calls_, IsEmpty()) << c.what;
    }
}

TEST_F(LoginTest, ClicksFocusFieldsAndSubmitFromTheButton) {
    // The pointer starts at the centre, (400, 300): on the panel between the two fields.
    Feed(Type(U"bob") + kTab + Click());
    EXPECT_EQ(screen_->focus(), 1);
    Feed(Move(0, -50) + Click());  // (400, 250): the user field
    EXPECT_EQ(screen_->focus(), 0);
    Feed(Move(0, 60) + std::vector<input::Event>{Key(kBtnTouch, 1), Syn()});  // the password
    EXPECT_EQ(screen_->focus(), 1);
    // Just right of the fields nothing happens; on a field, a release or a held touch neither.
    Feed(Move(160, -60) + Click() + Move(-160, 0) +
         std::vector<input::Event>{Key(kBtnTouch, 0), Key(kBtnTouch, 2), Syn()});
    EXPECT_EQ(screen_->focus(), 1);
    EXPECT_THAT(calls_, IsEmpty());
    // A click on the button submits and leaves the focus where it was.
    Feed(Type(U"pw") + kTab);
    accept_ = true;
    EXPECT_EQ(Feed(Move(0, 125) + Click()), "bob");  // (400, 375): the button
    EXPECT_THAT(calls_, ElementsAre(Pair("bob", "pw")));
    EXPECT_EQ(screen_->focus(), 2);
}

TEST_F(LoginTest, SubmitChecksTheTrimmedNameAndTheTypedPassword) {
    struct Case {
        const char* what;
        std::vector<input::Event> events;
        std::vector<std::pair<std::string, std::string>> calls;
        std::string message;
        int focus;
    } cases[] = {
        {"a name of blanks", Type(U"   ") + kTab + Type(U"pw") + kEnter, {}, "enter a username", 0},
        {"no password", Type(U"bob") + kEnter, {}, "enter your password", 1},
        {"blanks around both",
         Type(U"  bob ") + kTab + Type(U" p w ") + kEnter,
         {{"bob", " p w "}},
         "authentication failed",
         1},
        {"Enter on the button",
         Type(U"bob") + kTab + Type(U"pw") + kTab + kEnter,
         {{"bob", "pw"}},
         "authentication failed",
         1},
        {"Enter on the user field",
         Type(U"bob") + kTab + Type(U"pw") + kTab + kTab + kEnter,
         {{"bob", "pw"}},
         "authentication failed",
         1},
        {"a click on the button",
         Type(U"bob") + kTab + Type(U"pw") + Move(0, 75) + Click(),
         {{"bob", "pw"}},
         "authentication failed",
         1},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        calls_.clear();
        EXPECT_EQ(Feed(c.events), std::nullopt) << c.what;
        EXPECT_EQ(calls_, c.calls) << c.what;
        EXPECT_EQ(screen_->message(), c.message) << c.what;
        EXPECT_EQ(screen_->focus(), c.focus) << c.what;
        // A refusal keeps the user field and empties the password.
        EXPECT_FALSE(screen_->user().empty()) << c.what;
        if (!c.calls.empty()) {
            EXPECT_TRUE(screen_->password().empty()) << c.what;
        }
    }
}

TEST_F(LoginTest, EachSubmitChecksOnceAndEditsClearTheMessage) {
    Feed(Type(U"bob") + kTab + Type(U"pw1") + kEnter);
    ASSERT_EQ(screen_->message(), "authentication failed");
    // Tab and clicks leave the message; the next edit clears it.
    Feed(kTab + kTab + kTab + Click());
    EXPECT_EQ(screen_->message(), "authentication failed");
    Feed(Type(U"p"));
    EXPECT_EQ(screen_->message(), "");
    // The screen never checks again on its own: one call for each submit that reaches it.
    Feed(Type(U"w2") + kEnter + kEnter);
    EXPECT_THAT(calls_, ElementsAre(Pair("bob", "pw1"), Pair("bob", "pw2")));
    EXPECT_EQ(screen_->message(), "enter your password");
    accept_ = true;
    EXPECT_EQ(Feed(Type(U"pw3") + kEnter), "bob");
    EXPECT_EQ(calls_.size(), 3u);
}

TEST_F(LoginTest, NoPasswordByteOutlivesACheck) {
    // Long enough that the typed characters move to larger storage on the way.
    const std::u32string password = U"correct horse battery staple 12345";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Feed(Type(U"bob") + kTab + Type(password) + kEnter);
    // Nothing is printed on the way.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_THAT(calls_, ElementsAre(Pair("bob", "correct horse battery staple 12345")));
    // The check was handed the screen's own wiped storage, not a copy of its own.
    const std::span<const char> checked = screen_->checked().storage();
    ASSERT_GE(checked.size(), password.size());
    EXPECT_TRUE(seenAt_ >= checked.data() && seenAt_ < checked.data() + checked.size());
    EXPECT_TRUE(AllZero(checked));
    ASSERT_GE(screen_->password().storage().size(), password.size());
    EXPECT_TRUE(AllZero(screen_->password().storage()));

    // Edits overwrite what they remove.
    Feed(Type(U"hunter2") + kBackspace + kBackspace);
    EXPECT_EQ(screen_->password().size(), 5u);
    EXPECT_TRUE(AllZero(screen_->password().storage().subspan(5)));
    Feed(kEsc);
    EXPECT_TRUE(AllZero(screen_->password().storage()));

    // And the screen's end wipes what is left.
    accept_ = true;
    EXPECT_EQ(Feed(Type(U"hunter2") + kEnter), "bob");
    EXPECT_TRUE(AllZero(screen_->password().storage()));
    EXPECT_TRUE(AllZero(screen_->checked().storage()));
}

TEST(LoginScreen, TwoPasswordsOfOneLengthLookTheSame) {
    const auto typed = [](std::u32string_view password) {
        auto s = std::make_unique<Screen>();
        Script script;
        script.Add(Type(U"bob") + kTab + Type(password));
        const Input in = script.AsInput();
        const CheckFn check = [](std::string_view, std::string_view) { return false; };
        loginScreen screen(*s->fb, in, check);
        screen.Start();
        EXPECT_EQ(script.Drive(screen, in), std::nullopt);
        EXPECT_EQ(screen.password().size(), password.size());
        return s;
    };
    const auto a = typed(U"hunter2"), b = typed(U"Xy.9 #q"), shorter = typed(U"hunter");
    EXPECT_TRUE(std::equal(a->mem.begin(), a->mem.end(), b->mem.begin()));
    EXPECT_FALSE(std::equal(a->mem.begin(), a->mem.end(), shorter->mem.begin()));
}

TEST_F(LoginTest, KeyEventsRepaintOnlyTheChangingArea) {
    // The first frame shows the whole screen.
    ASSERT_EQ(s_.presented.size(), 1u);
    EXPECT_EQ(s_.presented[0], (framebuffer::Box{0, 0, kW, kH}));
    EXPECT_EQ(s_.Shown(5, 5), kBackground);
    const framebuffer::Box area = loginDynamicRect(kW, kH);
    const auto inArea = [&area](const framebuffer::Box& b) {
        return b.x0 >= area.x0 && b.y0 >= area.y0 && b.x1 <= area.x1 && b.y1 <= area.y1;
    };
    // A release changes nothing but is still presented, within the area.
    Feed({Key(30, 0), Syn()});
    ASSERT_EQ(s_.presented.size(), 2u);
    EXPECT_TRUE(inArea(s_.presented[1]));
    Feed(Type(U"b") + kTab);
    EXPECT_EQ(s_.presented.size(), 6u);
    // Every present after the first frame's stays inside the fields' area.
    for (size_t i = 1; i < s_.presented.size(); ++i) EXPECT_TRUE(inArea(s_.presented[i])) << i;
    // What was typed is shown: the caret moved to the password field.
    EXPECT_EQ(s_.Shown(kPX + 40, kPY + 150), kWhite);
    EXPECT_GT(s_.Count(kPX + 30, kPY + 70, kPX + 350, kPY + 104, kFieldInside), 0);
    EXPECT_EQ(s_.Count(kPX + 30, kPY + 70, kPX + 350, kPY + 104, kWhite), 0);
    // The message is drawn inside the area too.
    Feed(kEnter);
    EXPECT_EQ(screen_->message(), "enter your password");
    EXPECT_GT(s_.Count(kPX + 30, kPY + 258, kPX + 350, kPY + 286, kMessage), 0);
}

TEST_F(LoginTest, PointerMovesArePacedAndShownByTheNextEvent) {
    // The centre holds the pointer from the first frame.
    EXPECT_EQ(s_.Shown(400, 300), kWhite);
    // 10 ms after that frame, a move to (50, 50) is held back.
    script_.Wait(10ms);
    Feed(Move(-350, -250));
    EXPECT_EQ(s_.Shown(50, 50), kBackground);
    EXPECT_EQ(s_.Shown(400, 300), kWhite);
    // A key event shows it.
    Feed({Key(kKeyLeftShift, 1), Syn()});
    EXPECT_EQ(s_.Shown(50, 50), kWhite);
    EXPECT_EQ(s_.Shown(400, 300), kPanel);
    // 32 ms after that present still too early; at 33 ms the move goes through.
    script_.Wait(32ms);
    Feed(Move(30, 0));
    EXPECT_EQ(s_.Shown(80, 50), kBackground);
    EXPECT_EQ(s_.Shown(50, 50), kWhite);
    script_.Wait(1ms);
    Feed(Move(30, 0));
    EXPECT_EQ(s_.Shown(110, 50), kWhite);
    EXPECT_EQ(s_.Shown(50, 50), kBackground);
    // A sync without motion, or motion back to where it is shown, presents nothing.
    const size_t presents = s_.presented.size();
    script_.Wait(100ms);
    Feed({Syn(), Rel(0, 5), Rel(0, -5), Syn()});
    EXPECT_EQ(s_.presented.size(), presents);
}

TEST_F(LoginTest, SuccessHidesThePointerAndKeepsTheFrame) {
    accept_ = true;
    ASSERT_EQ(Feed(Type(U"bob") + kTab + Type(U"pw") + kEnter), "bob");
    EXPECT_FALSE(s_.fb->CursorShown());
    EXPECT_EQ(s_.At(400, 300), kPanel);
}

TEST(RunLogin, EndOfTheQueueGivesNobody) {
    Screen s;
    Script script;
    script.Add(Type(U"bob") + Press(kKeyTab) + Type(U"pw"));
    const Input in = script.AsInput();
    int calls = 0;
    EXPECT_EQ(
        runLogin(*s.fb, in, [&](std::string_view, std::string_view) { return ++calls, true; }),
        std::nullopt);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(s.fb->CursorShown());
}

TEST(RunLogin, ReadsTheReadersQueue) {
    auto fb = framebuffer::FB::NewOffscreen(kW, kH);
    std::vector<std::pair<std::string, std::string>> calls;
    const auto check = [&](std::string_view user, std::string_view password) {
        calls.emplace_back(user, password);
        return password == "right";
    };
    EXPECT_EQ(OverReader(Type(U"ann") + kTab + Type(U"wrong") + kEnter + Type(U"right") + kEnter,
                         [&](input::Reader& r) { return login::Run(*fb, r, check); }),
              "ann");
    EXPECT_THAT(calls, ElementsAre(Pair("ann", "wrong"), Pair("ann", "right")));
}

}  // namespace
}  // namespace zelko::login::internal
