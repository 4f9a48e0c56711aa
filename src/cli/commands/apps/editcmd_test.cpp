/*
 * Drives the editor commands through a shell fixture, first with key lines scripted into the
 * shell's scanner and then with no input at all, and checks the drawn status lines and the saved
 * file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/shell/shell_testing.h"

namespace zelko::commands::apps {
namespace {

using shell::ShellFixture;

using ::testing::HasSubstr;

TEST(EditCommand, EditsAFileAgainstTheWorkingDirectoryUnderEachName) {
    ShellFixture f;
    ASSERT_TRUE(f.fs().EnsureDir("/tmp").ok());
    f.peer().cwd() = "/tmp";
    // The passes share one file and each adds to what the pass before saved, so their order
    // matters for the final check.
    for (const std::string name : {"edit", "vi", "nano"}) {
        SCOPED_TRACE(name);
        // G goes to the last line, o opens a line below it, and the trailing ls is left over to
        // show where the editor stopped reading.
        f.shell().SetScanner(base::LineReader::FromString("G\no\nby " + name + "\nESC\n:wq\nls\n"));
        const std::string out = f.shell().captureOutput([&] {
            f.shell().executeCmd(name, {"notes.txt", "more"});
        });
        EXPECT_THAT(out, HasSubstr(" NORMAL | /tmp/notes.txt"));
        EXPECT_THAT(out, HasSubstr(" INSERT | /tmp/notes.txt [+]"));
        EXPECT_EQ(f.shell().scanner()->ReadLine(), "ls");  // the editor stopped at :wq
    }
    // The leading newline is the new buffer's one empty line, below which the first pass opened
    // its own.
    EXPECT_EQ(f.file("/tmp/notes.txt"), "\nby edit\nby vi\nby nano\n");
}

TEST(EditCommand, WithoutAPathAndAsTheTextApplication) {
    ShellFixture f;
    ASSERT_TRUE(f.fs().EnsureFile("/a.txt", "alpha\n").ok());
    // A line run without a terminal has no input: the editor draws once and returns.
    std::string out = f.run("edit");
    EXPECT_THAT(out, HasSubstr(" NORMAL | [No Name]"));
    EXPECT_THAT(out, HasSubstr("[New Buffer] -- i to type, Esc then :q! to quit --"));
    EXPECT_EQ(f.shell().LastExit(), 0);
    out = f.run("open editor /a.txt");
    EXPECT_THAT(out, HasSubstr("\"/a.txt\" 1L"));
    EXPECT_THAT(out, HasSubstr("alpha"));
}

}  // namespace
}  // namespace zelko::commands::apps
