#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing.h"
#include "cli/shell/shell_testing.h"

namespace zelko::commands::text {
namespace {

using shell::lineCase;
using shell::ShellFixture;

using ::testing::HasSubstr;

// One command line, what it prints and the status it leaves.
// A shell over a root tree holding:
//   /t/lines  "apple\nBanana\n\ncherry pie\nbanana\n"
//   /t/nums   "10\n9\nx\n"
//   /t/runs   "a\na\nb\na\n"
//   /t/abc    "a\nb\nc" (no final newline)
//   /t/csv    "x,y,z\n"
//   /t/names  "/t/abc /t/csv\n" (two file names, for xargs)
class FiltersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& root = f.fs().root();
        ASSERT_THAT(root.Mkdir("/t"), base::testing::IsOk());
        const std::vector<std::pair<std::string, std::string>> files = {
            {"/t/lines", "apple\nBanana\n\ncherry pie\nbanana\n"},
            {"/t/nums", "10\n9\nx\n"},
            {"/t/runs", "a\na\nb\na\n"},
            {"/t/abc", "a\nb\nc"},
            {"/t/csv", "x,y,z\n"},
            {"/t/names", "/t/abc /t/csv\n"},
        };
        for (const auto& [path, content] : files)
            ASSERT_THAT(root.WriteFile(path, content, false), base::testing::IsOk());
    }

    std::string run(const std::string& line) { return f.run(line); }
    // One command through the dispatch, for arguments a command line cannot spell (empty
    // ones).
    std::string runCmd(const std::string& name, const std::vector<std::string>& args) {
        return f.shell().captureOutput([&] { f.shell().executeCmd(name, args); });
    }
    int64_t status() { return f.shell().LastExit(); }
    void expectCases(const std::vector<lineCase>& cases) { expectLines(f, cases); }

    ShellFixture f;
};

TEST_F(FiltersTest, WithoutInputEachFilterPrintsItsUsage) {
    expectCases({
        {"grep", "usage: grep [-ivnc] <pattern> [file]\n", 1},
        {"grep -i", "usage: grep [-ivnc] <pattern> [file]\n", 1},
        {"grep x", "usage: grep [-ivnc] <pattern> [file]\n", 1},
        {"wc", "usage: wc [-lwc] [file]\n", 1},
        {"head -n 3", "usage: head [-n N] [file]\n", 1},
        {"tail", "usage: tail [-n N] [file]\n", 1},
        {"sort -r", "usage: sort [-rnu] [file]\n", 1},
        {"uniq", "usage: uniq [-cd] [file]\n", 1},
        {"cut -f 1", "usage: cut -d <delim> -f <fields> [file]\n", 1},
        {"cut -d , /t/csv", "usage: cut -d <delim> -f <fields> [file]\n", 1},
        {"tr a", "usage: tr <set1> <set2>\n", 1},
        {"tr a b", "tr: requires pipe input\n", 1},
        {"true | tr a b", "tr: requires pipe input\n", 1},
        {"tee", "usage: tee <file>\n", 1},
        {"xargs echo", "usage: <cmd> | xargs <cmd>\n", 1},
        {"echo a | xargs", "usage: <cmd> | xargs <cmd>\n", 1},
        {"rev", "usage: rev [file]\n", 1},
    });
}

TEST_F(FiltersTest, UnreadableFileIsItsErrorLine) {
    // grep prints only the file host's line; the others add their usage line.
    expectCases({
        {"grep x /t/nope", "not found: /t/nope\n", 1},
        {"wc /t/nope", "not found: /t/nope\nusage: wc [-lwc] [file]\n", 1},
        {"sort /t/nope", "not found: /t/nope\nusage: sort [-rnu] [file]\n", 1},
        {"rev /t", "is a directory: /t\nusage: rev [file]\n", 1},
    });
}

TEST_F(FiltersTest, Grep) {
    expectCases({
        {"grep an /t/lines", "Banana\nbanana\n", 0},
        {"grep -i BAN /t/lines", "Banana\nbanana\n", 0},
        {"grep -n an /t/lines", "2:Banana\n5:banana\n", 0},
        {"grep -v an /t/lines", "apple\n\ncherry pie\n", 0},
        {"grep -vn -i a /t/lines", "3:\n4:cherry pie\n", 0},
        {"grep -c an /t/lines", "2\n", 0},
        {"grep -cn an /t/lines", "2\n", 0},
        {"grep -c zz /t/lines", "0\n", 1},
        {"grep zz /t/lines", "", 1},
        // Only the first file is read; once the pattern is known, "-v" is a file name.
        {"grep an /t/lines /t/nums", "Banana\nbanana\n", 0},
        {"grep an /t/lines -v", "Banana\nbanana\n", 0},
        // The pattern is plain text: no character of it is special.
        {"grep '^b|pie$' /t/lines", "", 1},
        {"grep -c '.' /t/lines", "0\n", 1},
        {"grep 'y p' /t/lines", "cherry pie\n", 0},
        {"echo hello | grep -c x", "0\n", 1},
        {"echo hello | grep -vc x", "1\n", 0},
        // A later pipeline stage searches the pipe, never the file.
        {"echo kiwi | grep i /t/lines", "kiwi\n", 0},
    });
}

TEST_F(FiltersTest, GrepPatternsArePlainText) {
    ASSERT_THAT(f.fs().root().WriteFile("/t/mix", "a(b\n\n[x]\na{2}\n.*\nA(B\n", false),
                base::testing::IsOk());
    expectCases({
        {"grep -n '(' /t/mix", "1:a(b\n6:A(B\n", 0},
        {"grep -n '[x]' /t/mix", "3:[x]\n", 0},
        {"grep -c 'a{2}' /t/mix", "1\n", 0},
        {"grep -n '.*' /t/mix", "5:.*\n", 0},
        {"grep -in 'a(b' /t/mix", "1:a(b\n6:A(B\n", 0},
        {"grep -vc '(' /t/mix", "4\n", 0},
    });
}

TEST_F(FiltersTest, Wc) {
    ASSERT_THAT(f.fs().root().WriteFile("/t/u", "h\xc3\xa9 \xc2\xa0x\xff\n", false),
                base::testing::IsOk());
    expectCases({
        {"wc /t/lines", "5\t5\t32\n", 0},
        {"wc -l /t/abc", "2\n", 0},
        {"wc -lc /t/abc", "2\t5\n", 0},
        // Only the last option argument counts.
        {"wc -l -w /t/lines", "5\n", 0},
        {"wc -x /t/lines", "\n", 0},
        // A no-break space separates words; a byte that does not decode is one character.
        {"wc /t/u", "1\t2\t7\n", 0},
    });
}

// Line ends counted over texts that end at and around the counter's block edges (16 bytes,
// 255 steps of 16), all newlines (every lane at its limit), and high bytes that are not
// UTF-8; read from the file and from cat down a pipe.
TEST_F(FiltersTest, WcCountsLineEndsAcrossBlocks) {
    auto mixed = [](size_t n) {
        std::string t;
        uint32_t x = 12345;
        for (size_t i = 0; i < n; ++i) {
            x = x * 1103515245 + 12345;
            const uint32_t r = (x >> 16) % 7;
            t += r == 0 ? '\n' : r == 1 ? '\xff' : r == 2 ? '\x80' : static_cast<char>('a' + r);
        }
        return t;
    };
    std::vector<std::string> texts;
    for (size_t n : {0, 1, 15, 16, 17, 4079, 4080, 4081, 8176, 70001}) {
        texts.push_back(mixed(n));
        texts.push_back(std::string(n, '\n'));
    }
    for (const std::string& text : texts) {
        ASSERT_THAT(f.fs().root().WriteFile("/t/big", text, false), base::testing::IsOk());
        const auto lineEnds = std::count(text.begin(), text.end(), '\n');
        EXPECT_EQ(run("wc -l /t/big"), std::to_string(lineEnds) + "\n") << text.size();
        // cat ends its output with a newline where the file has none.
        const bool added = text.empty() || text.back() != '\n';
        EXPECT_EQ(run("cat /t/big | wc -l"), std::to_string(lineEnds + added) + "\n")
            << text.size();
        EXPECT_EQ(status(), 0);
    }
    // Bytes that are not UTF-8 still read as U+FFFD (three bytes each) for the other counts.
    ASSERT_THAT(f.fs().root().WriteFile("/t/big", "a\xff\n\x80", false), base::testing::IsOk());
    EXPECT_EQ(run("wc -lc /t/big"), "1\t4\n");
    EXPECT_EQ(run("cat /t/big | wc -c"), "5\n");
    EXPECT_EQ(run("cat /t/nope"), "not found: /t/nope\n");
    EXPECT_EQ(status(), 1);
}

// In PID 1 the shell reads files from its own tree in place; elsewhere through the file
// service. Both give the same text, errors and statuses: links followed, devices read,
// bytes that are not UTF-8 as U+FFFD except where only line ends are counted.
TEST(FileReadPathsTest, InProcessAndServiceReadsAgree) {
    ShellFixture direct;
    ShellFixture remote("", nullptr, false);
    for (ShellFixture* f : {&direct, &remote}) {
        auto& root = f->fs().root();
        ASSERT_THAT(root.Mkdir("/t"), base::testing::IsOk());
        ASSERT_THAT(root.WriteFile("/t/bad", "a\xff\nb\x80\xc3", false), base::testing::IsOk());
        ASSERT_THAT(root.WriteFile("/t/empty", "", false), base::testing::IsOk());
        ASSERT_THAT(root.WriteFile("/t/text", "one two\nthree\n", false), base::testing::IsOk());
        ASSERT_THAT(root.Symlink("/t/text", "/t/link"), base::testing::IsOk());
    }
    const std::vector<std::string> lines = {
        "cat /t/bad",
        "cat /t/bad | wc -l",
        "cat /t/bad | wc -c",
        "wc /t/bad",
        "wc -l /t/bad",
        "wc -c /t/bad",
        "head -n 1 /t/bad",
        "grep b /t/bad",
        "cat /t/empty",
        "wc /t/empty",
        "cat /t/link",
        "wc -w /t/link",
        "cat /t/text /t/bad",
        "wc -l /dev/null",
        "cat /t/nope",
        "wc -l /t/nope",
        "cat /t",
        "wc -l /t",
        "cat /t/nope | wc -l",
    };
    for (const std::string& line : lines) {
        const std::string want = remote.run(line);
        const int64_t wantStatus = remote.shell().LastExit();
        EXPECT_EQ(direct.run(line), want) << line;
        EXPECT_EQ(direct.shell().LastExit(), wantStatus) << line;
    }
    // The service's text for the bytes that are not UTF-8, which both must give.
    EXPECT_EQ(remote.run("cat /t/bad"), "a\xef\xbf\xbd\nb\xef\xbf\xbd\xef\xbf\xbd\n");
    EXPECT_EQ(remote.run("cat /t/nope"), "not found: /t/nope\n");
}

TEST_F(FiltersTest, HeadAndTail) {
    expectCases({
        {"head -n 2 /t/abc", "a\nb\n", 0},
        {"head /t/abc", "a\nb\nc", 0},
        {"head -2 /t/lines", "apple\nBanana\n", 0},
        {"head -n2 /t/abc", "", 0},
        {"head /t/abc -n", "", 0},
        {"head -n 1 -n 3 /t/lines", "apple\nBanana\n\n", 0},
        {"head -n -1 /t/abc", "", 0},
        {"tail -n 2 /t/abc", "b\nc\n", 0},
        {"tail -n 9 /t/abc", "a\nb\nc\n", 0},
        {"tail -0 /t/abc", "", 0},
        {"cat /t/abc | tail -1", "c\n", 0},
    });
    ASSERT_THAT(f.fs().root().WriteFile("/t/trail", "a\nb\n\n\n", false), base::testing::IsOk());
    EXPECT_EQ(run("tail -n 1 /t/trail"), "b\n");
}

TEST_F(FiltersTest, Sort) {
    expectCases({
        {"sort /t/lines", "\nBanana\napple\nbanana\ncherry pie\n", 0},
        {"sort -r /t/lines", "cherry pie\nbanana\napple\nBanana\n\n", 0},
        {"sort -n /t/nums", "x\n9\n10\n", 0},
        {"sort -rn /t/nums", "10\n9\nx\n", 0},
        {"sort -r -n /t/nums", "10\n9\nx\n", 0},
        {"sort -u /t/runs", "a\nb\n", 0},
        {"sort -ru /t/runs", "b\na\n", 0},
        {"true | sort", "\n", 0},
    });
    // Same key, different text: both stay under -nu; surrounding blanks do not spoil a key.
    ASSERT_THAT(f.fs().root().WriteFile("/t/keys", " 2 \n02\n1.5\n-3\n2\n2\n", false),
                base::testing::IsOk());
    EXPECT_EQ(run("sort -nu /t/keys"), "-3\n1.5\n 2 \n02\n2\n");
}

TEST_F(FiltersTest, Uniq) {
    expectCases({
        {"uniq /t/runs", "a\nb\na\n", 0},
        {"uniq -c /t/runs", "   2 a\n   1 b\n   1 a\n", 0},
        {"uniq -d /t/runs", "a\n", 0},
        {"uniq -c -d /t/runs", "   2 a\n", 0},
        {"true | uniq", "\n", 0},
    });
}

TEST_F(FiltersTest, Cut) {
    ASSERT_THAT(f.fs().root().WriteFile("/t/tabs", "a\tb\tc\nno tab\n", false),
                base::testing::IsOk());
    ASSERT_THAT(f.fs().root().WriteFile("/t/blank", "a, b, c\n", false), base::testing::IsOk());
    expectCases({
        {"cut -d , -f 3,1 /t/csv", "z,x\n", 0},
        {"cut -d, -f2 /t/csv", "y\n", 0},
        {"cut -d , -f 1-2 /t/csv", "\n", 0},
        {"cut -d , -f '2, 2,x,0,9' /t/csv", "y,y\n", 0},
        {"cut -f 2 /t/tabs", "b\n\n", 0},
        {"cut -f 1 /t/tabs", "a\nno tab\n", 0},
        {"cut -d ', ' -f 3,2,1 /t/blank", "c, b, a\n", 0},
        {"true | cut -f 1", "\n", 0},
    });
}

TEST_F(FiltersTest, EmptyArguments) {
    ASSERT_THAT(f.fs().root().WriteFile("/t/hello", "h\xc3\xa9llo\n", false),
                base::testing::IsOk());
    // An empty delimiter splits into characters; an empty argument is no grep pattern.
    EXPECT_EQ(runCmd("cut", {"-d", "", "-f", "2,5", "/t/hello"}), "\xc3\xa9o\n");
    EXPECT_EQ(runCmd("grep", {"-c", "", "b", "/t/abc"}), "1\n");
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(runCmd("cut", {"-f", "", "/t/csv"}), "usage: cut -d <delim> -f <fields> [file]\n");
    EXPECT_EQ(status(), 1);
}

TEST_F(FiltersTest, Tr) {
    expectCases({
        {"echo abc | tr ab x", "xbc\n", 0},
        {"echo aaa | tr aa xy", "yyy\n", 0},
        {"echo 'a-b' | tr a-b xyz", "xyz\n", 0},
        {"echo h\xc3\xa9h\xc3\xa9 | tr \xc3\xa9h e\xe2\x82\xac",
         "\xe2\x82\xac"
         "e\xe2\x82\xac"
         "e\n",
         0},
    });
}

TEST_F(FiltersTest, TeeWritesThePipeTextAndPassesItOn) {
    EXPECT_EQ(run("printf 'a\\nb' | tee /t/copy"), "a\nb");
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(f.file("/t/copy"), "a\nb");
    // Replaced, not appended; relative to the working directory.
    EXPECT_EQ(run("cd /t && echo new | tee copy | wc -l"), "1\n");
    EXPECT_EQ(f.file("/t/copy"), "new\n");
    EXPECT_EQ(run("tee /t/empty"), "");
    EXPECT_EQ(f.file("/t/empty"), "");
}

TEST_F(FiltersTest, TeeThatCannotWriteFails) {
    // The text still passes on, but the failed write is reported and fails the command, so
    // "tee f && rm src" does not go on.
    EXPECT_EQ(run("echo keep | tee /nope/f && echo next"),
              "keep\nparent directory not found: /nope\n");
    EXPECT_EQ(status(), 1);
    EXPECT_EQ(f.file("/nope/f"), "<missing>");
}

TEST_F(FiltersTest, Xargs) {
    expectCases({
        {"echo ' a  b ' | xargs echo x", "x a b\n", 0},
        // The command reads the file its arguments name, not the words; only the first.
        {"cat /t/names | xargs grep b", "b\n", 0},
        {"cat /t/names | xargs wc -l", "2\n", 0},
        // The status is the command's.
        {"cat /t/names | xargs grep zz", "", 1},
        {"echo a | xargs false", "", 1},
        {"echo a | xargs zelko-no-such", "zelko-no-such: command not found\n", 127},
        // The inner xargs sees no pipe.
        {"echo a | xargs xargs echo", "usage: <cmd> | xargs <cmd>\n", 1},
    });
}

TEST_F(FiltersTest, XargsFeedingItselfStopsAtTheDepthLimit) {
    f.peer().funcs()["loop"] = {"echo again | xargs loop"};
    const std::string out = run("loop");
    EXPECT_THAT(out, HasSubstr("maximum call depth exceeded"));
    EXPECT_EQ(status(), 1);
    // The shell still works afterwards, with no stale pipe.
    EXPECT_EQ(run("rev /t/csv"), "z,y,x\n");
}

TEST_F(FiltersTest, Rev) {
    expectCases({
        {"rev /t/abc", "a\nb\nc\n", 0},
        {"echo 'caf\xc3\xa9 ok' | rev",
         "ko \xc3\xa9"
         "fac\n",
         0},
        // A byte that does not decode is one character; a broken sequence stays in order.
        {"echo 'a\xff\xc3z' | rev",
         "z\xc3\xff"
         "a\n",
         0},
        {"true | rev", "\n", 0},
    });
}

}  // namespace
}  // namespace zelko::commands::text
