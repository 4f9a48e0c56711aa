/*
 * Checks the box helpers on their own, then a desktop over a small running system. The desktop is
 * driven in two ways: dashboard calls render directly and splits the output into rows, while run
 * feeds a script through SetScanner and returns what Run printed. Both empty out_ first, so a test
 * can use them several times and see just the latest output. Counting prompts in that output shows
 * which script lines reached the dashboard and which went to a view or a nested front end.
 */
#include "cli/screen/desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "cli/console/console.h"
#include "cli/screen/box.h"
#include "cli/shell/shell_testing.h"
#include "core/kernel/syscall.h"
#include "core/svc/fshost/fshost.h"

namespace zelko::screen {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Has to equal what clear writes: dashboard strips it by length, and the escape test removes it
// before searching for stray escapes.
constexpr std::string_view kClear = "\033[2J\033[H";

TEST(BoxTest, PadAndCutCountCodePoints) {
    struct cut {
        std::string text;
        int width;
        std::string trunc, pad;
    };
    // The literal with the bad byte is split because a "b" directly after \xff would be read as
    // another hex digit.
    const std::vector<cut> cases = {
        {"hello", 3, "hel", "hel"},
        {"hi", 4, "hi", "hi  "},
        {"", 2, "", "  "},
        {"héllo wörld", 4, "héll", "héll"},
        {"日本語テキスト", 4, "日本語テ", "日本語テ"},
        {"日本", 4, "日本", "日本  "},
        {"a\xff"
         "b",
         2, "a\xff", "a\xff"},  // a bad byte is one character
        {"abc", 0, "", ""},
    };
    for (const cut& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(runeTrunc(c.text, c.width), c.trunc);
        EXPECT_EQ(runePad(c.text, c.width), c.pad);
    }
}

TEST(BoxTest, FramesAreExactlyTheirWidth) {
    EXPECT_EQ(box("Title", {"ab", "日本語テキスト長い"}, 12), (std::vector<std::string>{
                                                                  "┌─ Title ──┐",
                                                                  "│ ab       │",
                                                                  "│ 日本語テキスト長 │",
                                                                  "└──────────┘",
                                                              }));
    // A title longer than the frame is cut and leaves no fill.
    EXPECT_EQ(box("A very long title", {}, 10),
              (std::vector<std::string>{"┌─ A very┐", "└────────┘"}));

    base::StringWriter out;
    printLines(out, {"one", "two"});
    clear(out);
    EXPECT_EQ(out.String(), "one\ntwo\n\033[2J\033[H");
}

// A whole small system: kernel, service host with the file host and the session manager,
// the shell and the debug console, and a desktop over them writing to `out`.
class DesktopTest : public ::testing::Test {
  protected:
    // The console comes first because the desktop takes a reference to it. Both start without a
    // reader; run supplies one, since Run would otherwise turn to standard input.
    DesktopTest() {
        con_ = console::Console::New(k(), f_.root(), f_.host(), nullptr, out_);
        desk_ = Desktop::New(k(), f_.root(), f_.host(), f_.sessions(), f_.shell(), *con_, nullptr,
                             out_);
    }

    // The default content is 5 bytes long, the size the listings are expected to show. A failed
    // ASSERT returns from this helper, not from the calling test.
    void file(std::string_view path, std::string_view data = "12345") {
        ASSERT_TRUE(f_.fs().root().WriteFile(path, data, false).ok());
    }

    // The rows of one dashboard, without the clearing sequence.
    std::vector<std::string> dashboard() {
        (void)out_.Take();
        desk_->render();
        std::string text = out_.Take();
        EXPECT_EQ(text.substr(0, kClear.size()), kClear);
        text.erase(0, kClear.size());
        std::vector<std::string> rows;
        size_t at = 0;
        // Stops after the last newline, with at just behind it. Text after that point would not
        // become a row, which is why at is compared with the full size below.
        for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
            rows.push_back(text.substr(at, nl - at));
        }
        EXPECT_EQ(at, text.size()) << "the last row has no newline";
        return rows;
    }

    // Everything Run printed for `script` typed at the console.
    std::string run(std::string script) {
        (void)out_.Take();
        // Replaces the reader, so lines left over from an earlier script are gone. Files, login
        // state and shell history carry over between runs of one test.
        desk_->SetScanner(base::LineReader::FromString(std::move(script)));
        desk_->Run();
        return out_.Take();
    }

    // Counts matches that do not overlap. what must not be empty, or the search would find the
    // same position forever.
    static size_t count(std::string_view text, std::string_view what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string_view::npos;
             at = text.find(what, at + what.size()))
            ++n;
        return n;
    }

    kernel::Kernel& k() { return f_.kernel(); }
    // Declared before the console and the desktop, as is out_, so that the borrowers are destroyed
    // first.
    shell::ShellFixture f_;
    base::StringWriter out_;
    std::unique_ptr<console::Console> con_;
    std::unique_ptr<Desktop> desk_;
};

TEST_F(DesktopTest, EveryDashboardRowIs74Characters) {
    file("/a-name-well-over-twenty-two.txt");
    file("/evil\x1b[2Jname");
    const std::vector<std::string> rows = dashboard();
    ASSERT_GT(rows.size(), 12u);
    for (const std::string& row : rows) EXPECT_EQ(base::utf8::RuneCount(row), 74u) << row;

    // The launcher line is cut to the inner width: it ends inside "Refresh", without q.
    const size_t n = rows.size();
    EXPECT_EQ(rows[n - 3],
              "┌─ Launcher ─────────────────────────────────────────────────────────────┐");
    EXPECT_EQ(rows[n - 2],
              "│ [a]Apps  [s]Shell  [c]Console  [f]Files  [d]Dmesg  [p]Procs  [r]Refres │");
    EXPECT_EQ(rows[n - 1],
              "└────────────────────────────────────────────────────────────────────────┘");
    // The launcher box takes the last three rows and the kernel box the three before it, so n - 5
    // is the kernel box's text row.
    EXPECT_THAT(rows[n - 5], HasSubstr("│ procs: "));
    EXPECT_THAT(rows[n - 5], HasSubstr("  kernel: ZelkoKernel 1.2.0"));
}

TEST_F(DesktopTest, NobodyLoggedInIsGuest) {
    const std::vector<std::string> rows = dashboard();
    EXPECT_EQ(rows[0],
              "┌─ Zelko Desktop ────────────────────────────────────────────────────────┐");
    EXPECT_EQ(runeTrunc(rows[1], 16), "│ guest@zelko   ");
    EXPECT_THAT(rows[1], HasSubstr("Zelko 1.2.0   "));
    EXPECT_THAT(rows[1], HasSubstr("   up "));
    // Rows 0 to 2 are the title box and row 3 opens the System box, whose four lines follow in
    // rows 4 to 7. A cut at 38 takes the 36 of the left column and the two blanks after it.
    EXPECT_EQ(runeTrunc(rows[3], 38), "┌─ System ─────────────────────────┐  ");
    EXPECT_EQ(runeTrunc(rows[7], 38), "│ user    : guest                  │  ");
    EXPECT_EQ(desk_->user(), "guest");
    EXPECT_EQ(desk_->systemLines(),
              (std::vector<std::string>{"kernel  : Zelko 1.2.0", "uptime  : " + desk_->uptime(),
                                        "services: 3", "user    : guest"}));
}

TEST_F(DesktopTest, ServiceNamesFillLinesWithinTheLimit) {
    // svchost, fshost and sessionmgr, sorted: 25 characters fit one line of 32.
    EXPECT_EQ(desk_->serviceLines(32), (std::vector<std::string>{"fshost sessionmgr svchost"}));
    // Exactly at the limit: 6 + 1 + 10 = 17 still shares a line, so the comparison has to include
    // equality.
    EXPECT_EQ(desk_->serviceLines(17), (std::vector<std::string>{"fshost sessionmgr", "svchost"}));
    // A name longer than the limit stands alone.
    EXPECT_EQ(desk_->serviceLines(5),
              (std::vector<std::string>{"fshost", "sessionmgr", "svchost"}));
}

TEST_F(DesktopTest, ALongRootExtendsTheRightColumn) {
    for (const auto& e : desk_->readDir()) ASSERT_TRUE(f_.fs().root().Remove("/" + e.Name).ok());
    // Numbering from 10 to 21 keeps two digits throughout, so the order by name is also the order
    // by number.
    for (int i = 0; i < 12; ++i) file("/f" + std::to_string(10 + i));
    const std::vector<std::string> rows = dashboard();
    // Title box (3 rows), then 14 rows of the right column against 9 of the left.
    ASSERT_EQ(rows.size(), 3u + 14u + 3u + 3u);
    // Both columns start at row 3. On the left, System takes 6 rows and Services 3, ending at row
    // 11; on the right, 12 files and two borders end at row 16.
    const std::string bottom = "└──────────────────────────────────┘";
    EXPECT_THAT(rows[3], testing::EndsWith("  ┌─ Filesystem  / ──────────────────┐"));
    EXPECT_THAT(rows[4], testing::EndsWith("  │ f10                         5    │"));
    EXPECT_THAT(rows[15], testing::EndsWith("  │ f21                         5    │"));
    EXPECT_THAT(rows[16], testing::EndsWith("  " + bottom));
    EXPECT_THAT(rows[11], testing::StartsWith(bottom + "  "));  // the Services box ends
    // Below it, the left column is blank.
    for (size_t i = 12; i <= 16; ++i)
        EXPECT_THAT(rows[i], testing::StartsWith(std::string(38, ' ')));
}

TEST_F(DesktopTest, LongNamesAreCutOnTheDashboardOnly) {
    file("/a-name-well-over-twenty-two.txt");
    EXPECT_THAT(desk_->fsLines(), testing::Contains("a-name-well-over-twent      5"));
    // "2" opens the file view, the blank line answers its pause and "q" leaves from the second
    // dashboard.
    const std::string out = run("2\n\nq\n");
    EXPECT_THAT(out, HasSubstr(std::string(kClear) + "── Filesystem: / ──\n"));
    EXPECT_THAT(out, HasSubstr("  -         5  a-name-well-over-twenty-two.txt\n"));
    EXPECT_THAT(out, HasSubstr("  d         0  home/\n"));
    EXPECT_THAT(out, HasSubstr("\n  [Enter] back to desktop "));
    EXPECT_EQ(count(out, "desktop> "), 2u);
}

TEST_F(DesktopTest, EmptyRootShowsEmpty) {
    for (const auto& e : desk_->readDir()) ASSERT_TRUE(f_.fs().root().Remove("/" + e.Name).ok());
    EXPECT_EQ(desk_->fsLines(), (std::vector<std::string>{"(empty)"}));
    const std::string out = run("f\n");  // the end of input in the pause, then at the prompt
    EXPECT_THAT(out, HasSubstr("── Filesystem: / ──\n\n  [Enter] back to desktop "));
    EXPECT_EQ(count(out, "desktop> "), 2u);
}

TEST_F(DesktopTest, CommandTable) {
    // Sets the login flag directly, so the script needs no login lines.
    shell::ShellPeer(f_.shell()).loggedIn() = true;
    const std::string script =
        " SHELL \necho one\nexit\nShell\necho two\nexit\n  shell\t\necho three\nexit\n"
        "b\n7\nr\nrefresh\n\nq\nleft over\n";
    // Held here instead of going through run, so that the line after "q" can still be read from
    // it.
    auto lines = base::LineReader::FromString(script);
    desk_->SetScanner(lines);
    desk_->Run();
    const std::string out = out_.Take();
    // Three visits of the shell, each back at the dashboard, and five redraws.
    EXPECT_EQ(
        shell::ShellPeer(f_.shell()).history(),
        (std::vector<std::string>{"echo one", "exit", "echo two", "exit", "echo three", "exit"}));
    // One prompt at the start, one after each of the 3 shell visits and one after each of the 5
    // redraws ("b", "7", "r", "refresh" and the blank line): 1 + 3 + 5 = 9.
    EXPECT_EQ(count(out, "\n  desktop> "), 9u);
    EXPECT_EQ(lines->ReadLine(), "left over");  // q leaves at once
    EXPECT_EQ(count(run("quit\n"), "desktop> "), 1u);
    EXPECT_EQ(count(run("EXIT\n"), "desktop> "), 1u);
    EXPECT_EQ(count(run("b\n"), "desktop> "), 2u);  // the end of input leaves too
}

TEST_F(DesktopTest, FrontEndSwitchesComeBackToTheDashboard) {
    shell::ShellPeer(f_.shell()).loggedIn() = true;
    // "console" is typed inside the shell and asks for a switch. The desktop drops it, so "q" is
    // read by the dashboard and no console prompt appears.
    std::string out = run("s\nconsole\nq\n");
    EXPECT_THAT(out, Not(HasSubstr("console> ")));
    EXPECT_EQ(count(out, "desktop> "), 2u);
    EXPECT_EQ(f_.shell().SwitchTo(), "");

    // "shell" ends the first console visit but leads to the dashboard, where "3" opens the console
    // again. That makes 2 console prompts and 3 desktop prompts, the last one reading "q".
    out = run("c\nshell\n3\nexit\nq\n");
    EXPECT_EQ(count(out, "console> "), 2u);
    EXPECT_EQ(count(out, "desktop> "), 3u);
    EXPECT_EQ(con_->SwitchTo(), "");
}

TEST_F(DesktopTest, AppsView) {
    std::string out = run("5\n0\n99\nnope\nQ\nq\n");
    EXPECT_THAT(
        out, HasSubstr(std::string(kClear) + "  ── Apps ──  number to launch · Enter to go back\n\n"
                                             "   1) 2048      Sliding-tile puzzle\n"));
    EXPECT_THAT(out, HasSubstr("   7) tarvend   Tarvesh interpreter / REPL\n\n  app> "));
    // "0", "99" and "nope" each bring the list back, and "Q" leaves it: 4 prompts. The last "q" is
    // then read by the dashboard.
    EXPECT_EQ(count(out, "  app> "), 4u);
    EXPECT_EQ(count(out, "desktop> "), 2u);

    // A number or a name starts the application; the list comes back when it ends.
    out = run("a\n1\nWordle\n\n");
    EXPECT_EQ(count(out, "  app> "), 3u);
    EXPECT_EQ(count(out, "desktop> "), 2u);
    out = run("apps\n");  // the end of input leaves the list
    EXPECT_EQ(count(out, "desktop> "), 2u);
}

TEST_F(DesktopTest, ProcessesAndKernelLog) {
    std::string out = run("6\n\n");
    EXPECT_THAT(out, HasSubstr("── ZelkoKernel processes ──\n"
                               "  KOID    NAME                    STATE       THRD    MEM(KB)\n"));
    // Asks the kernel for the number instead of fixing it, so the test does not depend on how many
    // processes the fixture starts.
    const size_t procs = k().Syscall(f_.root(), kernel::kSysProcessList, {}).Procs.size();
    EXPECT_THAT(out, HasSubstr("\n  total: " + std::to_string(procs) +
                               " processes\n\n  [Enter] back to desktop "));
    out = run("d\n\n");
    EXPECT_THAT(out, HasSubstr(std::string(kClear) + "── Kernel log (last 40) ──\n"));
    EXPECT_THAT(out, HasSubstr("\n  [Enter] back to desktop "));
}

TEST_F(DesktopTest, NamesCannotWriteEscapes) {
    file("/evil\x1b[2Jname");
    kernel::SyscallArgs made;
    made.Str = "bad\x1b]0;title\x07";
    ASSERT_TRUE(k().Syscall(f_.root(), kernel::kSysProcessCreate, made).Status.IsOK());
    // "^[" takes two code points where the escape byte took one. The rows stay at 74 because names
    // are made visible before they are cut and padded.
    for (const std::string& row : dashboard()) EXPECT_EQ(base::utf8::RuneCount(row), 74u) << row;

    std::string out = run("r\nf\n\np\n\nd\n\nq\n");
    // The desktop's own clearing contains escape bytes, so it is removed first and what remains
    // must come from a name. The file name holds just the first half of that sequence, so a leaked
    // copy would not be erased here and would fail the check below.
    for (size_t at; (at = out.find(kClear)) != std::string::npos;) out.erase(at, kClear.size());
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    EXPECT_THAT(out, HasSubstr("evil^[[2Jname"));
    EXPECT_THAT(out, HasSubstr("bad^[]0;title^G"));
}

}  // namespace
}  // namespace zelko::screen
