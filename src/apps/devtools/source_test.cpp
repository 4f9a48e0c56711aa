/*
 * Drives the Source window against an in-memory file host that the fixture installs as the
 * desktop's file service. Tests open the window after the tree is ready, since building it lists
 * "/" at once, then act through the record or the window's callbacks and compare the list, the
 * folder and the shown lines. Loads run on a real task, so a test joins it before looking at the
 * text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/devtools/internal/source.h"
#include "core/svc/fshost/client.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/proto.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/ui/ui.h"
#include "desktop/ui/ui_testing.h"

namespace zelko::devtools::internal {
namespace {

using ui::testing::KeyEvent;

// Written as plain numbers rather than the input::kKey names, so the tests also pin which codes
// the window answers to.
constexpr uint16_t kEnter = 28, kUp = 103, kDown = 108, kLeft = 105, kRight = 106;

// Puts "\n" between lines and none after the last, so {"a", "b"} gives "a\nb" and can be compared
// with a file's text.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); i++) out += (i ? "\n" : "") + lines[i];
    return out;
}

// The Source window over an in-memory file host holding a small tree under /src.
class Source : public ::testing::Test {
  protected:
    void SetUp() override {
        // "Zed" beside "lib", and later "README" beside "main.tv", sort differently by bytes than
        // they would with case ignored, which lets the order test tell the two apart.
        for (const char* d : {"/src/lib", "/src/Zed", "/zelko-data/.zelko"})
            ASSERT_TRUE(host_->EnsureDir(d).ok());
        ASSERT_TRUE(host_->EnsureFile("/src/main.tv", "say(1)\nsay(2)").ok());
        ASSERT_TRUE(host_->EnsureFile("/src/README", "read me").ok());
        ASSERT_TRUE(host_->EnsureFile("/src/lib/util.tv", "fn f() {}").ok());
        ASSERT_TRUE(host_->EnsureFile("/zelko-data/.zelko/device_key.pem", "SECRET").ok());
        caller_ = std::make_shared<svc::DirectCaller>(*host_);
        deskenv::SetSvc(caller_);
    }
    void TearDown() override {
        // The load's caller is built on *host_, so no load may still be running when the fixture
        // frees the host.
        if (app) app->task.Join();
        deskenv::SetSvc(nullptr);
    }

    void open() {
        auto b = buildSource();
        app = b.app;
        window = std::move(b.window);
    }
    // Opens the item by name, as a click on its row does, and waits for a file to load.
    void pick(const std::string& item) {
        const auto& items = app->list.Items;
        const auto it = std::find(items.begin(), items.end(), item);
        // A failed ASSERT leaves only this helper; the calling test runs on, with the item not
        // opened.
        ASSERT_NE(it, items.end()) << item;
        app->pick(static_cast<int>(it - items.begin()));
        // Needed for files only; after a folder there is no new load to wait for.
        app->waitLoaded();
    }
    std::string shown() { return joined(app->code.Lines); }

    std::unique_ptr<svc::FsHost> host_ = svc::NewFsHost();
    std::shared_ptr<svc::DirectCaller> caller_;
    std::shared_ptr<sourceApp> app;
    std::unique_ptr<wm::Window> window;
};

TEST_F(Source, FoldersThenFilesInByteOrder) {
    open();
    EXPECT_EQ(window->Title, "Source");
    EXPECT_EQ((std::vector<int>{window->X, window->Y, window->W, window->H}),
              (std::vector<int>{70, 44, 680, 470}));
    EXPECT_EQ(app->cwd, "/");
    EXPECT_EQ(app->list.Items.front(), "..");
    pick("src/");
    EXPECT_EQ(app->cwd, "/src");
    // Capitals come before small letters in byte order, within the folders and again within the
    // files.
    EXPECT_EQ(app->list.Items,
              (std::vector<std::string>{"..", "Zed/", "lib/", "README", "main.tv"}));
    EXPECT_EQ(app->list.Sel, 0);
    pick("lib/");
    EXPECT_EQ(app->cwd, "/src/lib");
    pick("..");
    pick("..");
    EXPECT_EQ(app->cwd, "/");
    // ".." at "/" stays there.
    const std::vector<std::string> root = app->list.Items;
    pick("..");
    EXPECT_EQ(app->cwd, "/");
    EXPECT_EQ(app->list.Items, root);
}

TEST_F(Source, AFileShowsInTheViewAndAFolderKeepsIt) {
    open();
    pick("src/");
    pick("main.tv");
    EXPECT_EQ(app->code.Lines, (std::vector<std::string>{"say(1)", "say(2)"}));
    // Entering a folder relists but never touches the code view, so the earlier file's lines
    // remain.
    pick("lib/");
    EXPECT_EQ(app->code.Lines, (std::vector<std::string>{"say(1)", "say(2)"}));
    pick("util.tv");
    EXPECT_EQ(shown(), "fn f() {}");
}

TEST_F(Source, OnlyTheFirst64KiBShow) {
    std::string big;
    while (big.size() < kShownBytes + 5000) big += "line " + std::to_string(big.size()) + "\n";
    ASSERT_TRUE(host_->EnsureFile("/src/big.txt", big).ok());
    // Exactly kShownBytes long, the largest size that must come through uncut; big.txt is at least
    // 5000 bytes longer.
    ASSERT_TRUE(host_->EnsureFile("/src/exact.txt", big.substr(0, kShownBytes)).ok());
    open();
    pick("src/");
    pick("big.txt");
    EXPECT_EQ(shown(), big.substr(0, kShownBytes));
    pick("exact.txt");
    EXPECT_EQ(shown(), big.substr(0, kShownBytes));
}

TEST_F(Source, AFileThatCannotBeRead) {
    open();
    pick("src/");
    // Listed, then gone before it is opened.
    ASSERT_TRUE(host_->root().Remove("/src/README").ok());
    // The expected words come from the same read made directly, so the test does not depend on how
    // the service phrases the error.
    const auto err = svc::FsClient(*caller_).ReadFile("/src/README");
    ASSERT_FALSE(err.ok());
    pick("README");
    EXPECT_EQ(shown(), "(cannot read: " + err.error().Message() + ")");
    // The folder list stays.
    EXPECT_EQ(app->cwd, "/src");
    // "..", two folders and two files: the removed README is still listed because a failed load
    // does not relist.
    EXPECT_EQ(app->list.Items.size(), 5u);
}

// The state directory's keys are reachable through the file service on an installed machine
// (its data partition is mounted there): the window neither lists nor shows them, also
// through a link.
TEST_F(Source, TheStateDirectoryIsNeverShown) {
    svc::FsClient fs(*caller_);
    // Three kinds of link: an absolute one to a file inside the directory, a relative one to the
    // directory itself, and a harmless one that must still work.
    ASSERT_TRUE(fs.Symlink("/zelko-data/.zelko/device_key.pem", "/src/key").ok());
    ASSERT_TRUE(fs.Symlink("../zelko-data/.zelko", "/src/state").ok());
    ASSERT_TRUE(fs.Symlink("main.tv", "/src/alias").ok());
    struct Case {
        const char* path;
        bool refused;
    };
    // "/src/state/device_key.pem" has its link in the middle of the path, so the remaining
    // elements must be carried over to the target. "/src/.zelkorc" does not exist; the failed link
    // read counts as no link, and the name is not an exact match.
    const Case cases[] = {
        {"/zelko-data/.zelko", true},
        {"/zelko-data/.zelko/device_key.pem", true},
        {"/zelko-data/x/../.zelko/device_key.pem", true},
        {"/src/key", true},
        {"/src/state/device_key.pem", true},
        {"/zelko-data", false},
        {"/src/alias", false},
        {"/src/main.tv", false},
        {"/src/.zelkorc", false},
    };
    for (const Case& c : cases) EXPECT_EQ(reachesStateDir(*caller_, c.path), c.refused) << c.path;

    open();
    pick("zelko-data/");
    // "/zelko-data" itself is allowed and lists this folder. pick moves cwd before reload checks
    // it, so the window does enter, but finds only "..".
    pick(".zelko/");
    EXPECT_EQ(app->cwd, "/zelko-data/.zelko");
    EXPECT_EQ(app->list.Items, std::vector<std::string>{".."});
    EXPECT_EQ(fileText(*caller_, "/zelko-data/.zelko/device_key.pem"),
              "(cannot read: source: the system's state directory is not shown)");
    EXPECT_EQ(fileText(*caller_, "/src/key"),
              "(cannot read: source: the system's state directory is not shown)");
    EXPECT_EQ(fileText(*caller_, "/src/alias"), "say(1)\nsay(2)");
}

TEST_F(Source, Keys) {
    std::string many;
    for (int i = 0; i < 10; i++) many += "l" + std::to_string(i) + "\n";
    ASSERT_TRUE(host_->EnsureFile("/src/many.txt", many).ok());
    open();
    pick("src/");
    // Up and Down move without opening; Enter opens.
    window->OnKey(KeyEvent(kDown, 1));
    window->OnKey(KeyEvent(kDown, 1));
    // Value 2 must be ignored: the selection stays on row 2, "lib/", where the two presses left
    // it.
    window->OnKey(KeyEvent(kDown, 2));
    EXPECT_EQ(app->list.Sel, 2);
    EXPECT_EQ(app->cwd, "/src");
    window->OnKey(KeyEvent(kUp, 1));
    // Up went back to row 1, "Zed/". Opening it resets the selection to row 0, so the next Enter
    // lands on ".." and returns to "/src".
    window->OnKey(KeyEvent(kEnter, 1));
    EXPECT_EQ(app->cwd, "/src/Zed");
    window->OnKey(KeyEvent(kEnter, 1));
    EXPECT_EQ(app->cwd, "/src");

    pick("many.txt");
    // Left and Right scroll three lines, within the text.
    window->OnKey(KeyEvent(kRight, 1));
    EXPECT_EQ(app->code.top, 3);
    for (int i = 0; i < 5; i++) window->OnKey(KeyEvent(kRight, 1));
    EXPECT_EQ(app->code.top, static_cast<int>(app->code.Lines.size()) - 1);
    for (int i = 0; i < 6; i++) window->OnKey(KeyEvent(kLeft, 1));
    EXPECT_EQ(app->code.top, 0);
}

TEST_F(Source, AClickOpensTheRowAndTheLoadIsDrawnWhenItEnds) {
    open();
    ui::testing::Screen s(680, 444);
    window->Draw(s.canvas);
    EXPECT_EQ(ui::testing::PixelAt(*s.fb, 210, 100), ui::DimColor);
    // Row 0 is "..", row 1 the first folder; "src/" is among the folders.
    const auto& items = app->list.Items;
    const int row = static_cast<int>(std::find(items.begin(), items.end(), "src/") - items.begin());
    // Rows are 18 pixels high, so 5 pixels past a row's top edge is well inside it.
    window->OnClick(20, row * 18 + 5);
    EXPECT_EQ(app->cwd, "/src");
    // "main.tv" is the last row.
    window->OnClick(20, 4 * 18 + 5);
    // Joins the task directly, because waitLoaded would also collect the text and NeedsRedraw
    // would then be false.
    app->task.Join();
    EXPECT_TRUE(window->NeedsRedraw());
    window->Draw(s.canvas);
    EXPECT_FALSE(window->NeedsRedraw());
    EXPECT_EQ(shown(), "say(1)\nsay(2)");
}

TEST_F(Source, WithoutAFileService) {
    // Must come before open, which lists the root while building the window.
    deskenv::SetSvc(nullptr);
    open();
    EXPECT_EQ(app->list.Items, std::vector<std::string>{".."});
}

}  // namespace
}  // namespace zelko::devtools::internal
