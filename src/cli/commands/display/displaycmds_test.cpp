/*
 * Runs the window and display commands through a shell and compares text and exit status line by
 * line. The fixture tests use the real display service with its seeded windows and desktops, so a
 * line sees the changes made by the lines before it and their order matters. The later tests
 * register a canned service, or none, to reach replies the real one would not give: records that
 * do not decode, refusals and a missing service. Throughout, screenoff is the one command expected
 * to report a failure in its status.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "cli/shell/shell_testing.h"
#include "core/svc/display/display.h"

namespace zelko::commands::display {
namespace {

using shell::ShellFixture;

// W is right-aligned and H left-aligned around the x, so the sizes line up on it. It includes the
// line end, and needs a std::string made from it before rows can be appended with +.
constexpr std::string_view kHeading =
    "ID   TITLE                APP           WxH    DESKTOP  STATE\n";

// A shell over the seeded display service, as start-up registers it.
class DisplayCommands : public ::testing::Test {
  protected:
    // A new fixture is built for each test, so every one starts from the seeded state and ids
    // count up from there again. f is ready here, since members are built before the constructor's
    // body runs.
    DisplayCommands() { f.host().Register(std::shared_ptr<svc::Service>(svc::NewDisplay())); }
    ShellFixture f;
};

// Ids follow on from the two seeded windows and are not reused: after window 1 is closed, the list
// starts at 2. Column widths pad but do not cut, so the long title and "calculator-app" push the
// rest of their row to the right. An id must be an integer as a whole, so 3x is stopped by the
// command, while -7 parses and gets the service's own "not found".
TEST_F(DisplayCommands, Windows) {
    std::string seeded = std::string(kHeading) +
                         "1    Terminal             terminal    800x600  0        normal\n"
                         "2    Files                files       800x600  0        focused\n";
    expectLines(f,
                {
                    {"wmctrl", seeded, 0},
                    {"wmctrl open", "Window created: id=3\n", 0},
                    {"wmctrl open Editor editor", "Window created: id=4\n", 0},
                    // One word each: the title may be quoted, further words are ignored.
                    {"wmctrl open 'Long Title Of A Window' calculator-app extra",
                     "Window created: id=5\n", 0},
                    {"wmctrl focus 2", "", 0},
                    {"wmctrl close 1 extra", "", 0},
                    {"wmctrl",
                     std::string(kHeading) +
                         "2    Files                files       800x600  0        focused\n"
                         "3    Window               app         800x600  0        normal\n"
                         "4    Editor               editor      800x600  0        normal\n"
                         "5    Long Title Of A Window calculator-app  800x600  0        normal\n",
                     0},
                    // Every failure leaves the status at 0.
                    {"wmctrl close x", "wmctrl: invalid id: x\n", 0},
                    {"wmctrl focus 3x", "wmctrl: invalid id: 3x\n", 0},
                    {"wmctrl close 99", "window 99 not found\n", 0},
                    {"wmctrl close 1", "window 1 not found\n", 0},
                    {"wmctrl focus -7", "window -7 not found\n", 0},
                    {"wmctrl close", "usage: wmctrl close <id>\n", 0},
                    {"wmctrl focus", "usage: wmctrl focus <id>\n", 0},
                    {"wmctrl list", "usage: wmctrl [open|close|focus] ...\n", 0},
                });
}

// The two new desktops take ids 3 and 4, and the switch to 4 moves the mark to Games. The switches
// to 99 and -1 print nothing, so the closing list is what shows they changed nothing. "two" does
// get a message, because it fails as a number before any call is made.
TEST_F(DisplayCommands, Desktops) {
    expectLines(
        f, {
               {"desktop", " * [0] Main\n   [1] Work\n   [2] Media\n", 0},
               {"desktop new", "Desktop 'Desktop' created\n", 0},
               {"desktop new Games extra", "Desktop 'Games' created\n", 0},
               {"desktop switch 4", "", 0},
               {"desktop switch 99", "", 0},
               {"desktop switch -1", "", 0},
               {"desktop switch two", "desktop: invalid id: two\n", 0},
               {"desktop switch", "usage: desktop switch <id>\n", 0},
               {"desktop remove 1", "usage: desktop [new|switch] ...\n", 0},
               {"desktop", "   [0] Main\n   [1] Work\n   [2] Media\n   [3] Desktop\n * [4] Games\n",
                0},
           });
}

// The shell splits the line into words and clip joins them with single blanks, so the run of
// blanks between hello and world shrinks to one. Quoted blanks are part of a word and survive.
// xrandr ignores its arguments.
TEST_F(DisplayCommands, ScreenAndClipboard) {
    expectLines(f,
                {
                    {"xrandr", "HDMI-1 connected 1920x1080 @ 60Hz (DPI: 96)\n", 0},
                    {"xrandr --output HDMI-2", "HDMI-1 connected 1920x1080 @ 60Hz (DPI: 96)\n", 0},
                    {"clip", "(clipboard empty)\n", 0},
                    {"clip hello   world", "Copied to clipboard\n", 0},
                    {"clip", "hello world\n", 0},
                    {"clip 'two  blanks' kept", "Copied to clipboard\n", 0},
                    {"clip", "two  blanks kept\n", 0},
                });
}

// The card is compared as text, not as a number, so 01 and -0 are refused although they equal 1
// and 0. Words after the first are ignored.
TEST_F(DisplayCommands, Screenoff) {
    expectLines(f, {
                       {"screenoff", "card0: white screen drawn, display blanked\n", 0},
                       {"screenoff 1", "card1: white screen drawn, display blanked\n", 0},
                       {"screenoff 0 extra", "card0: white screen drawn, display blanked\n", 0},
                       {"screenoff 2", "screenoff: use 0 or 1 for card (default 0)\n", 1},
                       {"screenoff yes", "screenoff: use 0 or 1 for card (default 0)\n", 1},
                       {"screenoff 01", "screenoff: use 0 or 1 for card (default 0)\n", 1},
                       {"screenoff -0", "screenoff: use 0 or 1 for card (default 0)\n", 1},
                   });
}

// A display that answers every operation alike: with `data` as its result, or with the
// refusal `err`.
class cannedDisplay final : public svc::Service {
  public:
    explicit cannedDisplay(std::string data, std::string err = "")
        : data_(std::move(data)), err_(std::move(err)) {}
    svc::Msg Handle(svc::Msg request) override {
        // A refusal takes precedence over the data.
        if (!err_.empty()) return svc::errorReply(err_);
        svc::Msg m;
        m.Ordinal = request.Ordinal;
        m.Data = base::json::RawJSON(data_);
        return m;
    }
    std::string Name() const override { return "display"; }

  private:
    // Both strings are set once at construction and never change, so Handle reads them without a
    // lock.
    const std::string data_;
    const std::string err_;
};

// Window 7 is both focused and minimized; the state column has room for one word, and minimized is
// tested first. Window 8 leaves out "focused", which reads as false.
TEST(DisplayCommandsReplies, FocusedAndMinimizedShowsMinimized) {
    ShellFixture f;
    f.host().Register(std::make_shared<cannedDisplay>(
        R"([{"id":7,"title":"Player","app":"media","w":640,"h":480,"focused":true,)"
        R"("minimized":true,"desktop":2},)"
        R"({"id":8,"title":"Mail","app":"mail","w":1024,"h":768,"minimized":true,"desktop":1}])"));
    expectLines(f, {{"wmctrl",
                     std::string(kHeading) +
                         "7    Player               media       640x480  2        minimized\n"
                         "8    Mail                 mail       1024x768  1        minimized\n",
                     0}});
}

TEST(DisplayCommandsReplies, ResultsThatDoNotDecodeShowZeroValues) {
    // Each result is valid JSON of the wrong shape: a text, an object whose id is no number, and a
    // list of numbers. A record that does not decode becomes its zero value, so lists come out
    // empty, the new window has id 0 and the screen has no name, which leaves the line's leading
    // blank. screenoff counts such a reply as success.
    for (const char* data : {R"("text")", R"({"id":"x"})", "[1,2]"}) {
        SCOPED_TRACE(data);
        ShellFixture f;
        f.host().Register(std::make_shared<cannedDisplay>(data));
        expectLines(f, {
                           {"wmctrl", std::string(kHeading), 0},
                           {"wmctrl open", "Window created: id=0\n", 0},
                           {"desktop", "", 0},
                           {"xrandr", " connected 0x0 @ 0Hz (DPI: 0)\n", 0},
                           {"screenoff 1", "card1: white screen drawn, display blanked\n", 0},
                       });
    }
    // A clipboard result that is no text reads as an empty clipboard.
    ShellFixture f;
    // Paste fails to decode a number as text, and clip treats any failed paste as having nothing
    // to show.
    f.host().Register(std::make_shared<cannedDisplay>("42"));
    expectLines(f, {{"clip", "(clipboard empty)\n", 0}});
}

TEST(DisplayCommandsReplies, FailuresPassThroughUnchanged) {
    // Without the service every call fails with the host's own text; only screenoff says so
    // with a status.
    ShellFixture f;
    const std::string missing = "service not found: display\n";
    // desktop new, desktop switch and clip with text do not look at the reply, so they print their
    // usual output, or nothing, even though no service took the call.
    expectLines(f, {
                       {"wmctrl", missing, 0},
                       {"wmctrl open", missing, 0},
                       {"wmctrl close 1", missing, 0},
                       {"wmctrl focus 1", missing, 0},
                       {"desktop", missing, 0},
                       {"desktop new Work", "Desktop 'Work' created\n", 0},
                       {"desktop switch 1", "", 0},
                       {"xrandr", missing, 0},
                       {"clip some text", "Copied to clipboard\n", 0},
                       {"clip", "(clipboard empty)\n", 0},
                       {"screenoff", missing, 1},
                       {"screenoff 1", missing, 1},
                   });
    // A refusal is printed as the service wrote it.
    const std::string refused = "invalid card index: 1 (use 0 or 1)";
    f.host().Register(std::make_shared<cannedDisplay>("", refused));
    // The same refusal gives status 1 from screenoff and 0 from the others. clip alone hides it,
    // since its failed paste falls back to the empty clipboard line.
    expectLines(f, {
                       {"screenoff 1", refused + "\n", 1},
                       {"wmctrl", refused + "\n", 0},
                       {"wmctrl open", refused + "\n", 0},
                       {"wmctrl focus 1", refused + "\n", 0},
                       {"desktop", refused + "\n", 0},
                       {"xrandr", refused + "\n", 0},
                       {"clip", "(clipboard empty)\n", 0},
                   });
}

}  // namespace
}  // namespace zelko::commands::display
