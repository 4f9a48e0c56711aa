/*
 * Runs the tv and tvlang commands through a shell fixture, covering code from a file, code after
 * -e and the interactive loop. One-shot runs are compared by output and exit status. The loop gets
 * its input as one string and its whole screen is compared; typed lines are not echoed there, so a
 * result stands right after its prompt.
 */
#include <gtest/gtest.h>

#include "base/linereader.h"
#include "cli/shell/shell_testing.h"

namespace zelko::commands::apps {
namespace {

using shell::ShellFixture;

// The loop over `input` as the typed lines.
std::string loop(ShellFixture& f, std::string input) {
    // Must come before the command, which reads from this scanner; the empty argument list is what
    // selects the loop.
    f.shell().SetScanner(base::LineReader::FromString(std::move(input)));
    return f.shell().captureOutput([&] { f.shell().executeCmd("tv", {}); });
}

TEST(Tvlang, ScriptsAndCode) {
    ShellFixture f;
    f.run("mkdir /tmp/tv");
    // The outer double quotes keep the single ones for the script, whose two strings then join to
    // the message "from file".
    f.run("echo \"throw 'from ' + 'file'\" > /tmp/tv/s.tv");
    f.run("echo 'x = 1' > /tmp/tv/ok.tv");
    // Lexing, parsing and running each have their own error prefix, all with status 1. A bare
    // value such as 1 + 2 prints nothing here, unlike in the loop.
    expectLines(
        f, {
               // The words after -e are joined by blanks.
               {"tv -e throw 1 + 2", "tvlang: runtime error: throw: 3\n", 1},
               {"tvlang -e print(1 + 2)", "3\n", 0},
               {"tv -e 'for i in range(3) { print(i) }'", "0\n1\n2\n", 0},
               {"tvlang -e 1 + 2", "", 0},
               {"tv -e @", "tvlang: syntax error: line 1:1: unexpected character '@'\n", 1},
               {"tv -e 'x = ('", "tvlang: parse error: line 1:6: unexpected token ''\n", 1},
               {"tv -e 'nope()'", "tvlang: runtime error: 'nil' is not callable\n", 1},
               // A lone -e names a file.
               {"tv -e", "tvlang: cannot read '-e'\n", 1},
               {"tv missing.tv", "tvlang: cannot read 'missing.tv'\n", 1},
               {"tv /tmp/tv/s.tv", "tvlang: runtime error: throw: from file\n", 1},
               {"tv /tmp/tv/ok.tv", "", 0},
               {"cd /tmp/tv; tv s.tv", "tvlang: runtime error: throw: from file\n", 1},
               // Each run has its own interpreter.
               {"tv -e 'kept = 1'; tv -e 'throw kept'", "tvlang: runtime error: throw: nil\n", 1},
           });
}

TEST(Tvlang, TheLoopKeepsItsGlobalsAndContinuesBlocks) {
    ShellFixture f;
    const std::string out = loop(f,
                                 "x = 1 + 2\n"
                                 "fn f(a) {\n"
                                 "  if a { return a * x }\n"
                                 "}\n"
                                 "f(2)\n"
                                 "\n"
                                 "s = '{'\n"
                                 "}\n"
                                 "nope()\n"
                                 " exit\n"
                                 "nil\n"
                                 "[x, {k: 'v'}]\n"
                                 "print('out')\n"
                                 "exit\n"
                                 "x = 99\n");
    EXPECT_EQ(out,
              "Tarvesh v1.0 \u2014 type 'exit' to quit\n"
              "tv>   => 3\n"
              "tv> ... ...   => <fn f>\n"
              "tv>   => 6\n"
              "tv> tv> ...   error: line 2:1: unexpected token '}'\n"
              "tv>   error: 'nil' is not callable\n"
              "tv>   => <builtin>\n"
              "tv> tv>   => [3, {k: v}]\n"
              "tv> out\n"
              "tv> ");
    // Two entries failed, yet the loop restores the status after each one.
    EXPECT_EQ(f.shell().LastExit(), 0);
}

TEST(Tvlang, EndOfInputEndsTheLoopAndRunsAPendingBlock) {
    ShellFixture f;
    EXPECT_EQ(loop(f, "quit\n"), "Tarvesh v1.0 \u2014 type 'exit' to quit\ntv> ");
    // The second "... " meets the end of input, so the open block runs as it stands and fails to
    // parse. The loop then prompts once more and ends.
    EXPECT_EQ(
        loop(f, "fn g() {\n throw 5"),
        "Tarvesh v1.0 \u2014 type 'exit' to quit\ntv> ... ...   error: line 2: expected token "
        "39, got \ntv> ");
}

}  // namespace
}  // namespace zelko::commands::apps
