/*
 * Drives the file manager by sending key events to its window callback, painting onto an in-memory
 * canvas, and comparing its record, the pixels and the stored files with what is expected. The
 * Files fixture installs a service caller over a fresh in-memory host, so the window's operations
 * go through that caller while the tests create and read files beside it. A listing is not live:
 * after a test adds files or sets cwd by hand, load() or the refresh key must run before names()
 * or select() can see the change. Gofmt adds a formatter that blocks until the test releases it,
 * which makes the states before, during and after a background run reachable without timing luck.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apps/files/files.h"
#include "apps/files/internal/veskar.h"
#include "base/sync.h"
#include "base/testing.h"
#include "core/svc/fshost/client.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/proto.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/wm/canvas_testing.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"
#include "graphics/image/image.h"

namespace zelko::files::internal {
namespace {

using namespace std::chrono_literals;
using base::testing::HasErrorText;
using base::testing::IsOk;
using base::testing::IsOkAndHolds;

// These are key codes, not characters. press() sends one as it stands, and type() translates the
// few characters the name prompts need.
constexpr uint16_t kEsc = 1, kBackspace = 14, kEnter = 28, kUp = 103, kDown = 108;
constexpr uint16_t kKeyC = 46, kKeyX = 45, kKeyV = 47, kKeyR = 19, kKeyN = 49, kKeyD = 32;
constexpr uint16_t kKeyY = 21, kKeyG = 34, kKeyF = 33, kKeyA = 30, kKeyB = 48, kKeySlash = 53;
constexpr uint16_t kKeyDot = 52, kKeySpace = 57, kKeyQ = 16;

// A canvas of W × H in memory and readers of what it shows.
using Screen = wm::testing::ShotScreen;

// A caller whose file service answers every listing with one fixed JSON array.
class FixedListing final : public svc::Caller {
  public:
    explicit FixedListing(std::string json) : json_(std::move(json)) {}
    // The method name is ignored, so whatever the window asks gets the same array. TxID and
    // Ordinal are copied from the request so that the reply carries the identity of the call it
    // answers.
    svc::CallResult Call(std::string_view, svc::Msg request) override {
        svc::Msg reply;
        reply.TxID = request.TxID;
        reply.Ordinal = request.Ordinal;
        reply.Data = base::json::RawJSON(json_);
        return svc::CallResult{std::move(reply), std::nullopt};
    }

  private:
    std::string json_;
};

// A file manager over an in-memory file host.
class Files : public ::testing::Test {
  protected:
    // The caller is process-wide state. It has to be in place before open() or New(), whose
    // listing goes through it, and TearDown clears it so that no later test finds a caller built
    // on this fixture's host.
    void SetUp() override { deskenv::SetSvc(std::make_shared<svc::DirectCaller>(*host_)); }
    void TearDown() override { deskenv::SetSvc(nullptr); }

    // A failed ASSERT returns from this helper and not from the test that called it, so the test
    // runs on with the failure recorded. The same holds for file().
    void dir(const std::string& path) { ASSERT_THAT(host_->EnsureDir(path), IsOk()); }
    // A file with its folders made first.
    void file(const std::string& path, const std::string& content) {
        // The folder is everything before the last slash: "/t/sub/f" gives "/t/sub", and "/f.txt"
        // gives "". The path needs a slash, since without one rfind returns npos and the whole
        // name would be made as a folder.
        ASSERT_THAT(host_->EnsureDir(path.substr(0, path.rfind('/'))), IsOk());
        ASSERT_THAT(host_->EnsureFile(path, content), IsOk());
    }
    // Reads from the host directly and not through the installed caller, so a test can still look
    // at a file after it has taken the service away. The bytes are copied inside the callback
    // because the view is only lent to it; a failed scan gives nullopt.
    std::optional<std::string> read(const std::string& path) {
        std::optional<std::string> got;
        auto r = host_->ScanFile(path, [&](std::string_view b) { got = std::string(b); });
        if (!r.ok()) return std::nullopt;
        return got;
    }
    // Uses the fixture's own caller_, whatever is installed process-wide at the moment. A Stat
    // that fails for another reason also counts as absent.
    bool exists(const std::string& path) {
        svc::FsClient fs(caller_);
        return fs.Stat(path).ok();
    }
    // The window's record, listing `at`.
    std::shared_ptr<veskarApp> open(const std::string& at) {
        // built_ keeps the window that press() talks to, and the returned pointer shares its
        // record, so tests can read and set fields between keys. A second open() replaces both.
        built_ = buildVeskar(at);
        return built_.app;
    }
    // The last 1 marks a key going down; BrowsingKeys sends 0 there for a release. Going through
    // OnKey lets the window decide whether the prompt, the viewer or the listing gets the key.
    void press(uint16_t code) { built_.window->OnKey(input::Event{1, code, 1}); }
    // Knows just the characters listed here. Tests that need another name, such as "taken" or
    // "have", write it into prompt->buf instead, because an unknown character is recorded as a
    // failure and not typed.
    void type(std::string_view keys) {
        for (char ch : keys) {
            switch (ch) {
                case 'a':
                    press(kKeyA);
                    break;
                case 'b':
                    press(kKeyB);
                    break;
                case 'q':
                    press(kKeyQ);
                    break;
                case '/':
                    press(kKeySlash);
                    break;
                case '.':
                    press(kKeyDot);
                    break;
                case ' ':
                    press(kKeySpace);
                    break;
                default:
                    ADD_FAILURE() << "no key for " << ch;
            }
        }
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const svc::DirEntry& e : built_.app->entries) out.push_back(e.Name);
        return out;
    }
    // Selects the listed entry by name.
    void select(const std::string& name) {
        // Sets sel without key presses, so the scroll position is left as it was until the next
        // draw. If the name is missing, sel keeps its old value and the test goes on with a
        // failure recorded.
        const auto n = names();
        for (size_t i = 0; i < n.size(); i++) {
            if (n[i] == name) {
                built_.app->sel = static_cast<int>(i);
                return;
            }
        }
        ADD_FAILURE() << name << " is not listed";
    }

    // The order of these three matters: caller_ is constructed from *host_, so host_ must come
    // first, and destruction in reverse drops the window and its record before the caller and the
    // host.
    std::unique_ptr<svc::FsHost> host_ = svc::NewFsHost();
    svc::DirectCaller caller_{*host_};
    builtVeskar built_;
};

// The unit is chosen before rounding: 1048575 is one byte short of 1 MiB, so it stays in K and
// rounds up to "1024.0K". There is no unit above M, so 10 GiB reads "10240.0M". The LL is needed
// because 10 << 30 does not fit a 32-bit int.
TEST(FormatSize, Table) {
    const struct {
        int64_t n;
        const char* want;
    } cases[] = {
        {0, "0B"},         {1023, "1023B"},          {1024, "1.0K"},
        {2048, "2.0K"},    {1048575, "1024.0K"},     {1048576, "1.0M"},
        {1572864, "1.5M"}, {10LL << 30, "10240.0M"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatSize(c.n), c.want) << c.n;
}

TEST(Targets, NamesAndTheirRefusals) {
    EXPECT_EQ(joinTarget("/a", "b.txt"), "/a/b.txt");
    // Just the last element of the name survives: "x/y/" loses its trailing slash and then its
    // "x", which leaves /a/y. An empty name becomes "." and cleans away to the folder itself,
    // while "/" yields the root and not /a.
    EXPECT_EQ(joinTarget("/a", "x/y/"), "/a/y");
    EXPECT_EQ(joinTarget("/a", ""), "/a");
    EXPECT_EQ(joinTarget("/a", "/"), "/");

    const struct {
        const char* name;
        const char* renameWant;  // path, or the error text
        const char* newDirWant;
        bool ok;
    } cases[] = {
        {"b", "/d/b", "/d/b", true},
        {"  b c ", "/d/b c", "/d/b c", true},
        {"", "a name cannot be empty", "a name cannot be empty", false},
        {"   ", "a name cannot be empty", "a name cannot be empty", false},
        {"a/b", "a name cannot contain '/' — use copy/paste to move it",
         "a folder name cannot contain '/'", false},
        {".", "\".\" is not a name", "\".\" is not a name", false},
        {" .. ", "\"..\" is not a name", "\"..\" is not a name", false},
    };
    // renameTarget gets the old path and keeps its folder, so "/d/old" and "/d" lead to the same
    // /d/b. Trimming comes before the checks: " .. " is refused as "..", and "  b c " loses its
    // outer blanks but keeps the inner one. The two functions differ here in their message for a
    // slash.
    for (const auto& c : cases) {
        auto r = renameTarget("/d/old", c.name);
        auto n = newDirTarget("/d", c.name);
        if (c.ok) {
            EXPECT_THAT(r, IsOkAndHolds(std::string(c.renameWant))) << c.name;
            EXPECT_THAT(n, IsOkAndHolds(std::string(c.newDirWant))) << c.name;
        } else {
            EXPECT_THAT(r, HasErrorText(c.renameWant)) << c.name;
            EXPECT_THAT(n, HasErrorText(c.newDirWant)) << c.name;
        }
    }
}

TEST(FreeName, CopyNamesBeforeTheExtension) {
    const struct {
        const char* name;
        bool isDir;
        std::set<std::string> taken;
        const char* want;
    } cases[] = {
        {"a.txt", false, {"a.txt"}, "a (copy).txt"},
        {"a.txt", false, {"a.txt", "a (copy).txt"}, "a (copy 2).txt"},
        {"a.txt", false, {"a.txt", "a (copy).txt", "a (copy 2).txt"}, "a (copy 3).txt"},
        {"x.tar.gz", false, {"x.tar.gz"}, "x.tar (copy).gz"},
        {".bashrc", false, {".bashrc"}, ".bashrc (copy)"},
        {"Makefile", false, {"Makefile"}, "Makefile (copy)"},
        {"v1.2", true, {"v1.2"}, "v1.2 (copy)"},
    };
    // With "a.txt" and "a (copy).txt" taken, the stem "a" and extension ".txt" first give the
    // taken "a (copy).txt", then the free "a (copy 2).txt". If the leading dot of ".bashrc"
    // counted as an extension, the stem would be empty and the copy would be " (copy).bashrc". The
    // isDir flag matters for "v1.2": as a file it would become "v1 (copy).2".
    for (const auto& c : cases) {
        EXPECT_THAT(freeName(c.name, c.isDir, c.taken), IsOkAndHolds(std::string(c.want)))
            << c.name;
    }
}

TEST_F(Files, WindowRecord) {
    auto w = New();
    EXPECT_EQ(w->X, 80);
    EXPECT_EQ(w->Y, 50);
    EXPECT_EQ(w->W, 480);
    EXPECT_EQ(w->H, 360);
    EXPECT_EQ(w->Title, "Files");
    EXPECT_TRUE(w->Buffered);
    EXPECT_TRUE(w->Draw && w->OnKey);
    // OnClick stays empty because the window is worked by keyboard alone.
    EXPECT_FALSE(w->OnClick);
}

TEST_F(Files, ListsFoldersFirstThenByLowerCaseName) {
    dir("/t/beta");
    dir("/t/Alpha");
    file("/t/b.txt", "x");
    file("/t/A.txt", "");
    file("/t/c.go", "");
    auto app = open("/t");
    EXPECT_THAT(names(), ::testing::ElementsAre("Alpha", "beta", "A.txt", "b.txt", "c.go"));
    EXPECT_EQ(app->status, "");
}

TEST_F(Files, RowsThatAreNotOneNameAreLeftOut) {
    // Installed before open(), since opening does the listing. If such rows were kept, ".." would
    // lead Enter or delete to the parent folder, "a/b" to something a level down, and "" to the
    // listed folder itself.
    deskenv::SetSvc(std::make_shared<FixedListing>(
        R"([{"name":"..","is_dir":true,"size":0},{"name":"../etc","is_dir":true,"size":0},)"
        R"({"name":"","is_dir":false,"size":1},{"name":".","is_dir":true,"size":0},)"
        R"({"name":"a/b","is_dir":false,"size":3},{"name":"ok","is_dir":false,"size":2}])"));
    open("/");
    EXPECT_THAT(names(), ::testing::ElementsAre("ok"));
}

TEST_F(Files, WithoutServiceNothingListsOpensOrChanges) {
    dir("/t");
    deskenv::SetSvc(nullptr);
    auto app = open("/");
    EXPECT_TRUE(app->entries.empty());
    app->openFile("x");
    EXPECT_FALSE(app->view);
    // The prompt opens without a service, as it just collects a name. The missing service shows at
    // Enter, and the status puts the operation and the name in front of the reason.
    press(kKeyN);
    type("q");
    press(kEnter);
    EXPECT_EQ(app->status, "new folder q: no filesystem service");
    EXPECT_THAT(fsCopy("/a", "/b"), HasErrorText("no filesystem service"));
}

TEST_F(Files, AFolderThatCannotBeListedIsEmpty) {
    auto app = open("/no/such");
    EXPECT_TRUE(app->entries.empty());
    // Drawing has to cope with no entries at all, where sel is 0 but points at no row. The failed
    // listing is not reported in the status.
    Screen s(478, 333);
    auto c = s.canvas();
    app->draw(c);
    EXPECT_EQ(app->status, "");
}

TEST_F(Files, BrowsingKeys) {
    dir("/t/sub");
    file("/t/sub/f", "x");
    file("/t/z", "");
    auto app = open("/");
    press(kBackspace);  // at the root: nothing
    EXPECT_EQ(app->cwd, "/");
    // Changing cwd by hand leaves the old entries in place; load() is what makes the listing match
    // it again.
    app->cwd = "/t";
    app->load();
    EXPECT_THAT(names(), ::testing::ElementsAre("sub", "z"));
    // Selection stops at both ends and does not wrap: Up at row 0 stays there, and two Downs over
    // two rows end at index 1.
    press(kUp);
    EXPECT_EQ(app->sel, 0);
    press(kDown);
    press(kDown);
    EXPECT_EQ(app->sel, 1);
    press(kUp);
    press(kEnter);
    EXPECT_EQ(app->cwd, "/t/sub");
    EXPECT_EQ(app->sel, 0);
    EXPECT_THAT(names(), ::testing::ElementsAre("f"));
    press(kBackspace);
    EXPECT_EQ(app->cwd, "/t");
    // Made behind the window's back, so it stays unseen until the refresh key lists the folder
    // again.
    file("/t/new", "");
    press(kKeyG);
    EXPECT_EQ(app->status, "refreshed");
    EXPECT_THAT(names(), ::testing::ElementsAre("sub", "new", "z"));
    // A release does nothing.
    built_.window->OnKey(input::Event{1, kEsc, 0});
    EXPECT_EQ(app->cwd, "/t");
    press(kEsc);
    EXPECT_EQ(app->cwd, "/");
}

// Esc is the window's while it has something to close or to cancel, or a way back to "/";
// otherwise the window manager closes the window with it.
TEST_F(Files, EscIsTheWindowsWhileItHasSomethingToDo) {
    file("/f.txt", "data");
    dir("/t");
    auto app = open("/");
    const auto wants = [this] { return built_.window->WantsEscape(); };
    EXPECT_FALSE(wants());
    const struct {
        const char* state;
        std::vector<uint16_t> keys;  // from "/" with f.txt selected
    } states[] = {
        {"viewer", {kEnter}},
        {"prompt", {kKeyR}},
        {"pick", {kKeyC}},
        {"delete confirmation", {kKeyD}},
    };
    // Each row starts at "/" with nothing open, so the state its keys bring about is the one
    // reason for Esc to be wanted. The Esc that follows must clear that state completely, or the
    // next row would start from the wrong place.
    for (const auto& st : states) {
        SCOPED_TRACE(st.state);
        select("f.txt");
        for (uint16_t k : st.keys) press(k);
        EXPECT_TRUE(wants());
        press(kEsc);
        EXPECT_FALSE(wants());
        EXPECT_EQ(app->cwd, "/");
    }
    // Here nothing is open or pending, and being in a folder other than "/" is enough for the
    // window to claim Esc.
    select("t");
    press(kEnter);
    EXPECT_TRUE(wants());
    press(kEsc);
    EXPECT_EQ(app->cwd, "/");
    EXPECT_FALSE(wants());
}

TEST_F(Files, EmptyFolderKeysThatNeedASelectionDoNothing) {
    dir("/e");
    auto app = open("/e");
    Screen s(478, 333);
    auto c = s.canvas();
    app->draw(c);
    // These keys act on the selected entry, and an empty folder has none. Paste, new folder and
    // refresh are not in the list because they work without a selection.
    for (uint16_t k : {kEnter, kKeyC, kKeyX, kKeyR, kKeyD}) press(k);
    EXPECT_EQ(app->cwd, "/e");
    EXPECT_EQ(app->status, "");
    EXPECT_FALSE(app->clip);
    EXPECT_FALSE(app->prompt);
    EXPECT_EQ(app->confirmPath, "");
}

TEST_F(Files, SelectionStaysOnScreen) {
    dir("/many");
    // The leading zero makes name order equal number order, so index i is file number i. Without
    // it "f10" would sort before "f2".
    for (int i = 0; i < 100; i++)
        file("/many/f" + std::string(i < 10 ? "0" : "") + std::to_string(i), "");
    auto app = open("/many");
    ASSERT_EQ(app->entries.size(), 100u);
    Screen s(480, 360);  // rows = (360 − 52) / 14 = 22
    auto c = s.canvas();
    // draw() moves top just far enough to show sel, as the number of rows depends on the canvas
    // height. Row 30 must be the last of 22, so top is 30 − 22 + 1 = 9; row 4 lies above that, so
    // top becomes 4; row 99 gives 99 − 22 + 1 = 78.
    app->sel = 30;
    app->draw(c);
    EXPECT_EQ(app->top, 9);
    app->sel = 4;
    app->draw(c);
    EXPECT_EQ(app->top, 4);
    app->sel = 99;
    app->draw(c);
    EXPECT_EQ(app->top, 78);
    press(kDown);
    EXPECT_EQ(app->sel, 99);
    // The thumb: from (360 − 52) · 78 / 100 + 24 = 264, 308 · 22 / 100 = 67 high.
    s.shot();
    // The divisions drop their remainders: 308 · 78 / 100 is 240, plus 24 gives 264, and the thumb
    // covers y 264 to 330. The pixels at 263 and 331 show that it ends there on both sides.
    EXPECT_EQ(s.count(477, 264, 2, 67, kDim), 2 * 67);
    EXPECT_NE(s.at(477, 263), kDim);
    EXPECT_NE(s.at(477, 331), kDim);
}

TEST_F(Files, DrawsHeaderRowsAndFooter) {
    dir("/d/folder");
    file("/d/empty", "");
    file("/d/two", std::string(2048, 'x'));
    auto app = open("/d");
    select("two");
    Screen s(478, 333);
    auto c = s.canvas();
    app->draw(c);
    s.shot();
    const int w = 478, h = 333;
    // Header band with its bright line; the count "3 items" right-aligned in dim.
    EXPECT_EQ(s.at(2, 2), kBand);
    EXPECT_EQ(s.count(0, 19, w, 1, kBright), w);
    // Text is 8 pixels per character with an 8-pixel right margin, so the seven characters of "3
    // items" start at 478 − 56 − 8 = 414. The empty 16 pixels to the left show that nothing longer
    // was drawn.
    const int itemsX = w - 8 * 7 - 8;
    EXPECT_GT(s.count(itemsX, 5, 8 * 7, 8, kDim), 0);
    EXPECT_EQ(s.count(itemsX - 16, 5, 16, 8, kDim), 0);
    // The rows: folder (0), empty (1), two (2, selected) at y 14 i + 24.
    EXPECT_GT(s.count(22, 24, 8 * 7, 8, kFolder), 0);
    EXPECT_GT(s.count(22, 38, 8 * 5, 8, kFile), 0);
    // The selection bar starts one pixel above the text and is as high as a row: for row 2 it
    // covers y 51 to 64, while the text starts at 52.
    EXPECT_EQ(s.at(0, 14 * 2 + 23), kSelBar);
    EXPECT_EQ(s.at(w - 1, 14 * 2 + 36), kSelBar);
    EXPECT_GT(s.count(22, 52, 8 * 3, 8, kHighlight), 0);
    EXPECT_EQ(s.count(22, 52, 8 * 3, 8, kFile), 0);
    EXPECT_GT(s.count(8, 24, 8, 8, kDim), 0);  // the "d" mark
    // Sizes: only the 2,048-byte file, "2.0K" right-aligned.
    const int sizeX = w - 8 * 4 - 8;
    EXPECT_GT(s.count(sizeX, 52, 8 * 4, 8, kDim), 0);
    // Neither the folder in row 0 nor the empty file in row 1 shows a size, so a zero size is left
    // blank and not drawn as "0B".
    EXPECT_EQ(s.count(w - 120, 24, 120, 8, kDim), 0);
    EXPECT_EQ(s.count(w - 120, 38, 120, 8, kDim), 0);
    // Footer band, its dim line and the key help; no status yet.
    EXPECT_EQ(s.count(0, h - 28, w, 1, kDim), w);
    EXPECT_EQ(s.at(2, h - 20), kBand);
    EXPECT_GT(s.count(8, h - 10, w - 16, 8, kDim), 0);
    EXPECT_EQ(s.count(0, h - 24, w, 8, kBright), 0);

    // A status in bright; a pending delete question in the highlight colour.
    press(kKeyG);
    // A key changes just the record, so another draw is needed before the pixels can show the new
    // status.
    app->draw(c);
    s.shot();
    EXPECT_GT(s.count(8, h - 24, 8 * 9, 8, kBright), 0);
    press(kKeyD);
    app->draw(c);
    s.shot();
    EXPECT_EQ(s.count(8, h - 24, w - 16, 8, kBright), 0);
    EXPECT_GT(s.count(8, h - 24, w - 16, 8, kHighlight), 0);
}

TEST_F(Files, ViewerShowsTheTextAndClosesAgain) {
    file("/v/notes.txt", "one\ntwo\n\tthree");
    auto app = open("/v");
    press(kEnter);
    ASSERT_TRUE(app->view);
    // The tab arrives in the view as four blanks. Lines therefore cannot be used to rebuild the
    // file, which is why the record keeps the text separately.
    EXPECT_THAT(app->view->Lines, ::testing::ElementsAre("one", "two", "    three"));
    EXPECT_EQ(app->viewPath, "/v/notes.txt");
    EXPECT_EQ(app->status, "Esc: back");
    EXPECT_FALSE(app->isGo);
    press(kKeyF);  // not a Go file: nothing
    EXPECT_FALSE(app->formatting());
    EXPECT_EQ(app->status, "Esc: back");
    // The text has three lines, and scrolling stops with the last one at the top: three Downs give
    // 2, not 3.
    press(kDown);
    press(kDown);
    press(kDown);
    EXPECT_EQ(app->view->top, 2);
    press(kUp);
    EXPECT_EQ(app->view->top, 1);
    Screen s(478, 333);
    auto c = s.canvas();
    app->draw(c);
    s.shot();
    EXPECT_EQ(s.count(0, 19, 478, 1, kBright), 478);
    EXPECT_EQ(s.count(0, 333 - 14, 478, 1, kDim), 478);
    // Esc undoes one thing at a time. It closes the viewer and leaves cwd at /v; going back to "/"
    // would take another press.
    press(kEsc);
    EXPECT_FALSE(app->view);
    EXPECT_EQ(app->status, "");
    EXPECT_EQ(app->cwd, "/v");

    file("/v/m.go", "package m\n");
    app->load();
    select("m.go");
    press(kEnter);
    ASSERT_TRUE(app->view);
    EXPECT_EQ(app->view->Lang, "go");
    EXPECT_EQ(app->status, "f: gofmt   Esc: back");
    press(kBackspace);
    EXPECT_FALSE(app->view);
}

// A file that is not UTF-8 is shown with U+FFFD for its bad bytes; the format key refuses, so
// the file keeps the bytes it had.
TEST_F(Files, AFileThatIsNotUTF8IsShownButNeverFormattedOrSaved) {
    // The byte E9 would begin a three-byte UTF-8 sequence, but a line end follows it, so it is
    // invalid and shows as one U+FFFD. Saving the shown text would write three bytes, EF BF BD, in
    // place of that one.
    const std::string latin1 = "// caf\xE9\npackage main\n";
    file("/l/cafe.go", latin1);
    auto app = open("/l");
    bool called = false;
    app->formatter = [&called](std::string_view src) -> base::Result<std::string> {
        called = true;
        return std::string(src);
    };
    press(kEnter);
    ASSERT_TRUE(app->view);
    EXPECT_THAT(app->view->Lines, ::testing::ElementsAre("// caf\uFFFD", "package main", ""));
    press(kKeyF);
    EXPECT_FALSE(app->formatting());
    EXPECT_FALSE(called);
    EXPECT_EQ(app->status, "gofmt: cafe.go is not valid UTF-8 text: not formatted, nothing saved");
    EXPECT_EQ(read("/l/cafe.go"), latin1);
}
// The viewer of one Go file whose formatter the test holds: it records what it was given and
// answers when the test opens the gate.
class Gofmt : public Files {
  protected:
    void SetUp() override {
        Files::SetUp();
        file("/src/main.go", kSource);
        app_ = open("/src");
        // Installed before the format key is pressed. The lambda holds shared pointers and not the
        // fixture, because a run that was given up goes on in the background after the window has
        // let go of it. get() blocks the task until release() is called.
        app_->formatter = [gate = gate_, seen = seen_](std::string_view src) {
            *seen = std::string(src);
            return gate->get();
        };
        press(kEnter);
        ASSERT_TRUE(app_->view);
    }
    void TearDown() override {
        // A formatter still waiting at the gate would make Join() wait forever, so the gate is
        // opened first. The flag prevents a second set_value, which would throw.
        if (!released_) release(base::Error::New("unused"));
        app_->fmtTask.Join();
        Files::TearDown();
    }
    void release(base::Result<std::string> r) {
        released_ = true;
        promise_.set_value(std::move(r));
    }
    // Waits for the run to end (also one the window gave up and handed to the reaper) and
    // lets the window take its outcome in.
    void settle() {
        // Call release() first, or this Join() never returns. A cancelled or overdue run is no
        // longer in fmtTask, so the loop also waits, for up to five seconds, until no retired task
        // is left. The draw at the end is what makes the window collect an outcome.
        app_->fmtTask.Join();
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (base::RetiredPending() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(base::RetiredPending(), 0u);
        Screen s(478, 333);
        auto c = s.canvas();
        app_->draw(c);
    }

    // The tab inside the raw string is part of the program's data, so it shows whether the
    // formatter got the file's text or the view's blanks.
    static constexpr const char* kSource = "package main\nfunc main(){\n\tx:=`a\tb`\n}\n";
    // Must be declared before gate_, whose initializer takes the future from it.
    std::promise<base::Result<std::string>> promise_;
    std::shared_ptr<std::shared_future<base::Result<std::string>>> gate_ =
        std::make_shared<std::shared_future<base::Result<std::string>>>(promise_.get_future());
    std::shared_ptr<std::string> seen_ = std::make_shared<std::string>();
    bool released_ = false;
    std::shared_ptr<veskarApp> app_;
};

TEST_F(Gofmt, SuccessReplacesTheTextAndSavesIt) {
    const std::string formatted = "package main\n\nfunc main() {\n\tx := `a\tb`\n}\n";
    press(kKeyF);
    // Certain at this point, because the formatter cannot finish before the gate opens.
    EXPECT_TRUE(app_->formatting());
    EXPECT_EQ(app_->status, "formatting…");
    release(formatted);
    settle();
    // The formatter got the file as it is, tabs and all, not the view's blanks.
    EXPECT_EQ(*seen_, kSource);
    EXPECT_FALSE(app_->formatting());
    EXPECT_EQ(app_->status, "gofmt ✓ formatted & saved");
    EXPECT_EQ(read("/src/main.go"), formatted);
    // A tab becomes four blanks wherever it stands, and is not filled up to a tab stop: the one
    // after "a" falls at column 11, where stops of four would add a single blank. The file keeps
    // the real tabs.
    EXPECT_THAT(app_->view->Lines, ::testing::ElementsAre("package main", "", "func main() {",
                                                          "    x := `a    b`", "}", ""));
}

TEST_F(Gofmt, AnErrorLeavesViewAndFileUnchanged) {
    const auto before = app_->view->Lines;
    press(kKeyF);
    release(base::Error::New("3:2: expected ';', found x"));
    settle();
    EXPECT_EQ(app_->status, "gofmt: 3:2: expected ';', found x");
    EXPECT_EQ(app_->view->Lines, before);
    EXPECT_EQ(read("/src/main.go"), kSource);
}

TEST_F(Gofmt, SaveFailureIsReported) {
    press(kKeyF);
    // The folder goes while the formatter is held, so formatting succeeds and just the save fails.
    // The view still takes the formatted text, and the status names both results.
    ASSERT_THAT(host_->root().Remove("/src"), IsOk());
    release(std::string("package main\n"));
    settle();
    EXPECT_EQ(app_->status, "gofmt ok, save failed: parent directory not found: /src");
    EXPECT_THAT(app_->view->Lines, ::testing::ElementsAre("package main", ""));
}

TEST_F(Gofmt, WithoutTheServiceNothingIsSavedAndNothingClaimsSo) {
    press(kKeyF);
    // The caller is removed after the run has started, which shows that the save looks for the
    // service when it happens and not when the key is pressed.
    deskenv::SetSvc(nullptr);
    release(std::string("package main\n"));
    settle();
    EXPECT_EQ(app_->status, "gofmt ok, save failed: no filesystem service");
    EXPECT_EQ(read("/src/main.go"), kSource);
}

TEST_F(Gofmt, EscCancelsAndTheResultIsDropped) {
    const auto before = app_->view->Lines;
    press(kKeyF);
    // During a run Esc ends the run and leaves the viewer open, while Backspace in the next test
    // closes the viewer together with the run.
    press(kEsc);
    EXPECT_FALSE(app_->formatting());
    EXPECT_EQ(app_->status, "gofmt cancelled");
    ASSERT_TRUE(app_->view);  // only the run went
    release(std::string("package main\n"));
    settle();
    // The run found that its number was no longer the wanted one and left nothing in the slot, so
    // there is nothing to collect.
    EXPECT_FALSE(app_->needsRedraw());
    EXPECT_EQ(app_->status, "gofmt cancelled");
    EXPECT_EQ(app_->view->Lines, before);
    EXPECT_EQ(read("/src/main.go"), kSource);
}

TEST_F(Gofmt, ALateResultAfterTheViewClosedIsDropped) {
    press(kKeyF);
    press(kBackspace);
    EXPECT_FALSE(app_->view);
    // Another file opened meanwhile: the old run must not land in its view.
    file("/src/other.go", "package other\n");
    // The new file is not in the old listing, so select() needs this reload. The status and text
    // checked below belong to other.go, and the late outcome of main.go must change neither.
    app_->load();
    select("other.go");
    press(kEnter);
    ASSERT_TRUE(app_->view);
    release(std::string("package main\n"));
    settle();
    EXPECT_EQ(app_->viewName, "other.go");
    EXPECT_THAT(app_->view->Lines, ::testing::ElementsAre("package other", ""));
    EXPECT_EQ(app_->status, "f: gofmt   Esc: back");
    EXPECT_EQ(read("/src/main.go"), kSource);
    EXPECT_EQ(read("/src/other.go"), "package other\n");
}

TEST_F(Gofmt, ARunPastItsLimitIsGivenUp) {
    // Set before the key that starts the run. The gate stays shut, so the limit is sure to pass.
    app_->formatLimit = 30ms;
    press(kKeyF);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // needsRedraw() turns true once the deadline has passed, even though no outcome came, and it
    // changes nothing itself; the draw below gives the run up. The five seconds just keep a
    // failing test from hanging.
    while (!app_->needsRedraw() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(app_->needsRedraw());
    Screen s(478, 333);
    auto c = s.canvas();
    app_->draw(c);
    EXPECT_FALSE(app_->formatting());
    EXPECT_EQ(app_->status, "gofmt: timed out after 30ms");
    release(std::string("package main\n"));
    settle();
    EXPECT_EQ(read("/src/main.go"), kSource);
    EXPECT_EQ(app_->status, "gofmt: timed out after 30ms");
}

TEST_F(Files, CopyAndMoveBetweenFolders) {
    file("/a/f.txt", "data");
    dir("/b");
    auto app = open("/a");
    press(kKeyV);
    EXPECT_EQ(app->status, "nothing picked — c copies, x moves");
    press(kKeyC);
    EXPECT_EQ(app->status, "copy: f.txt — go to a folder and press v to paste (Esc cancels)");
    // Pasting into the folder the entry came from is refused and makes no "(copy)" beside it. The
    // pick is kept, so the user can go on to another folder and paste there.
    press(kKeyV);
    EXPECT_EQ(app->status, "f.txt is already here");
    EXPECT_TRUE(app->clip);
    EXPECT_THAT(names(), ::testing::ElementsAre("f.txt"));

    press(kBackspace);
    select("b");
    press(kEnter);
    press(kKeyV);
    EXPECT_EQ(app->status, "copied f.txt → /b");
    EXPECT_FALSE(app->clip);
    EXPECT_EQ(read("/b/f.txt"), "data");
    EXPECT_EQ(read("/a/f.txt"), "data");
    EXPECT_THAT(names(), ::testing::ElementsAre("f.txt"));

    press(kKeyX);
    EXPECT_EQ(app->status, "move: f.txt — go to a folder and press v to paste (Esc cancels)");
    // The pick is dropped before Esc means anything else, so a second press is needed to leave /b.
    press(kEsc);  // drops the pick only
    EXPECT_EQ(app->status, "cancelled");
    EXPECT_EQ(app->cwd, "/b");
    press(kEsc);
    EXPECT_EQ(app->cwd, "/");

    app->cwd = "/b";
    app->load();
    press(kKeyX);
    press(kBackspace);
    dir("/c");
    app->load();
    select("c");
    press(kEnter);
    press(kKeyV);
    EXPECT_EQ(app->status, "moved f.txt → /c");
    EXPECT_EQ(read("/c/f.txt"), "data");
    EXPECT_FALSE(exists("/b/f.txt"));
}

TEST_F(Files, PasteOntoATakenNamePicksAFreeOne) {
    file("/src/a.txt", "new");
    dir("/src/docs");
    file("/src/docs/inner", "i");
    file("/dst/a.txt", "old");
    file("/dst/a (copy).txt", "older");
    dir("/dst/docs");
    auto app = open("/src");

    select("a.txt");
    press(kKeyC);
    app->cwd = "/dst";
    app->load();
    press(kKeyV);
    // Both "a.txt" and "a (copy).txt" exist in /dst, so the third candidate is used and the status
    // adds the name that was chosen. The pick holds the full source path, which is why changing
    // cwd in between does not affect it.
    EXPECT_EQ(app->status, "copied a.txt → /dst as a (copy 2).txt");
    EXPECT_EQ(read("/dst/a.txt"), "old");
    EXPECT_EQ(read("/dst/a (copy).txt"), "older");
    EXPECT_EQ(read("/dst/a (copy 2).txt"), "new");

    // A move onto a taken name keeps both files as well.
    app->cwd = "/src";
    app->load();
    select("a.txt");
    press(kKeyX);
    app->cwd = "/dst";
    app->load();
    press(kKeyV);
    EXPECT_EQ(app->status, "moved a.txt → /dst as a (copy 3).txt");
    EXPECT_EQ(read("/dst/a.txt"), "old");
    EXPECT_EQ(read("/dst/a (copy 3).txt"), "new");
    EXPECT_FALSE(exists("/src/a.txt"));

    // A folder onto a folder of its name: a whole-name copy.
    app->cwd = "/src";
    app->load();
    select("docs");
    press(kKeyC);
    app->cwd = "/dst";
    app->load();
    press(kKeyV);
    // The two folders are not merged: the existing /dst/docs stays apart, and the copy arrives
    // with its contents under a new name.
    EXPECT_EQ(app->status, "copied docs → /dst as docs (copy)");
    EXPECT_EQ(read("/dst/docs (copy)/inner"), "i");
}

TEST_F(Files, AFailedPasteKeepsThePick) {
    dir("/a/b");
    auto app = open("/");
    select("a");
    press(kKeyC);
    press(kEnter);  // into /a
    // The pick is /a and the listed folder is /a too, so the target is /a/a, inside the source.
    // The service refuses, its text is passed on, and the pick stays for a paste elsewhere.
    press(kKeyV);
    EXPECT_EQ(app->status, "could not copy a: cannot copy into its own subtree: /a/a");
    ASSERT_TRUE(app->clip);
    EXPECT_EQ(app->clip->path, "/a");
    EXPECT_THAT(names(), ::testing::ElementsAre("b"));
}

TEST_F(Files, RenameThroughThePrompt) {
    file("/r/a.txt", "A");
    file("/r/taken", "T");
    auto app = open("/r");
    const struct {
        std::string typed;  // after clearing the prefilled name
        std::string want;
    } cases[] = {
        {"", "a name cannot be empty"},
        {"   ", "a name cannot be empty"},
        {"a/b", "a name cannot contain '/' — use copy/paste to move it"},
        {".", "\".\" is not a name"},
        {"..", "\"..\" is not a name"},
    };
    for (const auto& c : cases) {
        select("a.txt");
        press(kKeyR);
        ASSERT_TRUE(app->prompt);
        EXPECT_EQ(app->prompt->label, "rename to");
        EXPECT_EQ(app->prompt->buf, "a.txt");
        // One press for each of the five characters of the prefilled "a.txt". A refused name still
        // closes the prompt, so every row has to open it again.
        for (int i = 0; i < 5; i++) press(kBackspace);
        type(c.typed);
        press(kEnter);
        EXPECT_FALSE(app->prompt);
        EXPECT_EQ(app->status, c.want) << c.typed;
        EXPECT_EQ(read("/r/a.txt"), "A");
    }

    select("a.txt");
    press(kKeyR);
    press(kEnter);
    EXPECT_EQ(app->status, "same name — nothing changed");

    // Onto a name in use: refused, both files kept.
    app->prompt = std::nullopt;
    select("a.txt");
    press(kKeyR);
    app->prompt->buf = "taken";
    press(kEnter);
    EXPECT_EQ(app->status, "rename a.txt: taken already exists");
    EXPECT_EQ(read("/r/taken"), "T");
    EXPECT_EQ(read("/r/a.txt"), "A");

    // Blanks around the name: the trimmed name, the input shown as typed.
    select("a.txt");
    press(kKeyR);
    for (int i = 0; i < 5; i++) press(kBackspace);
    type(" b ");
    press(kEnter);
    // The first blank after the arrow belongs to the message and the second was typed. The status
    // shows the input untrimmed, while the file is /r/b.
    EXPECT_EQ(app->status, "renamed a.txt →  b ");
    EXPECT_EQ(read("/r/b"), "A");
    EXPECT_FALSE(exists("/r/a.txt"));
    EXPECT_THAT(names(), ::testing::ElementsAre("b", "taken"));

    // Esc closes the prompt.
    press(kKeyR);
    press(kEsc);
    EXPECT_FALSE(app->prompt);
    EXPECT_EQ(app->status, "cancelled");
}

TEST_F(Files, PromptLimitsAndWholeCharacterBackspace) {
    file("/p/café", "");
    auto app = open("/p");
    press(kKeyR);
    ASSERT_TRUE(app->prompt);
    EXPECT_EQ(app->prompt->buf, "café");
    // The "é" is two bytes in UTF-8, and Backspace removes both. Taking just one would leave half
    // a character in the name.
    press(kBackspace);
    EXPECT_EQ(app->prompt->buf, "caf");
    EXPECT_TRUE(app->promptKey(0, false, false, false));  // no character: nothing added
    EXPECT_EQ(app->prompt->buf, "caf");
    EXPECT_TRUE(app->promptKey(127, false, false, false));
    EXPECT_EQ(app->prompt->buf, "caf");
    // "caf" already fills 3 places, so 61 of the 70 presses are taken and the last 9 are ignored
    // without closing the prompt.
    for (int i = 0; i < 70; i++) press(kKeyA);
    EXPECT_EQ(app->prompt->buf.size(), 64u);
    press(kBackspace);
    EXPECT_EQ(app->prompt->buf.size(), 63u);
    press(kKeyA);
    EXPECT_EQ(app->prompt->buf.size(), 64u);
    // The result says whether the prompt is still open: Esc closes it and gives false, and with no
    // prompt open a key also gives false.
    EXPECT_FALSE(app->promptKey(0, false, false, true));
    EXPECT_FALSE(app->promptKey(U'a', false, false, false));  // no prompt open
}

TEST_F(Files, NewFolder) {
    dir("/n/have");
    file("/n/file", "");
    auto app = open("/n");
    press(kKeyN);
    ASSERT_TRUE(app->prompt);
    EXPECT_EQ(app->prompt->label, "new folder");
    EXPECT_EQ(app->prompt->buf, "");
    type(" ab ");
    press(kEnter);
    // The status shows the path that was made, with the typed blanks already trimmed.
    EXPECT_EQ(app->status, "created /n/ab");
    EXPECT_TRUE(exists("/n/ab"));
    EXPECT_THAT(names(), ::testing::ElementsAre("ab", "have", "file"));

    const struct {
        std::string typed, want;
    } cases[] = {
        {"a/b", "a folder name cannot contain '/'"},
        {"", "a name cannot be empty"},
        {"..", "\"..\" is not a name"},
    };
    for (const auto& c : cases) {
        press(kKeyN);
        type(c.typed);
        press(kEnter);
        EXPECT_EQ(app->status, c.want) << c.typed;
    }
    // A name in use, folder or file, is refused rather than reported as made.
    press(kKeyN);
    app->prompt->buf = "have";
    press(kEnter);
    EXPECT_EQ(app->status, "new folder have: have already exists");
    press(kKeyN);
    app->prompt->buf = "file";
    press(kEnter);
    EXPECT_EQ(app->status, "new folder file: file already exists");
}

TEST_F(Files, DeleteAsksFirst) {
    dir("/x/d");
    file("/x/d/in", "");
    file("/x/f1", "");
    file("/x/f2", "");
    auto app = open("/x");
    select("f2");
    press(kKeyD);
    EXPECT_EQ(app->status, "delete file f2?  y = yes, anything else = no");
    EXPECT_EQ(app->confirmPath, "/x/f2");
    // This key answers the question and clears confirmPath, so a later y cannot delete f2 without
    // asking again.
    press(kKeyA);
    EXPECT_EQ(app->status, "delete cancelled");
    EXPECT_EQ(app->confirmPath, "");
    EXPECT_TRUE(exists("/x/f2"));

    // The last entry goes: the selection moves to the new last one.
    select("f2");
    press(kKeyD);
    press(kKeyY);
    EXPECT_EQ(app->status, "deleted f2");
    EXPECT_FALSE(exists("/x/f2"));
    EXPECT_THAT(names(), ::testing::ElementsAre("d", "f1"));
    // The selection was at index 2 of three rows. With two rows left it has to move to 1, or it
    // would point past the end.
    EXPECT_EQ(app->sel, 1);

    select("d");
    press(kKeyD);
    EXPECT_EQ(app->status, "delete folder d?  y = yes, anything else = no");
    press(kKeyY);
    EXPECT_EQ(app->status, "deleted d");
    // The folder still held "in", so one confirmed delete removes a folder together with its
    // contents.
    EXPECT_FALSE(exists("/x/d"));
    EXPECT_EQ(app->sel, 0);

    // The file went away behind the window's back: the service's refusal is shown.
    select("f1");
    press(kKeyD);
    ASSERT_THAT(host_->root().Remove("/x/f1"), IsOk());
    press(kKeyY);
    // Checks the prefix and that some reason follows it, leaving the service's wording open.
    EXPECT_THAT(app->status, ::testing::StartsWith("delete f1: "));
    EXPECT_GT(app->status.size(), std::string("delete f1: ").size());
}

}  // namespace
}  // namespace zelko::files::internal
