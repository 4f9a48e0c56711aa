/*
 * Drives test, "[", expr and printf through a real shell and compares the printed text and the
 * exit status with tables of cases. The fixture builds a small file tree, expectCases runs a table
 * in that one shell, and the tests supply the rows. Two tests go round the table: one runs a
 * script line through the fixture to cover the working directory, the other checks the status
 * alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing.h"
#include "cli/shell/shell_testing.h"

namespace zelko::commands::utils {
namespace {

using shell::Shell;
using shell::ShellFixture;

// One command with its arguments, what it prints and the status it leaves.
struct cmdCase {
    // The name is looked up by the shell, so "[" and "test" both reach the same handler by way of
    // its row.
    std::string name;
    std::vector<std::string> args;
    std::string out;
    // Read back through LastExit, so a row with status 0 also proves that an earlier failure does
    // not stick.
    int64_t status;
};

// A shell over a root tree holding the directory /t with the file /t/f.
class TestExprTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& root = f.fs().root();
        // ASSERT rather than EXPECT: without the directory the file cannot be written and the
        // cases on paths would mean nothing.
        ASSERT_THAT(root.Mkdir("/t"), base::testing::IsOk());
        ASSERT_THAT(root.WriteFile("/t/f", "x", false), base::testing::IsOk());
    }

    void expectCases(const std::vector<cmdCase>& cases) {
        Shell& sh = f.shell();
        for (const auto& c : cases) {
            // Names the row in a failure message, as the rows of a table share the same two EXPECT
            // lines.
            SCOPED_TRACE(c.name + " " + ::testing::PrintToString(c.args));
            // The command runs inside the capture, so its status is there to read once the capture
            // has returned.
            EXPECT_EQ(sh.captureOutput([&] { sh.executeCmd(c.name, c.args); }), c.out);
            EXPECT_EQ(sh.LastExit(), c.status);
        }
    }

    ShellFixture f;
};

// An operand count with no rule is false: "a = b = c" leaves five words and gives 1. A lone "!" is
// not a negation, as that needs a word after it, so it counts as non-empty text and gives 0.
TEST_F(TestExprTest, TestConditions) {
    expectCases({
        {"test", {}, "", 1},
        {"test", {""}, "", 1},
        {"test", {"-z"}, "", 0},
        {"test", {"!"}, "", 0},
        {"test", {"!", ""}, "", 0},
        {"test", {"!", "!", "x"}, "", 0},
        {"test", {"-n", ""}, "", 1},
        {"test", {"-z", ""}, "", 0},
        {"test", {"-q", "x"}, "", 1},
        {"test", {"a", "=", "a"}, "", 0},
        {"test", {"a", "==", "b"}, "", 1},
        {"test", {"a", "!=", "b"}, "", 0},
        // Integers, not texts; text that does not read is 0.
        {"test", {"10", "-gt", "9"}, "", 0},
        {"test", {"10", "-lt", "9"}, "", 1},
        {"test", {"-5", "-le", "-5"}, "", 0},
        {"test", {"3", "-ge", "4"}, "", 1},
        {"test", {"7", "-ne", "07"}, "", 1},
        {"test", {"abc", "-eq", "0"}, "", 0},
        {"test", {"1", "-xx", "2"}, "", 1},
        {"test", {"a", "=", "b", "=", "c"}, "", 1},
        {"test", {"!", "a", "=", "b"}, "", 0},
        // "]" is dropped for either name; a "[" without it is accepted.
        {"[", {"a", "=", "a", "]"}, "", 0},
        {"[", {"a", "=", "a"}, "", 0},
        {"test", {"x", "]"}, "", 0},
        {"[", {"]"}, "", 1},
    });
}

// A missing entry fails -e, -f and -d alike; -f is not simply the reverse of -d.
TEST_F(TestExprTest, TestFiles) {
    expectCases({
        {"[", {"-f", "/t/f", "]"}, "", 0},
        {"[", {"-d", "/t/f", "]"}, "", 1},
        {"[", {"-e", "/t/f", "]"}, "", 0},
        {"[", {"-d", "/t", "]"}, "", 0},
        {"[", {"-f", "/t", "]"}, "", 1},
        {"[", {"-e", "/t/nope", "]"}, "", 1},
        {"[", {"-f", "/t/nope", "]"}, "", 1},
        {"[", {"!", "-e", "/t/nope", "]"}, "", 0},
    });
    // Relative paths, and the empty path, name entries under the working directory.
    EXPECT_EQ(f.run("cd /t && test -f f && test -d '' && echo yes"), "yes\n");
}

// 200000 is even, so the negations cancel out and the non-empty "x" decides: status 0.
TEST_F(TestExprTest, ManyNegationsDoNotRecurse) {
    std::vector<std::string> args(200000, "!");
    args.push_back("x");
    Shell& sh = f.shell();
    sh.executeCmd("test", args);
    EXPECT_EQ(sh.LastExit(), 0);
}

// Division truncates toward zero, so 7 / -2 is -3 and -7 % 2 is -1. Sums wrap at 64 bits, but an
// operand that does not fit is refused with 2. A result of 0 still leaves status 0.
TEST_F(TestExprTest, Expr) {
    expectCases({
        {"expr", {"1", "+"}, "usage: expr <n> <op> <n>\n", 1},
        {"expr", {"2", "+", "3"}, "5\n", 0},
        {"expr", {"2", "-", "5"}, "-3\n", 0},
        {"expr", {"-4", "*", "3"}, "-12\n", 0},
        {"expr", {"7", "/", "-2"}, "-3\n", 0},
        {"expr", {"-7", "%", "2"}, "-1\n", 0},
        {"expr", {"0", "+", "0"}, "0\n", 0},
        {"expr", {"1", "+", "2", "junk"}, "3\n", 0},
        {"expr", {"9223372036854775807", "+", "1"}, "-9223372036854775808\n", 0},
        {"expr", {"-9223372036854775808", "/", "-1"}, "-9223372036854775808\n", 0},
        {"expr", {"-9223372036854775808", "%", "-1"}, "0\n", 0},
        {"expr", {"1", "+", "x"}, "expr: non-integer argument\n", 2},
        // The operands are checked before the operator.
        {"expr", {"a", "?", "1"}, "expr: non-integer argument\n", 2},
        {"expr", {"9223372036854775808", "+", "0"}, "expr: non-integer argument\n", 2},
        {"expr", {"1", "/", "0"}, "expr: division by zero\n", 2},
        {"expr", {"1", "%", "0"}, "expr: division by zero\n", 2},
        {"expr", {"5", "x", "3"}, "expr: unknown operator: x\n", 2},
        {"expr", {"5", "++", "3"}, "expr: unknown operator: ++\n", 2},
    });
}

// Output stops at the first verb with no argument left: "a%sb%sc" with X gives "aXb". An unknown
// verb prints nothing and uses up no argument, so "%x%s" with 255 gives "255", and "%5d" loses
// "%5" and prints the "d".
TEST_F(TestExprTest, Printf) {
    expectCases({
        {"printf", {}, "", 0},
        {"printf", {"a%sb%sc", "X"}, "aXb", 0},
        {"printf", {"100%%\\n"}, "100%\n", 0},
        {"printf", {"%d|%d", "12abc", "-7"}, "0|-7", 0},
        {"printf", {"%x%s", "255"}, "255", 0},
        {"printf", {"%5d", "1"}, "d", 0},
        {"printf", {"a\\tb\\\\c\\qd\\"}, "a\tb\\cqd\\", 0},
        {"printf", {"end%"}, "end%", 0},
        {"printf", {"%s", "a", "b"}, "a", 0},
        {"printf", {"%%%d", "3"}, "%3", 0},
    });
}

}  // namespace
}  // namespace zelko::commands::utils
