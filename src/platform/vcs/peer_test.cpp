// The store and the diff beside the programs they must agree with: git's object ids and GNU
// diff's minimal line matching. Skipped where the program is not installed.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "base/file.h"
#include "base/proc.h"
#include "base/strconv.h"
#include "platform/vcs/repo.h"
#include "platform/vcs/vcs_testing.h"

namespace zelko::vcs {
namespace {

// The tests write their inputs into a scratch directory and run the other program on them there.
class PeerTest : public testing::ScratchDirTest {
  protected:
    // Asks for permission to execute, so a file that is present but cannot be run also skips the
    // test.
    static bool Installed(const char* path) { return access(path, X_OK) == 0; }
};

TEST_F(PeerTest, BlobIdsEqualGitHashObject) {
    if (!Installed("/usr/bin/git")) GTEST_SKIP() << "git is not installed";
    std::string big;
    for (int i = 0; i < 100000; ++i) big += "line " + std::to_string(i) + "\n";
    // Contents where hashing could go wrong: nothing at all, a missing last line break, zero bytes
    // (the length 10 is passed so that the text does not end at the first), CRLF, invalid UTF-8
    // and a large file.
    const std::vector<std::string> contents = {
        "",
        "hello\n",
        "no line break",
        std::string("nul\0bytes\0", 10),
        "crlf\r\nline\r\n",
        "\xff\xfe invalid utf-8 \xc3",
        "{\"json\": \"<&>\"}\n",
        big,
    };
    // Filters are off so that line endings are hashed as they stand; "--" ends the options.
    std::vector<std::string> argv = {"/usr/bin/git", "hash-object", "--no-filters", "--"};
    for (size_t i = 0; i < contents.size(); ++i)
        argv.push_back(Write("f" + std::to_string(i), contents[i]));
    // The home directory is the scratch one and system settings are ignored, so the machine's git
    // configuration cannot change the result.
    auto out =
        base::RunCapture(argv, {"HOME=" + dir_, "GIT_CONFIG_NOSYSTEM=1", "PATH=/usr/bin:/bin"},
                         std::chrono::seconds(60));
    ASSERT_TRUE(out.ok()) << out.error().Message();
    std::vector<std::string> want;
    // git prints one id per line in the order of its arguments, which is the order of contents.
    for (const std::string& c : contents) want.push_back(hashObject(kBlob, c));
    EXPECT_EQ(splitLines(*out), want);
}

// The unchanged lines of GNU diff --minimal: the old lines less those it removes.
size_t gnuUnchanged(const std::string& oldPath, const std::string& newPath, size_t oldLines) {
    // diff exits with 0 for equal files, 1 for different ones and above 1 for trouble. The test
    // turns the first two into success, so that only real trouble fails the run. The paths arrive
    // as arguments and need no quoting.
    auto out = base::RunCapture(
        {"/bin/sh", "-c", "/usr/bin/diff --minimal -- \"$0\" \"$1\"; test $? -le 1", oldPath,
         newPath},
        {"PATH=/usr/bin:/bin", "LC_ALL=C"}, std::chrono::seconds(60));
    EXPECT_TRUE(out.ok()) << out.error().Message();
    size_t removed = 0;
    // Changed lines appear as a removal and an addition, so counting "< " covers them too. With 10
    // old lines and 3 removed, 7 are unchanged.
    for (const std::string& line : splitLines(out.value_or(""))) removed += line.starts_with("< ");
    return oldLines - removed;
}

// Counts the lines that diffLines marks with two leading spaces, the ones present in both texts.
size_t ourUnchanged(const std::string& oldText, const std::string& newText) {
    size_t unchanged = 0;
    for (const std::string& line : splitLines(diffLines(splitLines(oldText), splitLines(newText))))
        unchanged += line.starts_with("  ");
    return unchanged;
}

// Versions of one file, each an edit of the one before: lines changed, inserted, deleted and
// moved. Without a starting text the lines are drawn from few distinct texts, so that many
// matchings compete.
std::vector<std::string> versions(uint32_t seed, int count, std::vector<std::string> lines = {}) {
    std::mt19937 rng(seed);
    // Gives 0 to n - 1, and n must be above zero. A plain remainder is used because the standard
    // distributions may give different numbers on different libraries, and a seed named in a
    // failure should reproduce it.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    // Between 2 and 13 distinct line texts.
    const int alphabet = 2 + pick(12);
    // Draws 0 to 119 lines, so an empty first version is possible.
    if (lines.empty())
        for (int i = 0, n = pick(120); i < n; ++i)
            lines.push_back("l" + std::to_string(pick(alphabet)));
    std::vector<std::string> out;
    for (int v = 0; v < count; ++v) {
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        // Stored before the edits, so the first version is the starting text itself and the edits
        // after the last one are dropped.
        out.push_back(text);
        // One to eight edits lie between neighbouring versions.
        for (int e = 0, edits = 1 + pick(8); e < edits; ++e) {
            int at = lines.empty() ? 0 : pick(static_cast<int>(lines.size()));
            switch (pick(4)) {
                case 0:
                    lines.insert(lines.begin() + at, "n" + std::to_string(pick(alphabet)));
                    break;
                case 1:
                    if (!lines.empty()) lines.erase(lines.begin() + at);
                    break;
                case 2:
                    if (!lines.empty()) lines[at] = "c" + std::to_string(pick(alphabet));
                    break;
                default:
                    // At least two lines remain after the erase, so the second pick has a valid
                    // range. The line is copied first because erasing destroys it.
                    if (lines.size() > 2) {
                        std::string moved = lines[at];
                        lines.erase(lines.begin() + at);
                        lines.insert(lines.begin() + pick(static_cast<int>(lines.size())), moved);
                    }
            }
        }
    }
    return out;
}

// Compares how many lines stay unchanged and not the outputs themselves, since several matchings
// can be equally long and the two programs may choose different ones.
TEST_F(PeerTest, UnchangedLinesEqualGnuDiffMinimal) {
    if (!Installed("/usr/bin/diff")) GTEST_SKIP() << "diff is not installed";
    int pairs = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        auto vs = versions(seed, 6);
        for (size_t v = 0; v + 1 < vs.size(); ++v) {
            const std::string a = Write("a", vs[v]), b = Write("b", vs[v + 1]);
            EXPECT_EQ(ourUnchanged(vs[v], vs[v + 1]), gnuUnchanged(a, b, splitLines(vs[v]).size()))
                << "seed " << seed << " version " << v;
            ++pairs;
        }
        // Also the first version against the last: many edits apart.
        const std::string a = Write("a", vs.front()), b = Write("b", vs.back());
        EXPECT_EQ(ourUnchanged(vs.front(), vs.back()),
                  gnuUnchanged(a, b, splitLines(vs.front()).size()))
            << "seed " << seed << " first to last";
        ++pairs;
    }
    // 40 seeds with 5 neighbouring pairs and one first-to-last pair each make 240; a loop that
    // quietly ran short would fail here.
    EXPECT_EQ(pairs, 240);
}

TEST_F(PeerTest, UnchangedLinesOfSourceFilesEqualGnuDiffMinimal) {
    if (!Installed("/usr/bin/diff")) GTEST_SKIP() << "diff is not installed";
    // Real text: this package's own sources, edited step by step (braces, blank lines and
    // repeated statements give the matching many choices).
    const char* files[] = {"repo.cpp", "merge.cpp", "diff.cpp", "repo_test.cpp", "merge_test.cpp"};
    uint32_t seed = 1000;
    for (const char* name : files) {
        auto text = base::ReadFile(std::string(ZELKO_VCS_SOURCE_DIR) + "/" + name);
        ASSERT_TRUE(text.ok()) << text.error().Message();
        // Each file gets its own seed, and with it another series of edits.
        auto vs = versions(seed++, 8, splitLines(*text));
        for (size_t v = 1; v < vs.size(); ++v) {
            // Each version is compared with its predecessor and with the unedited file, so both
            // small and accumulated changes are covered.
            for (size_t from : {v - 1, size_t{0}}) {
                const std::string a = Write("a", vs[from]), b = Write("b", vs[v]);
                EXPECT_EQ(ourUnchanged(vs[from], vs[v]),
                          gnuUnchanged(a, b, splitLines(vs[from]).size()))
                    << name << " version " << from << " to " << v;
            }
        }
    }
}

}  // namespace
}  // namespace zelko::vcs
