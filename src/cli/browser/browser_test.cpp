/*
 * Runs the browser on scripted input against an in-memory file system and compares the bytes it
 * writes, escape sequences included. The fixture's browse() feeds one string of command lines to a
 * fresh Browser, keeps the directory it ended in and returns the whole output; lastScreen() and
 * marked() then cut the final listing and its marked row out of that. The fake file system logs
 * its requests, so a test can also tell what was read and how often. Highlight and Printable have
 * tables of their own, and the closing tests check that control bytes in names, contents and error
 * texts come out in visible form.
 */
#include "cli/browser/browser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zelko::browser {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Erases the screen and moves the cursor home. It precedes a listing or preview and is written
// once more when Run returns, so lastScreen can use it as the separator between screens.
constexpr char kClear[] = "\33[2J\33[H";
constexpr char kKeys[] =
    "\n\33[90m[ j/k move \xc2\xb7 Enter open \xc2\xb7 u up \xc2\xb7 g/G top/bottom \xc2\xb7 q "
    "quit ]\33[0m\n";
// U+203A in bright blue and a space. Unmarked rows start with two plain spaces instead, so the
// names line up.
constexpr char kMark[] = "\33[94m\xe2\x80\xba\33[0m ";
constexpr char kBack[] = "\n\33[90m[ Enter: back ]\33[0m";

// A file system of fixed directories and files that records what it was asked.
class fakeFS final : public FS {
  public:
    std::map<std::string, std::vector<Entry>> dirs;
    std::map<std::string, std::string> files;
    std::vector<std::string> asked;

    base::Result<std::vector<Entry>> ReadDir(std::string_view path) override {
        // Logged before the lookup, so a request that fails is recorded too.
        asked.push_back("dir " + std::string(path));
        auto it = dirs.find(std::string(path));
        if (it == dirs.end()) return base::Error::New("no such dir");
        return it->second;
    }
    base::Result<std::string> ReadFile(std::string_view path) override {
        asked.push_back("file " + std::string(path));
        auto it = files.find(std::string(path));
        if (it == files.end()) return base::Error::New("boom");
        return it->second;
    }
};

class BrowserTest : public ::testing::Test {
  protected:
    BrowserTest() {
        // Deliberately out of order: the browser must sort this to a/, b/, c, d, e, which are the
        // numbers 1 to 5 in the commands below.
        fs.dirs["/"] = {
            {"e", false, 5}, {"b", true, 0}, {"d", false, 4}, {"a", true, 0}, {"c", false, 10}};
        // Present but empty, so it lists without an error, unlike a directory missing from the
        // map.
        fs.dirs["/a"] = {};
        fs.dirs["/b"] = {{"x", false, 1}};
        fs.dirs["/n"] = {{"q", false, 0}, {"0", false, 0}, {"-1", false, 0}};
        // The root's other files, d and e, have no contents here, so opening them gives "boom"
        // unless a test adds them.
        fs.files["/c"] = "x = 1 # one\nlet s = \"if\"\n";
    }
    std::string browse(std::string_view start, std::string input) {
        // The reader and writer are declared before the Browser, which only borrows them, so they
        // outlive it.
        auto lines = base::LineReader::FromString(std::move(input));
        base::StringWriter out;
        Browser b(fs, *lines, out);
        b.Run(start);
        // path() returns a reference into b, so the value is copied out before b goes away.
        dir = b.path();
        return out.Take();
    }
    // The last listing drawn before the screen was cleared on the way out.
    static std::string lastScreen(const std::string& out) {
        const size_t end = out.rfind(kClear);
        // The clear at `end` is the one written on exit. Starting at end - 1 skips it and finds
        // the clear that opened the final listing, so the output must hold at least two.
        const size_t start = out.rfind(kClear, end - 1);
        return out.substr(start, end - start);
    }
    // The name on the marked line of the last listing, "" when none is marked.
    static std::string marked(const std::string& out) {
        const std::string screen = lastScreen(out);
        const size_t at = screen.find(kMark);
        if (at == std::string::npos) return "";
        // The view's size leaves out the array's closing NUL, which sizeof would count. The result
        // keeps colours and file size, as in "c  \33[90m10\33[0m".
        const size_t from = at + std::string_view(kMark).size();
        return screen.substr(from, screen.find('\n', from) - from);
    }
    fakeFS fs;
    std::string dir;
};

TEST_F(BrowserTest, DrawsDirectoriesFirstThenFilesByName) {
    EXPECT_EQ(browse("", "q\n"), std::string(kClear) +
                                     "\33[1mcode browser\33[0m  \33[94m/\33[0m\n\n" + kMark +
                                     "\33[94ma/\33[0m\n"
                                     "  \33[94mb/\33[0m\n"
                                     "  c  \33[90m10\33[0m\n"
                                     "  d  \33[90m4\33[0m\n"
                                     "  e  \33[90m5\33[0m\n" +
                                     kKeys + kClear);
    // An empty start path is read as "/", and drawing the listing takes a single read.
    EXPECT_THAT(fs.asked, ElementsAre("dir /"));
}

TEST_F(BrowserTest, CommandsMoveAndOpen) {
    const std::string dirA = "\33[94ma/\33[0m";
    const std::string dirB = "\33[94mb/\33[0m";
    struct testCase {
        std::string input;
        std::string dir;
        std::string marked;
    };
    // Most inputs stop without "q", so the end of input ends the run. Moves stop at both ends of
    // the list, and names are case-sensitive: "b" opens the directory, "B" does nothing. Numbers
    // count from 1, so 0, 6 and a value too big for 64 bits leave the marker alone. Going up from
    // /b marks a/, the first entry, not b/. "4" and a blank line open and leave the preview of d,
    // which stays marked.
    const std::vector<testCase> cases = {
        {"", "/", dirA},
        {"G\n", "/", "e  \33[90m5\33[0m"},
        {"G\nj\n", "/", "e  \33[90m5\33[0m"},
        {"k\n", "/", dirA},
        {"j\nj\n", "/", "c  \33[90m10\33[0m"},
        {"down\ndown\nup\n", "/", dirB},
        {"G\ng\n", "/", dirA},
        {"  j \t\n", "/", dirB},
        {"2\n", "/b", "x  \33[90m1\33[0m"},
        {"b\n", "/b", "x  \33[90m1\33[0m"},
        {"j\n\n", "/b", "x  \33[90m1\33[0m"},
        {"B\n", "/", dirA},
        {"0\n-1\n6\n99999999999999999999\nnonsense\n", "/", dirA},
        {"u\n", "/", dirA},
        {"..\n", "/", dirA},
        {"b\nu\n", "/", dirA},
        {"a\n", "/a", ""},
        {"a\nG\n", "/a", ""},
        {"a\nG\nj\nk\n\n", "/a", ""},
        {"a\nG\nu\n", "/", dirA},
        {"4\n\n", "/", "d  \33[90m4\33[0m"},
    };
    for (const testCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        const std::string out = browse("/", c.input);
        EXPECT_EQ(dir, c.dir);
        EXPECT_EQ(marked(out), c.marked);
    }
}

// A line is tried as a command, then as a position, then as a name. "q" therefore quits although a
// file has that name, and that file is reached by its number 3 or by the marker. "0" and "-1" are
// no valid positions, so they fall through to the names.
TEST_F(BrowserTest, CommandWordsComeBeforeNumbersAndNames) {
    struct testCase {
        std::string input;
        std::vector<std::string> asked;
    };
    // /n holds "-1", "0" and "q", in that order.
    const std::vector<testCase> cases = {
        {"0\n\n", {"dir /n", "file /n/0"}}, {"-1\n\n", {"dir /n", "file /n/-1"}},
        {"3\n\n", {"dir /n", "file /n/q"}}, {"q\n3\n", {"dir /n"}},
        {"G\n\n", {"dir /n", "file /n/q"}},
    };
    for (const testCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        // The cases share one file system, so the log of the previous case has to go first.
        fs.asked.clear();
        browse("/n", c.input);
        EXPECT_THAT(fs.asked, ElementsAreArray(c.asked));
    }
}

TEST_F(BrowserTest, PreviewNumbersAndColoursEveryLine) {
    const std::string out = browse("/", "c\nanything\nq\n");
    // A listing also uses this blue, but never before the rule character U+2500, so the pair finds
    // the preview's title.
    const size_t at = out.find("\33[94m\xe2\x94\x80");
    ASSERT_NE(at, std::string::npos);
    // Starts one clear sequence before the title and ends after the footer. The two newlines in /c
    // make three lines, because the empty text after the last one is numbered as well.
    EXPECT_EQ(out.substr(at - std::string_view(kClear).size(),
                         out.find(kBack) + std::string_view(kBack).size() - at +
                             std::string_view(kClear).size()),
              std::string(kClear) +
                  "\33[94m\xe2\x94\x80\xe2\x94\x80 /c \xe2\x94\x80\xe2\x94\x80\33[0m\n\n"
                  "\33[90m1\33[0m  x = \33[92m1\33[0m \33[90m# one\33[0m\n"
                  "\33[90m2\33[0m  \33[94mlet\33[0m s = \33[93m\"if\"\33[0m\n"
                  "\33[90m3\33[0m  \n" +
                  kBack);
    // "anything" only leaves the preview; the listing comes back with the file marked.
    EXPECT_EQ(marked(out), "c  \33[90m10\33[0m");
    // Leaving the preview redraws the entries already held; the directory is not read again.
    EXPECT_THAT(fs.asked, ElementsAre("dir /", "file /c"));
}

TEST_F(BrowserTest, UnreadableFileIsAOneLinePreview) {
    const std::string out = browse("/", "d\n");
    EXPECT_THAT(out, HasSubstr(std::string("\33[90m1\33[0m  (cannot read: boom)\n") + kBack));
    // The input ended inside the preview: one more listing, then the screen is cleared.
    EXPECT_THAT(out, EndsWith(std::string(kKeys) + kClear));
}

TEST_F(BrowserTest, LineNumberWidthFollowsTheLineCount) {
    struct testCase {
        int lines;
        bool trailingNewline;
        std::string first;
        std::string last;
    };
    // Numbers are right-aligned to the width of the highest one. Nine lines need one column, but a
    // trailing newline adds an empty tenth line, so 1 is padded to " 1". An empty file still shows
    // one numbered line.
    const std::vector<testCase> cases = {
        {9, false, "\33[90m1\33[0m  l\n", "\33[90m9\33[0m  l\n"},
        {9, true, "\33[90m 1\33[0m  l\n", "\33[90m10\33[0m  \n"},
        {120, false, "\33[90m  1\33[0m  l\n", "\33[90m120\33[0m  l\n"},
        {0, false, "\33[90m1\33[0m  \n", "\33[90m1\33[0m  \n"},
    };
    for (const testCase& c : cases) {
        SCOPED_TRACE(c.lines);
        std::string text;
        // The last line gets no newline here, so the text has exactly c.lines lines until the flag
        // below adds another.
        for (int i = 0; i < c.lines; ++i) text += i + 1 < c.lines ? "l\n" : "l";
        if (c.trailingNewline) text += "\n";
        fs.files["/e"] = text;
        const std::string out = browse("/", "e\n");
        // The title ends in a colour reset and two newlines, 4 + 2 = 6 bytes, so the body starts
        // at the first line number.
        const std::string body = out.substr(out.find("\33[0m\n\n", out.find("\xe2\x94\x80")) + 6);
        EXPECT_EQ(body.substr(0, c.first.size()), c.first);
        const std::string tail = c.last + kBack;
        // Takes the bytes that end with the footer, which proves that c.last is the final line and
        // not merely present somewhere.
        EXPECT_EQ(body.substr(body.find(kBack) + std::string_view(kBack).size() - tail.size(),
                              tail.size()),
                  tail);
    }
}

TEST_F(BrowserTest, AFailedListingShowsItsErrorAndStaysUsable) {
    // The trailing slash is dropped from the path. On the failed listing "G" and a blank line have
    // nothing to mark or open, so the log holds no read between /nope and the root that "u" leads
    // to.
    const std::string out = browse("/nope/", "G\n\nu\nq\nnever read\n");
    EXPECT_THAT(out, testing::StartsWith(std::string(kClear) +
                                         "\33[1mcode browser\33[0m  \33[94m/nope\33[0m\n\n"
                                         "\33[31mno such dir\33[0m\n"
                                         "\33[90m(empty)\33[0m\n" +
                                         kKeys + kClear));
    EXPECT_EQ(dir, "/");
    EXPECT_THAT(fs.asked, ElementsAre("dir /nope", "dir /"));
    EXPECT_EQ(marked(out), "\33[94ma/\33[0m");
}

TEST(HighlightTest, ColoursRunsAndKeepsTheText) {
    // Keywords match whole words in exact case, and digits or underscores belong to a word, so
    // "iffy", "if_" and the 1 in "x1" stay plain. A backslash keeps the next quote inside its
    // string, and an unclosed string runs to the end of the line, even after a final backslash.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain words", "plain words"},
        {"if x", "\33[94mif\33[0m x"},
        {"iffy If _if if_", "iffy If _if if_"},
        {"fn f() { return nil }", "\33[94mfn\33[0m f() { \33[94mreturn\33[0m \33[94mnil\33[0m }"},
        {"x1 = 0x1F + 2.5", "x1 = \33[92m0x1F\33[0m + \33[92m2.5\33[0m"},
        {"'a\\'b' \"c\\\"\" d", "\33[93m'a\\'b'\33[0m \33[93m\"c\\\"\"\33[0m d"},
        {"\"open to the end", "\33[93m\"open to the end\33[0m"},
        {"\"ends in \\", "\33[93m\"ends in \\\33[0m"},
        {"a // if 'b'", "a \33[90m// if 'b'\33[0m"},
        {"\"# no\" # yes", "\33[93m\"# no\"\33[0m \33[90m# yes\33[0m"},
        {"a / b", "a / b"},
        {"caf\xc3\xa9 while", "caf\xc3\xa9 \33[94mwhile\33[0m"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(Highlight(in), want) << in;
}

TEST(PrintableTest, ShowsControlsVisibly) {
    // A caret form is the control's code plus 0x40, so ESC, 0x1B, becomes "[", 0x5B. The explicit
    // length 7 keeps the leading NUL from ending the string. U+00A0 lies just past the C1 range
    // and is kept, while each stray byte gets its own U+FFFD.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain \xc3\xa9 \xe2\x94\x80", "plain \xc3\xa9 \xe2\x94\x80"},
        {"a\tb", "a\tb"},
        {"\x1b[2J", "^[[2J"},
        {std::string("\0\x01\x07\x08\r\n\x1f", 7), "^@^A^G^H^M^J^_"},
        {"\x7f", "^?"},
        {"\xc2\x9b"
         "31m \xc2\x80 \xc2\x9f",
         "\xef\xbf\xbd"
         "31m \xef\xbf\xbd \xef\xbf\xbd"},
        {"\xc2\xa0", "\xc2\xa0"},
        {"\x9b\xff\xc2", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(Printable(in), want) << in;
}

// Strips the sequences the browser writes itself; what remains must hold no control at all.
std::string withoutOwnEscapes(std::string s) {
    for (const std::string_view seq : {"\33[2J", "\33[H", "\33[0m", "\33[1m", "\33[31m", "\33[90m",
                                       "\33[92m", "\33[93m", "\33[94m"})
        for (size_t at; (at = s.find(seq)) != std::string::npos;) s.erase(at, seq.size());
    return s;
}

TEST_F(BrowserTest, HostileNamesAndContentsCannotReachTheTerminalRaw) {
    // The literal is split after \x9b because the "2" would otherwise be read as another hex
    // digit.
    const std::string evil =
        "\x1b]0;pwned\x07\xc2\x9b"
        "2J\x7f\r";
    fs.dirs["/" + evil] = {{evil, false, 1}};
    fs.dirs["/"] = {{evil, true, 0}};
    fs.files["/" + evil + "/" + evil] = "ok " + evil + "\n\x1b[31mred";
    // The blank lines enter the directory and preview the file, "x" leaves the preview, "u" goes
    // up, and the escape sequence typed as a command matches nothing.
    const std::string out = browse("/", "\n\nx\nu\n\x1b[H\nq\n");

    const std::string shown =
        "^[]0;pwned^G\xef\xbf\xbd"
        "2J^?^M";
    EXPECT_THAT(out, HasSubstr("\33[94m/" + shown + "\33[0m\n\n" + kMark + shown + "  "));
    EXPECT_THAT(out, HasSubstr("\33[94m\xe2\x94\x80\xe2\x94\x80 /" + shown + "/" + shown));
    // The number colour sits inside text already in caret form, so Printable has to run before
    // Highlight; the other way round, the browser's own colours would be turned into carets.
    EXPECT_THAT(out, HasSubstr("\n\33[90m2\33[0m  ^[[\33[92m31mred\33[0m\n"));
    for (const char c : withoutOwnEscapes(out)) {
        // A plain char may be signed, and bytes from 0x80 up would then compare as negative and
        // fail the range test.
        const auto b = static_cast<unsigned char>(c);
        EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7f)) << "raw byte " << int(b);
    }
    // Both bytes of an encoded C1 control are above 0x20 and pass the loop, so the pair is
    // searched for separately.
    EXPECT_EQ(withoutOwnEscapes(out).find("\xc2\x9b"), std::string::npos);
}

TEST(BrowserErrorTest, HostileErrorTextIsShownVisibly) {
    struct deniedFS final : FS {
        base::Result<std::vector<Entry>> ReadDir(std::string_view) override {
            return base::Error::New("denied \x1b[5m");
        }
        // Defined only because the interface demands it: "q" ends the run before a file is opened.
        base::Result<std::string> ReadFile(std::string_view) override { return std::string(); }
    } denied;
    auto lines = base::LineReader::FromString("q\n");
    base::StringWriter out;
    Browser(denied, *lines, out).Run("/\x1b[5m");
    EXPECT_THAT(out.Take(), HasSubstr("\33[94m/^[[5m\33[0m\n\n\33[31mdenied ^[[5m\33[0m\n"));
}

}  // namespace
}  // namespace zelko::browser
