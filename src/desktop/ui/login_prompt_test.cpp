#include "desktop/ui/login_prompt.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/ui/ui_testing.h"

namespace zelko::ui {
namespace {

using namespace testing;  // the toolkit's test helpers

constexpr uint16_t kEsc = 1, kCapsLock = 58;

// Feeds `events` to the prompt and gives the last login it handed over.
std::optional<LoginPrompt::Login> feed(LoginPrompt& p, const std::vector<input::Event>& events) {
    std::optional<LoginPrompt::Login> got;
    for (const input::Event& e : events) {
        if (auto l = p.Key(e)) got = std::move(l);
    }
    return got;
}

std::vector<std::string> texts(const wm::PaintList& ops) {
    std::vector<std::string> out;
    for (const wm::PaintOp& op : ops)
        if (op.kind == wm::PaintOp::Kind::Text) out.push_back(op.text);
    return out;
}

bool shows(const wm::PaintList& ops, const std::string& text) {
    for (const std::string& t : texts(ops))
        if (t.find(text) != std::string::npos) return true;
    return false;
}

TEST(LoginPrompt, NameThenMaskedPasswordThenTheLogin) {
    LoginPrompt p;
    EXPECT_TRUE(p.Layout(400, 300).empty());
    EXPECT_FALSE(feed(p, Typing("ann\n")));  // closed: nothing typed lands anywhere
    p.Open("start httpd");
    EXPECT_EQ(p.step(), LoginPrompt::Step::User);
    EXPECT_FALSE(feed(p, Typing(" Anx")));
    feed(p, {KeyEvent(kBackspace, 1), KeyEvent(kBackspace, 0)});
    feed(p, Typing("n "));
    EXPECT_EQ(p.user(), " Ann ");
    EXPECT_TRUE(shows(p.Layout(400, 300), "Log in to start httpd"));
    EXPECT_FALSE(feed(p, {KeyEvent(kEnter, 1)}));
    EXPECT_EQ(p.user(), "Ann");  // the name without the spaces around it
    EXPECT_EQ(p.step(), LoginPrompt::Step::Password);

    EXPECT_FALSE(feed(p, Typing("S3cret!x")));
    feed(p, {KeyEvent(kBackspace, 1)});
    const wm::PaintList shown = p.Layout(400, 300);
    EXPECT_TRUE(shows(shown, "password: *******_"));
    for (const std::string& t : texts(shown)) EXPECT_EQ(t.find("S3cret"), std::string::npos) << t;

    std::optional<LoginPrompt::Login> login = feed(p, {KeyEvent(kEnter, 1)});
    ASSERT_TRUE(login);
    EXPECT_EQ(login->user, "Ann");
    EXPECT_EQ(login->password, "S3cret!");
    EXPECT_EQ(p.step(), LoginPrompt::Step::Checking);
    EXPECT_TRUE(shows(p.Layout(400, 300), "checking…"));
    // Waiting for the outcome: keys do nothing, Escape included.
    EXPECT_FALSE(feed(p, {KeyEvent(kEsc, 1), KeyEvent(kEnter, 1)}));
    EXPECT_EQ(p.step(), LoginPrompt::Step::Checking);
    p.Close();
    EXPECT_FALSE(p.IsOpen());
    EXPECT_TRUE(p.Layout(400, 300).empty());
}

TEST(LoginPrompt, ARefusalAsksAgainAndEscapeGivesUp) {
    LoginPrompt p;
    p.Open("kill v1");
    EXPECT_FALSE(feed(p, {KeyEvent(kEnter, 1)}));  // no name yet: still asks for one
    EXPECT_EQ(p.step(), LoginPrompt::Step::User);
    ASSERT_TRUE(feed(p, Typing("bob\nnope\n")));
    p.Refused("login incorrect");
    EXPECT_EQ(p.step(), LoginPrompt::Step::User);
    EXPECT_EQ(p.user(), "");
    EXPECT_TRUE(shows(p.Layout(400, 300), "login incorrect"));
    // Caps Lock turns letters upper-case until pressed again; Shift turns it back.
    feed(p, {KeyEvent(kCapsLock, 1), KeyEvent(kCapsLock, 2), KeyEvent(kCapsLock, 0)});
    feed(p, Typing("boB"));
    feed(p, {KeyEvent(kCapsLock, 1)});
    feed(p, Typing("b"));
    EXPECT_EQ(p.user(), "BObb");
    feed(p, Typing("\n"));
    EXPECT_EQ(p.message(), "");  // going on clears the refusal
    feed(p, Typing("half"));
    feed(p, {KeyEvent(kEsc, 1)});
    EXPECT_FALSE(p.IsOpen());
    // Opened again, nothing of before is left.
    p.Open("kill v1");
    EXPECT_EQ(p.user(), "");
    std::optional<LoginPrompt::Login> login = feed(p, Typing("x\n\n"));
    ASSERT_TRUE(login);
    EXPECT_EQ(login->password, "");
}

}  // namespace
}  // namespace zelko::ui
