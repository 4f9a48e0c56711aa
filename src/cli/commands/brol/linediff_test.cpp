#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/proc.h"
#include "cli/commands/brol/internal/brol.h"

namespace zelko::commands::brol {
namespace {

using lines = std::vector<std::string>;

// The ops as "<op><text>" strings, to compare with a literal list.
lines opStrings(const std::vector<diffOp>& ops) {
    lines out;
    for (const diffOp& d : ops) out.push_back(std::string(1, d.op) + d.text);
    return out;
}

// Numbered lines "<tag>1" to "<tag>n", each ending in a newline.
std::string numbered(int n, const std::string& tag = "line ") {
    std::string out;
    for (int i = 1; i <= n; i++) out += tag + std::to_string(i) + "\n";
    return out;
}

TEST(BrolLineDiff, SplitLinesDropsOneFinalNewline) {
    struct row {
        std::string text;
        lines want;
    };
    const row rows[] = {
        {"", {}},
        {"\n", {""}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\n\n", {"a", ""}},
        {"a\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"\n\na", {"", "", "a"}},
        {"a\r\nb\r\n", {"a\r", "b\r"}},
    };
    for (const row& r : rows)
        EXPECT_EQ(splitLines(r.text), r.want) << testing::PrintToString(r.text);
}

TEST(BrolLineDiff, ComparisonTrimsHeadAndTailAndDeletesFirstOnTies) {
    struct row {
        std::string name;
        lines a, b, want;
    };
    const row rows[] = {
        {"one line changed", {"a", "b", "c"}, {"a", "B", "c"}, {" a", "-b", "+B", " c"}},
        {"swap: the deletion comes first", {"a", "b"}, {"b", "a"}, {"-a", " b", "+a"}},
        {"insertion in the middle", {"a", "c"}, {"a", "b", "c"}, {" a", "+b", " c"}},
        {"deletion at the top", {"x", "a", "b"}, {"a", "b"}, {"-x", " a", " b"}},
        {"everything new", {}, {"a", "b"}, {"+a", "+b"}},
        {"everything gone", {"a", "b"}, {}, {"-a", "-b"}},
        {"equal", {"a", "b"}, {"a", "b"}, {" a", " b"}},
        {"the tail never reaches into the head", {"a", "a"}, {"a"}, {" a", "-a"}},
        {"tie between two changes", {"p", "x", "q"}, {"p", "y", "q"}, {" p", "-x", "+y", " q"}},
    };
    for (const row& r : rows) EXPECT_EQ(opStrings(lineDiff(r.a, r.b)), r.want) << r.name;
    // lcsDiff alone keeps its rule for what is left once one side ends.
    EXPECT_EQ(opStrings(lcsDiff({"a", "b", "c"}, {"c"})), (lines{"-a", "-b", " c"}));
    EXPECT_EQ(opStrings(lcsDiff({"c"}, {"a", "b", "c"})), (lines{"+a", "+b", " c"}));
}

// The comparison as a plain table of lengths, filled from the bottom right, and its walk.
std::vector<diffOp> tableDiff(const lines& a, const lines& b) {
    const size_t m = a.size(), n = b.size();
    std::vector<std::vector<int>> L(m + 1, std::vector<int>(n + 1, 0));
    for (size_t i = m; i-- > 0;) {
        for (size_t j = n; j-- > 0;)
            L[i][j] = a[i] == b[j] ? L[i + 1][j + 1] + 1 : std::max(L[i + 1][j], L[i][j + 1]);
    }
    std::vector<diffOp> out;
    size_t i = 0, j = 0;
    while (i < m && j < n) {
        if (a[i] == b[j]) {
            out.push_back({' ', a[i++]});
            j++;
        } else if (L[i + 1][j] < L[i][j + 1]) {
            out.push_back({'+', b[j++]});
        } else {
            out.push_back({'-', a[i++]});
        }
    }
    while (i < m) out.push_back({'-', a[i++]});
    while (j < n) out.push_back({'+', b[j++]});
    return out;
}

// Random texts over few distinct lines (many ties), sizes on both sides of the 64-line words,
// either side the longer: the comparison walks as the plain table does.
void expectWalksAsTable(uint32_t seed) {
    std::mt19937 rng(seed);
    const size_t sizes[] = {0, 1, 2, 5, 63, 64, 65, 127, 129, 200};
    for (size_t m : sizes) {
        for (size_t n : sizes) {
            for (int alphabet : {2, 5, 40}) {
                std::uniform_int_distribution<int> pick(0, alphabet - 1);
                lines a, b;
                for (size_t i = 0; i < m; i++) a.push_back(std::to_string(pick(rng)));
                for (size_t i = 0; i < n; i++) b.push_back(std::to_string(pick(rng)));
                ASSERT_EQ(opStrings(lcsDiff(a, b)), opStrings(tableDiff(a, b)))
                    << m << "x" << n << " over " << alphabet;
            }
        }
    }
}

TEST(BrolLineDiff, TheComparisonWalksAsThePlainTableDoes) {
    expectWalksAsTable(20261229);
}

TEST(BrolLineDiff, MiddlesPastTheTableBoundAreListedWithoutComparing) {
    // 2,000 old by 1,001 new middle lines: 2,002,000 cells, past the bound. The two sides
    // share every new line, so a comparison would find them.
    lines a, b;
    for (int i = 0; i < 2000; i++) a.push_back("l" + std::to_string(i));
    for (int i = 0; i < 1001; i++) b.push_back("l" + std::to_string(i * 2 + 1));
    a.insert(a.begin(), "head");
    b.insert(b.begin(), "head");
    const std::vector<diffOp> listed = lineDiff(a, b);
    ASSERT_EQ(listed.size(), 1u + 2000 + 1001);
    EXPECT_EQ(listed[0].op, ' ');
    for (size_t i = 1; i <= 2000; i++) ASSERT_EQ(listed[i].op, '-') << i;
    for (size_t i = 2001; i < listed.size(); i++) ASSERT_EQ(listed[i].op, '+') << i;

    // 2,000 by 1,000 is within it and compared line by line: 1,000 kept, 1,000 deleted.
    b.pop_back();
    const std::vector<diffOp> compared = lineDiff(a, b);
    size_t kept = 0, deleted = 0;
    for (const diffOp& d : compared) {
        kept += d.op == ' ';
        deleted += d.op == '-';
    }
    EXPECT_EQ(kept, 1u + 1000);
    EXPECT_EQ(deleted, 1000u);
    EXPECT_EQ(compared.size(), 1u + 2000);
}

TEST(BrolLineDiff, UnifiedHunks) {
    struct row {
        std::string name;
        std::string oldText, newText;
        lines want;
    };
    const std::string ten = numbered(10, "");
    const row rows[] = {
        {"one change", "a\nb\nc\n", "a\nB\nc\n", {"@@ -1,3 +1,3 @@", " a", "-b", "+B", " c"}},
        {"only the final newline differs", "a\nb", "a\nb\n", {}},
        {"equal", "a\n", "a\n", {}},
        {"both empty", "", "", {}},
        {"a new file of one line", "", "x\n", {"@@ -1,0 +1,1 @@", "+x"}},
        {"a file emptied of its one line", "x\n", "", {"@@ -1,1 +1,0 @@", "-x"}},
        {"context is cut at both ends",
         ten,
         "1\n2\n3\n4\nfive\n6\n7\n8\n9\n10\n",
         {"@@ -2,7 +2,7 @@", " 2", " 3", " 4", "-5", "+five", " 6", " 7", " 8"}},
        {"six unchanged lines between two changes: one hunk",
         "a\n1\n2\n3\n4\n5\n6\nb\n",
         "A\n1\n2\n3\n4\n5\n6\nB\n",
         {"@@ -1,8 +1,8 @@", "-a", "+A", " 1", " 2", " 3", " 4", " 5", " 6", "-b", "+B"}},
        {"seven unchanged lines between two changes: two hunks",
         "a\n1\n2\n3\n4\n5\n6\n7\nb\n",
         "A\n1\n2\n3\n4\n5\n6\n7\nB\n",
         {"@@ -1,4 +1,4 @@", "-a", "+A", " 1", " 2", " 3", "@@ -6,4 +6,4 @@", " 5", " 6", " 7",
          "-b", "+B"}},
        {"an insertion counts on the new side only",
         "a\nb\n",
         "a\nx\ny\nb\n",
         {"@@ -1,2 +1,4 @@", " a", "+x", "+y", " b"}},
    };
    for (const row& r : rows) EXPECT_EQ(unifiedDiff(r.oldText, r.newText, 3), r.want) << r.name;
    // No context at all: the hunk holds the change alone.
    EXPECT_EQ(unifiedDiff(ten, "1\n2\n3\n4\nfive\n6\n7\n8\n9\n10\n", 0),
              (lines{"@@ -5,1 +5,1 @@", "-5", "+five"}));
}

TEST(BrolLineDiff, ColouredHunks) {
    EXPECT_EQ(colorHunks({}, 200), "\033[2m  (no change)\033[0m\n");
    EXPECT_EQ(colorHunks({"@@ -1,2 +1,2 @@", " a", "-b", "+B"}, 200),
              "  \033[36m@@ -1,2 +1,2 @@\033[0m\n"
              "   a\033[0m\n"
              "  \033[31m-b\033[0m\n"
              "  \033[32m+B\033[0m\n");
    // Headers count towards the limit; the rest is one dim count.
    lines many = {"@@ -1,249 +1,249 @@"};
    for (int i = 1; i < 250; i++) many.push_back("+" + std::to_string(i));
    const std::string shown = colorHunks(many, 200);
    std::istringstream in(shown);
    std::string line, last;
    int count = 0;
    while (std::getline(in, line)) {
        count++;
        last = line;
    }
    EXPECT_EQ(count, 201);
    EXPECT_EQ(last, "\033[2m  … 50 more diff lines\033[0m");
    EXPECT_EQ(colorHunks(many, 250), colorHunks(many, 1000));
}

// Scratch files of one test, removed with it.
class scratchDir {
  public:
    scratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brol-diff-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
    }
    ~scratchDir() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    scratchDir(const scratchDir&) = delete;
    scratchDir& operator=(const scratchDir&) = delete;

    std::string write(const std::string& name, const std::string& text) const {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool ok() const { return !dir_.empty(); }

  private:
    std::string dir_;
};

// The hunk lines as the terminal shows them, back to plain text: the two blanks and the
// colour sequences taken off.
lines uncoloured(const std::string& shown) {
    lines out;
    std::istringstream in(shown);
    std::string line;
    while (std::getline(in, line)) {
        std::string plain;
        for (size_t i = 2; i < line.size(); i++) {
            if (line[i] == '\033') {
                i = line.find('m', i);
                if (i == std::string::npos) break;
                continue;
            }
            plain += line[i];
        }
        out.push_back(plain);
    }
    return out;
}

// GNU patch, given the diff with file headers, rebuilds the new text from the old one. The
// diff keeps no note of a missing final newline, so the rebuilt text is compared line by line;
// when both texts end in a newline it must be the same bytes.
TEST(BrolLineDiff, GnuPatchRebuildsTheNewText) {
    if (::access("/usr/bin/patch", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/patch";
    std::string longOld = numbered(1200), longNew;
    {
        const lines l = splitLines(longOld);
        for (size_t i = 0; i < l.size(); i++) {
            if (i % 97 == 5) continue;  // deleted
            if (i % 89 == 3)
                longNew += "changed " + l[i] + "\n";  // changed
            else
                longNew += l[i] + "\n";
            if (i % 101 == 7) longNew += "inserted after " + l[i] + "\n";
        }
    }
    // Changes at the first and last of 3,000 lines: a middle past the table bound.
    std::string hugeOld = numbered(3000), hugeNew = "first\n" + numbered(3000).substr(7) + "last\n";
    struct row {
        std::string name, oldText, newText;
    };
    const std::vector<row> rows = {
        {"insertion in the middle", "a\nb\nc\nd\ne\nf\ng\nh\n", "a\nb\nc\nd\nnew\ne\nf\ng\nh\n"},
        {"insertion at the top", "a\nb\nc\n", "x\ny\na\nb\nc\n"},
        {"insertion at the end", "a\nb\nc\n", "a\nb\nc\nx\n"},
        {"deletion in the middle", numbered(20),
         [] {
             std::string s = numbered(20);
             return s.replace(s.find("line 10\n"), 8, "");
         }()},
        {"deletion at both ends", "a\nb\nc\nd\ne\n", "b\nc\nd\n"},
        {"changes at both ends", numbered(30),
         [] {
             lines l = splitLines(numbered(30));
             l.front() = "FIRST";
             l.back() = "LAST";
             std::string s;
             for (const std::string& line : l) s += line + "\n";
             return s;
         }()},
        {"old without a final newline", "a\nb\nc", "a\nB\nc\n"},
        {"new without a final newline", "a\nb\nc\n", "a\nb\nC"},
        {"neither has a final newline", "one\ntwo", "one\nTWO"},
        {"from an empty file", "", "a\nb\n"},
        {"to an empty file", "a\nb\n", ""},
        {"lines that look like diff syntax", "--- a\n+++ b\n@@ x @@\n- y\n",
         "--- a\n+++ B\n@@ x @@\n+ y\n"},
        {"blank lines and carriage returns", "a\r\n\r\n\nb\r\n", "a\r\n\nb\r\n\n"},
        {"a long file with scattered changes", longOld, longNew},
        {"a long file whose middle is not compared", hugeOld, hugeNew},
    };
    scratchDir dir;
    ASSERT_TRUE(dir.ok());
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const lines hunks = unifiedDiff(r.oldText, r.newText, 3);
        ASSERT_FALSE(hunks.empty());
        ASSERT_EQ(uncoloured(colorHunks(hunks, hunks.size())), hunks);
        std::string patch = "--- a/file\n+++ b/file\n";
        for (const std::string& h : hunks) patch += h + "\n";
        // The hunks compare lines and say nothing of a missing final newline, so patch gets
        // the old text with its last line ended; otherwise it could not match that line.
        const bool ended = r.oldText.empty() || r.oldText.ends_with("\n");
        const std::string oldPath = dir.write("old", ended ? r.oldText : r.oldText + "\n");
        const std::string patchPath = dir.write("diff", patch);
        const std::string outPath = dir.write("new", "");
        auto run =
            base::RunCapture({"/usr/bin/patch", "--batch", "--fuzz=0", "--silent",
                              "--no-backup-if-mismatch", "-o", outPath, "-i", patchPath, oldPath},
                             {}, std::chrono::seconds(30));
        ASSERT_TRUE(run.ok()) << run.error().Message();
        EXPECT_EQ(run.value(), "");
        const std::string rebuilt = dir.read("new");
        EXPECT_EQ(splitLines(rebuilt), splitLines(r.newText));
        if (r.newText.empty() || r.newText.ends_with("\n")) {
            EXPECT_EQ(rebuilt, r.newText);
        }
    }
}

}  // namespace
}  // namespace zelko::commands::brol
