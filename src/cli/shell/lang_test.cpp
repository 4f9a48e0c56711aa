/*
 * Checks the command-line language at two levels. Tables pass text straight to tokenize,
 * parseChain, isAssignment and parseAssignment and compare the records they return, with the
 * PrintTo overloads making a mismatch readable. The LangTest cases run whole lines through a shell
 * and compare the printed text, the last status and the variables, which covers expansion, chains,
 * assignments and background jobs working together. The shell keeps its state between the lines of
 * one test, so their order matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli/shell/shell.h"
#include "cli/shell/shell_testing.h"

namespace zelko::shell {

// Readable records in failure messages.
void PrintTo(const token& t, std::ostream* os) {
    *os << "{" << static_cast<int>(t.typ) << " \"" << t.val << "\"}";
}
// The overloads stand outside the unnamed namespace because gtest finds them through the namespace
// of the argument's type.
void PrintTo(const command& c, std::ostream* os) {
    *os << "{\"" << c.name << "\"";
    for (const auto& a : c.args) *os << " \"" << a << "\"";
    if (c.redir) *os << (c.redir->appendMode ? " >>" : " >") << c.redir->target;
    if (!c.errRedir.empty()) *os << " 2>" << c.errRedir;
    *os << "}";
}
void PrintTo(const chainEntry& e, std::ostream* os) {
    *os << "[op " << static_cast<int>(e.op);
    for (const auto& c : e.pipe.cmds) {
        *os << " ";
        PrintTo(c, os);
    }
    *os << "]";
}

namespace {

using T = tokenType;

token W(std::string v) {
    return {T::Word, std::move(v)};
}
token Op(T t) {
    // Indexed by the numeric value of tokenType, so the strings must keep the order of the
    // enumerators, and a new operator type needs its text at the matching place.
    static const char* const kText[] = {"", "|", "&&", "||", ";", ">", ">>", "2>"};
    return {t, kText[static_cast<int>(t)]};
}

TEST(TokenizeTest, Table) {
    struct Case {
        std::string line;
        std::vector<token> want;
    };
    // "ls 1>&2x" shows that a duplication takes exactly two characters after the ">", which leaves
    // x as a word. "x 12>f" shows that a longer number before ">" is no descriptor.
    const Case cases[] = {
        {"echo a  b\tc", {W("echo"), W("a"), W("b"), W("c")}},
        {"a'b c'd", {W("ab cd")}},
        {"echo \"\"", {W("echo")}},
        {"echo a''", {W("echo"), W("a")}},
        {"echo a#b c", {W("echo"), W("a")}},
        {"echo 'a#b'", {W("echo"), W("a#b")}},
        {"a|b||c&&d;e",
         {W("a"), Op(T::Pipe), W("b"), Op(T::Or), W("c"), Op(T::And), W("d"), Op(T::Semi), W("e")}},
        {"a & b", {W("a"), W("b")}},
        {"a &", {W("a")}},
        {"ls 2>&1 | wc", {W("ls"), Op(T::Pipe), W("wc")}},
        {"ls >&2", {W("ls")}},
        {"ls 1>&2x", {W("ls"), W("x")}},
        {"echo a 1>f", {W("echo"), W("a"), Op(T::Redir), W("f")}},
        {"echo a &> f", {W("echo"), W("a"), Op(T::Redir), W("f")}},
        {"echo a >& f", {W("echo"), W("a"), Op(T::Redir), W("f")}},
        {"x >> f", {W("x"), Op(T::Append), W("f")}},
        {"x>>f", {W("x"), Op(T::Append), W("f")}},
        {"cmd 2>/tmp/e", {W("cmd"), Op(T::ErrRedir), W("/tmp/e")}},
        {"x 12>f", {W("x"), W("12"), Op(T::Redir), W("f")}},
        // Escapes: inside double quotes only " $ and \ lose their backslash.
        {R"("a\"b\$c\\d\e")", {W(R"(a"b$c\d\e)")}},
        {R"(\$HOME \;)", {W("$HOME"), W(";")}},
        {R"('a\b' "it's" 'say "hi"')", {W(R"(a\b)"), W("it's"), W(R"(say "hi")")}},
        {"echo 'open end", {W("echo"), W("open end")}},
        {"trail\\", {W("trail")}},
        {"", {}},
        {"   ", {}},
    };
    // The line is added to the message because the rows share this one check, and it tells which
    // of them failed.
    for (const auto& c : cases) EXPECT_EQ(tokenize(c.line), c.want) << c.line;
}

command Cmd(std::string name, std::vector<std::string> args = {}) {
    command c;
    c.name = std::move(name);
    c.args = std::move(args);
    return c;
}
// Takes the command by value and returns the changed copy, so a row can wrap Cmd(...) in place.
command WithRedir(command c, std::string target, bool append = false) {
    c.redir = redirect{append, std::move(target)};
    return c;
}
command WithErr(command c, std::string target) {
    c.errRedir = std::move(target);
    return c;
}

TEST(ParseChainTest, Table) {
    struct Case {
        std::string line;
        std::vector<chainEntry> want;
    };
    // Each expected entry is a pipeline followed by the operator that stood before it, so the
    // first normally has Seq; "&& b" shows a leading operator being kept. In "a 2> x y" one word
    // is the target, and y becomes an argument.
    const Case cases[] = {
        {"a x | b && c || d ; e",
         {{{{Cmd("a", {"x"}), Cmd("b")}}, chainOp::Seq},
          {{{Cmd("c")}}, chainOp::And},
          {{{Cmd("d")}}, chainOp::Or},
          {{{Cmd("e")}}, chainOp::Seq}}},
        {"> f echo hi", {{{{WithRedir(Cmd("echo", {"hi"}), "f")}}, chainOp::Seq}}},
        {"echo a > f >> g", {{{{WithRedir(Cmd("echo", {"a"}), "g", true)}}, chainOp::Seq}}},
        {"echo a >", {{{{Cmd("echo", {"a"})}}, chainOp::Seq}}},
        {"echo a > ; b", {{{{Cmd("echo", {"a"})}}, chainOp::Seq}, {{{Cmd("b")}}, chainOp::Seq}}},
        {"&& b", {{{{Cmd("b")}}, chainOp::And}}},
        {"> f | b", {{{{WithRedir(Cmd("b"), "f")}}, chainOp::Seq}}},
        {"a 2> x y", {{{{WithErr(Cmd("a", {"y"}), "x")}}, chainOp::Seq}}},
        {"a ; ; || b", {{{{Cmd("a")}}, chainOp::Seq}, {{{Cmd("b")}}, chainOp::Or}}},
        {"a | | b", {{{{Cmd("a"), Cmd("b")}}, chainOp::Seq}}},
        {"a > f", {{{{WithRedir(Cmd("a"), "f")}}, chainOp::Seq}}},
        {"> f", {}},
        {";", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseChain(tokenize(c.line)), c.want) << c.line;
}

TEST(AssignmentTest, Table) {
    struct Case {
        std::string text;
        bool assignment;
        std::string name, value;
    };
    const Case cases[] = {
        {"A=1", true, "A", "1"},
        {"1=x", true, "1", "x"},
        {"a_b9=", true, "a_b9", ""},
        {"A=hello world", true, "A", "hello world"},
        {"A=1 echo hi", true, "A", "1 echo hi"},
        {"A=\"it's\"", true, "A", "it's"},
        {"A='\"x\"'", true, "A", "x"},
        {"A=x=y", true, "A", "x=y"},
        {"=x", false, "", ""},
        {"A B=1", false, "", ""},
        {"A-B=1", false, "", ""},
        {"noeq", false, "", ""},
        {"\xc3\xa9=1", false, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isAssignment(c.text), c.assignment) << c.text;
        // Name and value are compared for accepted rows only, since parseAssignment does not judge
        // its input: for "noeq" it returns the whole text as the name.
        if (c.assignment) {
            EXPECT_EQ(parseAssignment(c.text), std::make_pair(c.name, c.value)) << c.text;
        }
    }
}

class LangTest : public ::testing::Test {
  protected:
    // gtest builds a new LangTest, and with it a new fixture, for each test.
    ShellFixture fx;
};

TEST_F(LangTest, ExpansionTable) {
    // Set directly, because no line can assign this name: isAssignment refuses the blank in it. X
    // holds an operator to show that values are cut into commands after expansion.
    fx.peer().env()["A B"] = "spaced";
    fx.peer().env()["X"] = "a; echo b";
    fx.peer().env()["1"] = "one";
    struct Case {
        std::string line, want;
    };
    // In the row that gives "[a]", the inner line holds two backslashes before each n. tokenize
    // leaves one, echo -e makes newlines of them, and the substitution drops them from the end.
    // The row before it has single quotes, which keep the "$(" from finding its end.
    const Case cases[] = {
        {"echo '$HOME'", "$HOME\n"},
        {"echo \"$HOME\"", "/root\n"},
        {"echo \\$HOME", "/root\n"},
        {"echo \"'$HOME'\"", "'/root'\n"},
        {"echo $HOME'$HOME'$HOME", "/root$HOME/root\n"},
        {"echo $X", "a\nb\n"},
        {"echo $UNSET.", ".\n"},
        {"echo ${A B}", "spaced\n"},
        {"echo ${HOME}x", "/rootx\n"},
        {"echo ${HOME", "${HOME\n"},
        {"echo $1 $12", "one\n"},
        {"echo a$ $% $", "a$ $% $\n"},
        {"echo $(echo $(echo hi))", "hi\n"},
        {"echo [$(echo -e 'a\\n\\n')]", "[$(echo -e a\\n\\n)]\n"},
        {"echo [$(echo -e a\\\\n\\\\n)]", "[a]\n"},
        {"echo $(echo 'a')", "$(echo a)\n"},
        {"echo $(echo x", "$(echo x\n"},
        {"echo $(echo (a))", "(a)\n"},
        // Output that holds "$(" is not run again.
        {"echo $(echo \\$\\(echo loop\\))", "$(echo loop)\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(fx.run(c.line), c.want) << c.line;
}

TEST_F(LangTest, SubstitutionDepthStopsAtEight) {
    // Eight levels expand; a ninth stays as text.
    auto nested = [](int levels) {
        std::string line = "hi";
        // Wraps from the inside out: two levels give "echo $(echo $(echo hi))".
        for (int i = 0; i < levels; ++i) line = "$(echo " + line + ")";
        return "echo " + line;
    };
    EXPECT_EQ(fx.run(nested(8)), "hi\n");
    // The eight outer levels hand the unexpanded text on as output, and inserted output is not
    // searched again.
    EXPECT_EQ(fx.run(nested(9)), "$(echo hi)\n");
}

TEST_F(LangTest, SubstitutionStatusAndLastExit) {
    EXPECT_EQ(fx.run("false"), "");
    EXPECT_EQ(fx.run("echo $?"), "1\n");
    // Now 0, because the echo before it succeeded.
    EXPECT_EQ(fx.run("echo $?"), "0\n");
    // The substituted command's status is the line's until the command runs.
    fx.run("X=$(false)");
    EXPECT_EQ(fx.shell().LastExit(), 1);
}

TEST_F(LangTest, EachCommandOfAChainExpandsWhenItsTurnComes) {
    // Each row holds a line, its output and the status after it. In the row with "${A;B}" the ";"
    // belongs to the name of an unset variable, so only the x remains.
    expectLines(fx, {
                        {"false; echo $?", "1\n", 0},
                        {"false", "", 1},
                        {"true; echo $?", "0\n", 0},
                        {"nosuch; echo $?", "nosuch: command not found\n127\n", 0},
                        {"false && echo yes || echo st=$?", "st=1\n", 0},
                        {"true && false && echo no; echo $?", "1\n", 0},
                        // A variable set by an earlier command of the chain.
                        {"export N=5; echo $N ${N}x", "5 5x\n", 0},
                        {"echo hi | read V && echo [$V]", "[hi]\n", 0},
                        // A command that does not run has nothing substituted either.
                        {"false && echo $(export S=1); echo [$S]", "[]\n", 0},
                        // Operators inside quotes, substitutions, braces and comments cut
                        // nothing.
                        {"echo \"a; b\" 'c && d' \\; e", "a; b c && d ; e\n", 0},
                        {"echo $(echo e; echo f) || echo no", "e\nf\n", 0},
                        {"echo ${A;B}x; echo $?", "x\n0\n", 0},
                        {"echo a # b; echo c", "a\n", 0},
                    });
}

TEST_F(LangTest, Assignments) {
    // The first "=" decides, so the one that comes out of the substitution is part of the value.
    EXPECT_EQ(fx.run("X=$(echo a=b)"), "");
    EXPECT_EQ(fx.peer().env()["X"], "a=b");
    EXPECT_EQ(fx.run("A=1 echo hi"), "");
    EXPECT_EQ(fx.peer().env()["A"], "1 echo hi");
    EXPECT_EQ(fx.run("1=x"), "");
    EXPECT_EQ(fx.run("echo $1"), "x\n");
    EXPECT_EQ(fx.run("Q='a b'"), "");
    EXPECT_EQ(fx.peer().env()["Q"], "a b");
    // With an empty name this is no assignment, so the text is looked up as a command.
    EXPECT_EQ(fx.run("=x"), "=x: command not found\n");
    EXPECT_EQ(fx.shell().LastExit(), 127);
}

TEST_F(LangTest, CommentsAndEmptyLines) {
    EXPECT_EQ(fx.run("# echo no"), "");
    EXPECT_EQ(fx.run(""), "");
    // Blanks survive the expansion and are only trimmed afterwards; runChain then finds no tokens
    // and returns.
    EXPECT_EQ(fx.run("   "), "");
    EXPECT_EQ(fx.run("echo a # b"), "a\n");
}

TEST_F(LangTest, TrailingAmpersandGoesToBackground) {
    // Starts from a status other than 0, so the 0 expected below must come from the lines run in
    // between.
    fx.shell().setExit(5);
    EXPECT_EQ(fx.run("sleep 9 &"), "[1] started\n");
    EXPECT_EQ(fx.run("sleep 9&"), "[2] started\n");
    EXPECT_THAT(fx.run("jobs"), ::testing::StartsWith("[1]  Running    sleep 9\t"));
    EXPECT_EQ(fx.shell().LastExit(), 0);
    // "&&" at the end is no job, and a "&" inside the line is dropped.
    EXPECT_EQ(fx.run("echo x &&"), "x\n");
    // The "&&" leaves an empty second part, for which runChain returns early, so the 0 of echo
    // stays.
    EXPECT_EQ(fx.shell().LastExit(), 0);
    EXPECT_EQ(fx.run("echo a & b"), "a b\n");
}

}  // namespace
}  // namespace zelko::shell
