/*
 * Checks the index, the search hook, the title and wrapping rules and both windows through the
 * public functions. Documents mostly come from a fakeTree put in place by a ScopedTree, while the
 * manual pages are the real ones, so expected counts are worked out from man::List. Windows are
 * drawn on a test screen and judged by the colours found in given areas. The index is shared by
 * the whole process, so the tests that set one put it back to null at the end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/docs/docs.h"
#include "apps/docs/internal/tree.h"
#include "base/thread_annotations.h"
#include "desktop/wm/canvas_testing.h"
#include "desktop/wm/wm.h"
#include "graphics/framebuffer/framebuffer.h"
#include "platform/man/man.h"

namespace zelko::docs {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A document tree of the test's own: files in listing order, some of them unreadable, or a
// listing that fails.
class fakeTree final : public internal::DocTree {
  public:
    // Pairs of file name and text.
    std::vector<std::pair<std::string, std::string>> files;
    // Names that List still reports but Read refuses, so that callers meet a listed file they
    // cannot open.
    std::vector<std::string> unreadable;
    bool listFails = false;

    base::Result<std::vector<std::string>> List() const override {
        if (listFails) return base::Error::New("fake: cannot list");
        std::vector<std::string> out;
        for (const auto& f : files) out.push_back(f.first);
        return out;
    }
    base::Result<std::string> Read(std::string_view name) const override {
        // Checked before the files, so a name in both lists fails even though its text is there.
        for (const std::string& u : unreadable)
            if (u == name) return base::Error::New("fake: unreadable");
        for (const auto& f : files)
            if (f.first == name) return f.second;
        // The NotFound code sets a missing file apart from an unreadable one, which gets a plain
        // error.
        return base::Error::New("fake: missing", base::ErrorCode::NotFound);
    }
};

using screen = wm::testing::Screen;

// These must equal the colours the windows paint with: the tests look for exact pixel values.
constexpr wm::Color kBackground = 0xff101620;
constexpr wm::Color kHeading = 0xff4f9dff;
constexpr wm::Color kText = 0xffb0c8e0;

// Counted at run time, so adding or removing a manual page leaves the expectations valid.
size_t manCount() {
    return man::List().size();
}

TEST(MdTitle, TakesTheFirstHeadingWithText) {
    const struct {
        std::string text, want;
    } cases[] = {
        {"no heading here\nnor here", "file.md"},
        {"", "file.md"},
        {"intro\n## Notes\n# Later", "Notes"},
        {"#\n##  \t \n###   Deep  title  \nx", "Deep  title"},
        {"  # indented is no heading\n#Tight", "Tight"},
        {"#### #  hashes # inside", "hashes # inside"},
    };
    // "file.md" is expected where no line qualifies. In the "Deep  title" case two headings made
    // of marks alone are passed over, the outer blanks are trimmed and the double blank inside
    // stays.
    for (const auto& c : cases) EXPECT_EQ(mdTitle(c.text, "file.md"), c.want) << c.text;
}

TEST(WrapText, BreaksAtTheLastBlankWithinTheWidth) {
    const std::string hundred(100, 'x');
    const struct {
        std::string text;
        size_t width;
        std::vector<std::string> want;
    } cases[] = {
        {hundred, 48, {std::string(48, 'x'), std::string(48, 'x'), "xxxx"}},
        {"", 48, {""}},
        {"a\n\nb", 48, {"a", "", "b"}},
        {"one two three", 8, {"one two", "three"}},
        {"one two three", 7, {"one", "two", "three"}},
        {"one   two three", 5, {"one ", "two", "three"}},  // blanks before the cut stay
        {" abcdefgh", 4, {" abc", "defg", "h"}},           // a blank at 0 does not count
        {"ab cdefgh", 3, {"ab", "cde", "fgh"}},
        {"exactly8", 8, {"exactly8"}},
        {"abc", 0, {"a", "b", "c"}},  // no width is taken as one byte, not an endless loop
    };
    // "one   two three" at 5 finds its blank at index 4, so the row is the 4 bytes "one " and the
    // blanks after the cut are dropped. "ab cdefgh" at 3 breaks at the blank at 2, then cuts the
    // rest every 3 bytes.
    for (const auto& c : cases) EXPECT_EQ(wrapText(c.text, c.width), c.want) << c.text;
}

TEST(BuildIndex, HoldsEveryPageAndEveryReadableDocument) {
    fakeTree tree;
    tree.files = {
        {"b.md", "# Bee\nbuzzing words"}, {"bad.md", "xyzzyunread"}, {"a.md", "plain buzzing"}};
    tree.unreadable = {"bad.md"};
    const internal::ScopedTree scope(tree);
    const std::unique_ptr<searchd::Index> idx = BuildIndex();
    // The 2 stands for b.md and a.md; bad.md is listed but cannot be read and is skipped.
    EXPECT_EQ(idx->Size(), manCount() + 2);
    const std::vector<searchd::Hit> hits = idx->Search("buzzing", 0);
    ASSERT_EQ(hits.size(), 2u);
    std::map<std::string, std::string> titles;
    // Collecting into a map makes the check independent of the order of the hits.
    for (const auto& h : hits) titles[h.Path] = h.Title;
    EXPECT_EQ(titles,
              (std::map<std::string, std::string>{{"doc:a.md", "a.md"}, {"doc:b.md", "Bee"}}));

    // A manual page: its name as path, "name(section)" as title, all fields as text.
    const std::vector<searchd::Hit> ls = idx->Search("ls", 1);
    ASSERT_EQ(ls.size(), 1u);
    EXPECT_EQ(ls[0].Path, "ls");
    EXPECT_EQ(ls[0].Title, "ls(1)");
    EXPECT_THAT(idx->Search("xyzzyunread", 0), IsEmpty());

    // The scope holds the tree's address, so this change reaches BuildIndex without a new scope.
    // Only the manual pages are left then.
    tree.listFails = true;
    EXPECT_EQ(BuildIndex()->Size(), manCount());
}

TEST(BuildIndex, TheEmbeddedDocumentsAreAllReadable) {
    const base::Result<std::vector<std::string>> names = internal::EmbeddedTree().List();
    ASSERT_TRUE(names.ok());
    ASSERT_FALSE(names->empty());
    for (const std::string& n : *names) {
        const base::Result<std::string> text = internal::EmbeddedTree().Read(n);
        ASSERT_TRUE(text.ok()) << n;
        // With an empty fallback, an empty title can only mean that the document has no heading
        // with text.
        EXPECT_NE(mdTitle(*text, ""), "") << n;
    }
    // One entry for each listed file on top of the pages shows that BuildIndex skipped none.
    EXPECT_EQ(BuildIndex()->Size(), manCount() + names->size());
    const base::Result<std::string> missing = internal::EmbeddedTree().Read("nope.md");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(base::IsNotFound(missing.error()));
}

class SearchHookTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // vi.md holds only the converted words, raw.md only the typed spelling and both.md the two
        // together, so the results show which variant found what and whether a path comes twice.
        // The five p pages share one text for the tests of the limit.
        auto idx = std::make_shared<searchd::Index>();
        idx->Add("doc:vi.md", "Tiếng Việt", "tiếng việt\nvăn bản");
        idx->Add("doc:raw.md", "Raw", "the letters tieengs as typed");
        idx->Add("doc:both.md", "Both", "tiếng and tieengs tieengs tieengs");
        for (const char* p : {"p1", "p2", "p3", "p4", "p5"})
            idx->Add(p, std::string(p) + "(1)", "five");
        SetIndex(idx);
    }
    // Drops the fixture's index so that it cannot leak into other tests.
    void TearDown() override { SetIndex(nullptr); }

    static std::vector<std::string> names(const std::vector<wm::App>& apps) {
        std::vector<std::string> out;
        for (const wm::App& a : apps) out.push_back(a.Name);
        return out;
    }
};

TEST_F(SearchHookTest, SearchesTheTelexConversionFirstAndListsEachPathOnce) {
    const std::vector<wm::App> apps = SearchHook("tieengs vieetj", 6);
    // Telex gives "tiếng việt": vi.md (both words) and both.md; the raw text then adds raw.md
    // while both.md, found again, keeps its first place.
    EXPECT_THAT(names(apps), ElementsAre("Tiếng Việt", "Both", "Raw"));
    EXPECT_EQ(apps[0].Desc, "tiếng việt văn b");  // 21 bytes: ả would pass 22; line feed as blank
    // New runs the lambda stored in the entry, which calls NewViewer with the path and title
    // captured from the hit.
    const std::shared_ptr<wm::Window> win = apps[0].New();
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->Title, "Tiếng Việt");
}

TEST_F(SearchHookTest, CountLimitsTheEntries) {
    EXPECT_EQ(SearchHook("five", 2).size(), 2u);
    // The five pages have equal texts, so this order depends on how the index ranks equal matches.
    EXPECT_THAT(names(SearchHook("five", 2)), ElementsAre("p1(1)", "p2(1)"));
    EXPECT_EQ(SearchHook("five", 10).size(), 5u);
    EXPECT_THAT(SearchHook("five", 0), IsEmpty());
    // A negative limit has to be caught before it is converted to an unsigned size.
    EXPECT_THAT(SearchHook("five", -3), IsEmpty());
    EXPECT_THAT(SearchHook("", 6), IsEmpty());
    // Both the converted and the typed spelling have matches, but the limit covers all variants
    // together, not each one.
    EXPECT_THAT(SearchHook("tieengs", 1), ::testing::SizeIs(1));
}

TEST_F(SearchHookTest, DescriptionsEndOnWholeCharacters) {
    auto idx = std::make_shared<searchd::Index>();
    idx->Add("d", "D", "word ééééééééééééééé");  // 5 bytes, then 2 bytes a character
    // Takes the place of the fixture's index; TearDown clears this one too.
    SetIndex(idx);
    const std::vector<wm::App> apps = SearchHook("word", 1);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].Desc, "word éééééééé");  // 21 bytes: the 22nd would split a character
}

TEST(SearchHook, FindsTheEmbeddedDocumentsAndPagesOfTheBuiltIndex) {
    SetIndex(BuildIndex());
    const std::vector<wm::App> vi = SearchHook("tieengs vieetj", 6);
    ASSERT_FALSE(vi.empty());
    // Depends on the real embedded texts: the best match for these words must have this first
    // heading.
    EXPECT_EQ(vi[0].Name, "Input methods");
    const std::vector<wm::App> ls = SearchHook("ls", 1);
    ASSERT_EQ(ls.size(), 1u);
    EXPECT_EQ(ls[0].Name, "ls(1)");
    EXPECT_EQ(ls[0].New()->Title, "ls(1)");
    SetIndex(nullptr);
}

TEST(SearchHook, AnswersNothingWithoutAnIndex) {
    // Set explicitly, so the result does not depend on which tests ran before.
    SetIndex(nullptr);
    EXPECT_THAT(SearchHook("ls", 6), IsEmpty());
}

// What each of the viewer's 25 line rows shows: 'H' drawn in the heading colour, 'T' in the
// text colour, '.' nothing.
std::string rowKinds(wm::Window& w) {
    screen s(418, 330);
    w.Draw(s.canvas);
    std::string out;
    // Rows lie 12 pixels apart from y 10; the last start within the bound is 10 + 24 · 12 = 298,
    // which makes 25 rows. The heading colour is tested first, so a row holding both colours would
    // count as 'H'.
    for (int y = 10; y <= 300; y += 12)
        out += s.Any(10, y, 400, 8, kHeading) ? 'H' : s.Any(10, y, 400, 8, kText) ? 'T' : '.';
    return out;
}

TEST(Viewer, ShowsThePageSectionsThatHaveText) {
    const std::optional<man::Page> pwd = man::Lookup("pwd");
    ASSERT_TRUE(pwd.has_value());
    // The expected string below has no place for these two sections, so a page that gained one
    // stops the test here instead of failing with a puzzling row pattern.
    ASSERT_TRUE(pwd->Options.empty() && pwd->Examples.empty());
    // The upper-case path must still find the page "pwd".
    std::unique_ptr<wm::Window> w = NewViewer("PWD", "pwd(1)");
    EXPECT_EQ(w->X, 200);
    EXPECT_EQ(w->Y, 120);
    EXPECT_EQ(w->W, 420);
    EXPECT_EQ(w->H, 320);
    EXPECT_EQ(w->Title, "pwd(1)");
    // SYNOPSIS, DESCRIPTION and SEE ALSO (drawn plain: it holds a blank), each followed by
    // its wrapped text and one empty line; no OPTIONS, no EXAMPLES.
    std::string want = "HT.H";
    want += std::string(wrapText(pwd->Desc, 48).size(), 'T');
    want += ".T";
    want += std::string(wrapText(pwd->SeeAlso, 48).size(), 'T');
    want += '.';
    // Pads the unused rows with '.', or cuts the string at the 25 rows that the viewer can show.
    want.resize(25, '.');
    EXPECT_EQ(rowKinds(*w), want);
}

TEST(Viewer, NamesWhatItCannotFind) {
    fakeTree tree;
    // The lines land at y 10, 22 and 34; the 60 letters wrap at 48 bytes into rows at y 46 and 58.
    tree.files = {{"here.md", "# Here\nHELLO\nSEE ALSO\n" + std::string(60, 'z')}};
    const internal::ScopedTree scope(tree);
    const struct {
        std::string path;
        bool found;
    } cases[] = {{"nosuchpage", false},
                 {"doc:gone.md", false},
                 {"doc:", false},
                 {"doc", false},
                 {"doc:here.md", true}};
    // "doc:" has an empty file name and "doc" lacks the colon, so neither names an existing
    // document or page. They must end in the same single line as a name that is simply missing.
    for (const auto& c : cases) {
        std::unique_ptr<wm::Window> w = NewViewer(c.path, "t");
        screen s(418, 330);
        w->Draw(s.canvas);
        EXPECT_EQ(s.At(0, 0), kBackground);
        // Holds in both cases: the first row shows either the not-found line or the plain "#
        // Here".
        EXPECT_TRUE(s.Any(10, 10, 400, 8, kText)) << c.path;
        if (c.found) {
            // "# Here" has a blank: plain; "HELLO" stands out; "SEE ALSO" has a blank: plain.
            EXPECT_FALSE(s.Any(10, 10, 400, 8, kHeading));
            EXPECT_TRUE(s.Any(10, 22, 400, 8, kHeading));
            EXPECT_FALSE(s.Any(10, 34, 400, 8, kHeading));
            EXPECT_TRUE(s.Any(10, 34, 400, 8, kText));
            EXPECT_TRUE(s.Any(10, 58, 400, 8, kText));  // the wrapped rest: 48 then 12 bytes
        } else {
            EXPECT_FALSE(s.Any(10, 22, 400, 280, kText)) << c.path;  // one line only
        }
    }
}

TEST(Viewer, DrawsAtMostTwentyFiveLines) {
    fakeTree tree;
    std::string text;
    for (int i = 0; i < 40; i++) text += "line\n";
    tree.files = {{"long.md", text}};
    const internal::ScopedTree scope(tree);
    std::unique_ptr<wm::Window> w = NewViewer("doc:long.md", "long");
    // Taller than the window, so a 26th line at y 310 would land inside the picture and be noticed
    // rather than clipped.
    screen s(418, 400);
    w->Draw(s.canvas);
    EXPECT_TRUE(s.Any(10, 298, 100, 8, kText));    // the 25th line, at y 298
    EXPECT_FALSE(s.Any(10, 306, 100, 94, kText));  // nothing from y 310 down
}

class ListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // skip.md is also marked unreadable, so the list should hold two documents: one titled by
        // its heading, the other by its file name.
        tree_.files = {{"one.md", "# First Doc\ntext"}, {"skip.md", ""}, {"two.md", "no title"}};
        tree_.unreadable = {"skip.md"};
        fb_ = std::shared_ptr<framebuffer::FB>(framebuffer::FB::NewOffscreen(1280, 800));
        // Both clocks stand still at their zero values, so nothing here depends on the real time.
        wm_ = wm::WM::New(fb_,
                          wm::Clock{[] { return base::MonoTime{}; }, [] { return base::Time{}; }});
        win_ = New(wm_.get());
    }
    // The titles of the windows the click put on the stack.
    std::vector<std::string> clickAt(int y) NO_THREAD_SAFETY_ANALYSIS {
        // The window manager's lock is held across OnClick and the reads of the window stack, so
        // the callback has to work with the lock already taken.
        base::MutexLock lock(wm_->mu);
        // Windows opened by the click are appended behind this position; the result is empty when
        // none was.
        const size_t before = wm_->wins.size();
        win_->OnClick(20, y);
        std::vector<std::string> out;
        for (size_t i = before; i < wm_->wins.size(); i++) out.push_back(wm_->wins[i]->Title);
        return out;
    }
    size_t entries() const { return manCount() + 2; }

    fakeTree tree_;
    // Declared after tree_, so the override ends before the tree it points to is destroyed. SetUp
    // fills the tree later, which works because only its address is held.
    internal::ScopedTree scope_{tree_};
    std::shared_ptr<framebuffer::FB> fb_;
    std::shared_ptr<wm::WM> wm_;
    // Declared after wm_ and therefore destroyed before it; the window only borrows the manager.
    std::unique_ptr<wm::Window> win_;
};

TEST_F(ListTest, OpensTheRowUnderAClick) {
    EXPECT_EQ(win_->X, 120);
    EXPECT_EQ(win_->Y, 50);
    EXPECT_EQ(win_->W, 380);
    EXPECT_EQ(win_->H, 480);
    EXPECT_EQ(win_->Title, "Docs");
    const std::vector<std::string> names = man::List();
    EXPECT_THAT(clickAt(10), IsEmpty());  // the heading
    EXPECT_THAT(clickAt(29), IsEmpty());
    EXPECT_THAT(clickAt(30), ElementsAre(names[0] + "(1)"));
    // Rows are 18 pixels high from y 30, so the second covers 48 to 65 and this is its last pixel
    // line.
    EXPECT_THAT(clickAt(30 + 18 + 17), ElementsAre(names[1] + "(1)"));
    // Scrolling counts in entries: moving by the number of pages brings the first document to the
    // top row.
    win_->OnScroll(static_cast<int>(manCount()));  // the documents come after the pages
    EXPECT_THAT(clickAt(30), ElementsAre("First Doc"));
    EXPECT_THAT(clickAt(48), ElementsAre("two.md"));
    EXPECT_THAT(clickAt(66), IsEmpty());  // below the last entry
}

TEST_F(ListTest, ScrollingStaysWithinTheEntries) {
    win_->OnScroll(1'000'000);
    // The scroll stops with the last entry in the top row, so the list can never be scrolled to
    // nothing.
    EXPECT_THAT(clickAt(30), ElementsAre("two.md"));
    // The offset is already above 0 here, so adding the largest int without care would overflow.
    win_->OnScroll(2'147'483'647);  // no overflow past the end either
    EXPECT_THAT(clickAt(30), ElementsAre("two.md"));
    win_->OnScroll(-2'147'483'647);
    EXPECT_THAT(clickAt(30), ElementsAre(man::List()[0] + "(1)"));
}

TEST_F(ListTest, DrawsTheRowsThatFitAndTheHint) {
    // The expected positions below follow from this height of 453: the row limit is 437 and the
    // hint sits at 441.
    screen s(378, 453);
    win_->Draw(s.canvas);
    EXPECT_EQ(s.At(0, 0), kBackground);
    EXPECT_TRUE(s.Any(10, 8, 200, 8, 0xffffffff));  // the heading
    EXPECT_TRUE(s.Any(10, 30, 30, 8, 0xff506880));  // "man"
    EXPECT_TRUE(s.Any(50, 30, 200, 8, kText));      // its title
    // Rows go on while y < H − 16 = 437: the last at 30 + 18·22 = 426.
    EXPECT_TRUE(s.Any(50, 426, 200, 8, kText));
    EXPECT_TRUE(s.Any(10, 441, 300, 8, 0xff506880));  // the hint at H − 12
    // The next row would start at y 444, so text in the title colour here would mean that a row
    // runs into the hint.
    EXPECT_FALSE(s.Any(50, 441, 300, 12, kText));
}

TEST(List, AClickWithoutAWindowManagerOpensNothing) {
    std::unique_ptr<wm::Window> w = New(nullptr);
    w->OnClick(20, 30);  // must not crash
    SUCCEED();
}

}  // namespace
}  // namespace zelko::docs
