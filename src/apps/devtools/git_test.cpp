#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/devtools/internal/git.h"
#include "base/file.h"
#include "base/proc.h"
#include "base/time.h"
#include "desktop/ui/ui.h"
#include "desktop/ui/ui_testing.h"
#include "platform/vcs/os_fs.h"
#include "platform/vcs/repo.h"

namespace zelko::devtools::internal {
namespace {

using ui::testing::KeyEvent;

constexpr uint16_t kL = 38, kC = 46, kUp = 103, kDown = 108;

// 09:05:03 on a day, seven hours east of UTC.
base::Time nineOhFive() {
    return base::Date(2026, 12, 29, 9, 5, 3, 0, base::Zone::Fixed("ICT", 7 * 3600));
}

// A scratch host folder, a repository in it made the way the window's own code reads it,
// and the Git window over it.
class Git : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp ? tmp : "/tmp") + "/devtools-git-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        repo_.emplace(vcs::Repo::Open(fs_, dir_));
    }
    void TearDown() override {
        (void)base::RunCapture({"/bin/rm", "-rf", dir_}, {}, std::chrono::seconds(30));
    }

    void write(const std::string& name, std::string_view bytes) {
        ASSERT_TRUE(base::WriteFile(dir_ + "/" + name, bytes, 0644).ok());
    }
    // A repository with a.txt, b.txt and c.txt committed once.
    void seed() {
        ASSERT_TRUE(repo_->Init().ok());
        write("a.txt", "a\n");
        write("b.txt", "b\n");
        write("c.txt", "c\n");
        ASSERT_TRUE(repo_->Add({"a.txt", "b.txt", "c.txt"}).ok());
        ASSERT_TRUE(repo_->Commit("first", base::Time::Unix(1000)).ok());
    }
    void open() {
        auto b = buildGit(dir_, [] { return nineOhFive(); });
        app = b.app;
        window = std::move(b.window);
    }
    std::vector<std::string> viewLines() { return app->view.Lines; }
    std::string shown() {
        std::string out;
        for (size_t i = 0; i < app->view.Lines.size(); i++)
            out += (i ? "\n" : "") + app->view.Lines[i];
        return out;
    }

    std::string dir_;
    vcs::GitOSFS fs_;
    std::optional<vcs::Repo> repo_;
    std::shared_ptr<gitApp> app;
    std::unique_ptr<wm::Window> window;
};

TEST(CommitMessage, TheLocalTimeOfDayInTwoDigits) {
    EXPECT_EQ(commitMessage(nineOhFive()), "commit @ 09:05:03");
    EXPECT_EQ(
        commitMessage(base::Date(2026, 1, 1, 23, 59, 0, 0, base::Zone::Fixed("X", -5 * 3600))),
        "commit @ 23:59:00");
}

TEST_F(Git, TheWindowAndTheChangedFiles) {
    seed();
    // a: staged, then changed again; b: staged; c: changed only.
    write("a.txt", "a2\n");
    ASSERT_TRUE(repo_->Add({"a.txt", "b.txt"}).ok());
    write("a.txt", "a3\n");
    write("b.txt", "b2\n");
    ASSERT_TRUE(repo_->Add({"b.txt"}).ok());
    write("c.txt", "c2\n");
    open();
    EXPECT_EQ(window->Title, "Git — /repo");
    EXPECT_EQ((std::vector<int>{window->X, window->Y, window->W, window->H}),
              (std::vector<int>{78, 48, 720, 480}));
    EXPECT_FALSE(window->Buffered);
    EXPECT_FALSE(window->Animated);
    EXPECT_EQ(app->branch, "main");
    EXPECT_EQ(app->commits, 1);
    EXPECT_EQ(app->files.Items, (std::vector<std::string>{"* a.txt", "+ b.txt", "M c.txt"}));
    EXPECT_EQ(app->files.Sel, 0);
    // The log is what opens; a row's diff follows the keys.
    EXPECT_FALSE(app->view.Diff);
    EXPECT_EQ(viewLines()[0], "log");

    window->OnKey(KeyEvent(kDown, 1));
    EXPECT_EQ(app->files.Sel, 1);
    EXPECT_TRUE(app->view.Diff);
    EXPECT_EQ(shown(), repo_->Diff("b.txt").value());
    // Repeats and releases do nothing.
    window->OnKey(KeyEvent(kDown, 2));
    window->OnKey(KeyEvent(kDown, 0));
    EXPECT_EQ(app->files.Sel, 1);
    window->OnKey(KeyEvent(kUp, 1));
    EXPECT_EQ(shown(), repo_->Diff("a.txt").value());
    window->OnKey(KeyEvent(kL, 1));
    EXPECT_FALSE(app->view.Diff);
    EXPECT_EQ(viewLines()[0], "log");

    // A click on the third row shows its diff.
    ui::testing::Screen s(720, 480);
    window->Draw(s.canvas);
    window->OnClick(20, 24 + 2 * 18 + 4);
    EXPECT_EQ(app->files.Sel, 2);
    EXPECT_EQ(shown(), repo_->Diff("c.txt").value());
}

TEST_F(Git, CommitAllStagesEverythingWithTheTimeOfDay) {
    seed();
    write("a.txt", "a2\n");
    write("d.txt", "new\n");
    ASSERT_TRUE(repo_->Add({"d.txt"}).ok());
    open();
    ASSERT_EQ(app->files.Items, (std::vector<std::string>{"M a.txt", "+ d.txt"}));
    window->OnKey(KeyEvent(kC, 1));

    auto log = repo_->Log();
    ASSERT_TRUE(log.ok());
    ASSERT_EQ(log.value().size(), 2u);
    const vcs::LogEntry& head = log.value()[0];
    EXPECT_EQ(head.Message, "commit @ 09:05:03");
    EXPECT_EQ(head.Time, nineOhFive().Unix());
    EXPECT_EQ(app->commits, 2);
    EXPECT_EQ(app->files.Items, std::vector<std::string>{"(clean)"});
    EXPECT_EQ(viewLines(),
              (std::vector<std::string>{"log", "", vcs::Short(head.Hash) + "  commit @ 09:05:03",
                                        vcs::Short(log.value()[1].Hash) + "  first", ""}));

    // The commit's files are git's blobs of the work tree.
    if (access("/usr/bin/git", X_OK) != 0) GTEST_SKIP() << "git is not installed";
    std::vector<std::string> argv = {"/usr/bin/git", "hash-object", "--no-filters", "--"};
    std::vector<std::string> want;
    for (const auto& [path, blob] : head.Tree) {
        argv.push_back(dir_ + "/" + path);
        want.push_back(blob);
    }
    auto out =
        base::RunCapture(argv, {"HOME=" + dir_, "GIT_CONFIG_NOSYSTEM=1", "PATH=/usr/bin:/bin"},
                         std::chrono::seconds(60));
    ASSERT_TRUE(out.ok()) << out.error().Message();
    EXPECT_EQ(vcs::splitLines(out.value()), want);
    EXPECT_EQ(head.Tree.size(), 4u);
}

// Right after a commit nothing is staged: the commit is still asked for, and what the
// repository makes of it is what the window shows.
TEST_F(Git, CommitAllWithNothingChanged) {
    seed();
    open();
    EXPECT_EQ(app->files.Items, std::vector<std::string>{"(clean)"});
    // Choosing the one item does nothing.
    const std::vector<std::string> before = viewLines();
    window->OnKey(KeyEvent(kDown, 1));
    app->showDiff(0);
    EXPECT_EQ(viewLines(), before);

    window->OnKey(KeyEvent(kC, 1));
    auto log = repo_->Log();
    ASSERT_TRUE(log.ok());
    ASSERT_EQ(log.value().size(), 2u);
    EXPECT_EQ(log.value()[0].Message, "commit @ 09:05:03");
    EXPECT_EQ(log.value()[0].Tree, log.value()[1].Tree);
    EXPECT_EQ(app->commits, 2);
    EXPECT_EQ(app->files.Items, std::vector<std::string>{"(clean)"});
    EXPECT_EQ(viewLines()[2], vcs::Short(log.value()[0].Hash) + "  commit @ 09:05:03");
}

TEST_F(Git, WithoutARepository) {
    open();
    EXPECT_EQ(app->branch, "(none)");
    EXPECT_EQ(app->commits, 0);
    EXPECT_EQ(app->files.Items, std::vector<std::string>{"(clean)"});
    EXPECT_EQ(viewLines(), (std::vector<std::string>{"log", "", "(no commits yet)"}));
    window->OnKey(KeyEvent(kC, 1));
    EXPECT_EQ(app->commits, 0);
    EXPECT_FALSE(fs_.Exists(dir_ + "/.git"));
}

TEST_F(Git, Drawing) {
    seed();
    write("c.txt", "c2\n");
    open();
    window->OnKey(KeyEvent(kDown, 1));
    ui::testing::Screen s(500, 300);
    window->Draw(s.canvas);
    // The rule between the list and the view, from y 24 down.
    EXPECT_EQ(ui::testing::PixelAt(*s.fb, 230, 24), ui::DimColor);
    EXPECT_EQ(ui::testing::PixelAt(*s.fb, 230, 299), ui::DimColor);
    EXPECT_NE(ui::testing::PixelAt(*s.fb, 230, 23), ui::DimColor);
    // The selected row of the list, and the diff's added line in green.
    EXPECT_EQ(ui::testing::PixelAt(*s.fb, 2, 25), ui::SelBgColor);
    EXPECT_FALSE(ui::testing::PixelsOf(*s.fb, ui::AddColor).empty());
}

}  // namespace
}  // namespace zelko::devtools::internal
