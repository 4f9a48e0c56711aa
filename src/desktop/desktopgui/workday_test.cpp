// One working session on the desktop, driven by key events through the window manager as a
// person would: open a file in the file manager, change it in the code editor, run it,
// commit it in Git, then find help in the desktop search. The file tree is the real file
// host with a host folder mounted at /tmp, and that folder is the Git window's repository,
// so each window sees what the one before it wrote.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/devtools/internal/editor.h"
#include "apps/devtools/internal/git.h"
#include "apps/docs/docs.h"
#include "apps/files/internal/veskar.h"
#include "core/svc/fshost/client.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/fshost/hostfs.h"
#include "core/svc/proto.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/wm/chrome_testing.h"
#include "desktop/wm/wm.h"
#include "hid/input/keys.h"
#include "platform/login/internal/login_testing.h"
#include "platform/vcs/os_fs.h"
#include "platform/vcs/repo.h"

namespace zelko::desktopgui {
namespace {

using login::internal::testing::Key;
using login::internal::testing::Press;
using login::internal::testing::Syn;
using login::internal::testing::Type;
using login::internal::testing::operator+;

constexpr uint16_t kLeftCtrl = 29, kKeyS = 31, kKeyR = 19, kKeyC = 46;

const char kFirstVersion[] = "print('hello')";

// The key presses of Ctrl and `code`.
std::vector<input::Event> ctrl(uint16_t code) {
    return std::vector<input::Event>{Key(kLeftCtrl, 1), Syn()} + Press(code) +
           std::vector<input::Event>{Key(kLeftCtrl, 0), Syn()};
}

// Downs that move a listing's selection from its first row to the row named `name`.
std::vector<input::Event> downTo(const std::vector<svc::DirEntry>& entries,
                                 const std::string& name) {
    std::vector<input::Event> out;
    for (const svc::DirEntry& e : entries) {
        if (e.Name == name) return out;
        out = out + Press(input::kKeyDown);
    }
    ADD_FAILURE() << name << " is not listed";
    return out;
}

bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

class Workday : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("desktopgui-workday-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        { std::ofstream(dir_ / "untitled.tv") << kFirstVersion; }
        // The repository's first commit holds the first version of the script.
        {
            vcs::GitOSFS fs;
            vcs::Repo repo = vcs::Repo::Open(fs, dir_.string());
            ASSERT_TRUE(repo.Init().ok());
            ASSERT_TRUE(repo.Add({"untitled.tv"}).ok());
            ASSERT_TRUE(repo.Commit("first", base::Time::Unix(1'700'000'000)).ok());
        }
        auto tmp = svc::NewHostFS("/tmp", dir_.string());
        ASSERT_TRUE(tmp.ok());
        host_->Mount("/tmp", tmp.value());
        deskenv::SetSvc(std::make_shared<svc::DirectCaller>(*host_));
        desk_ = wm::chrome_testing::NewDesk(1280, 800);
    }
    void TearDown() override {
        deskenv::SetSvc(nullptr);
        std::filesystem::remove_all(dir_);
    }

    // Puts a window on the desk (it takes the focus) and sends it the events.
    std::shared_ptr<wm::Window> open(std::unique_ptr<wm::Window> w) {
        std::shared_ptr<wm::Window> win = std::move(w);
        desk_.wm->Add(win);
        return win;
    }
    void send(const std::vector<input::Event>& events) {
        for (const input::Event& e : events) desk_.wm->dispatchInput(e);
    }

    std::vector<svc::DirEntry> listing(const std::string& path) {
        svc::FsClient fs(*deskenv::Svc());
        auto list = fs.List(path);
        EXPECT_TRUE(list.ok()) << path;
        std::vector<svc::DirEntry> entries =
            list.ok() ? list.value() : std::vector<svc::DirEntry>{};
        files::internal::sortEntries(entries);
        return entries;
    }

    std::filesystem::path dir_;
    std::unique_ptr<svc::FsHost> host_ = svc::NewFsHost();
    wm::chrome_testing::Desk desk_;
};

TEST_F(Workday, OpenEditRunCommitAndSearch) {
    // The file manager: from "/" into /tmp, then the script opens in the viewer.
    files::internal::builtVeskar veskar = files::internal::buildVeskar("/");
    auto filesWin = open(std::move(veskar.window));
    send(downTo(listing("/"), "tmp") + Press(input::kKeyEnter));
    ASSERT_EQ(veskar.app->cwd, "/tmp");
    send(downTo(listing("/tmp"), "untitled.tv") + Press(input::kKeyEnter));
    ASSERT_TRUE(veskar.app->view.has_value());
    EXPECT_EQ(veskar.app->viewName, "untitled.tv");
    EXPECT_EQ(veskar.app->view->Lines, std::vector<std::string>{kFirstVersion});

    // The code editor opens the same file, gets a second line, saves it and runs it.
    devtools::internal::builtEditor editor = devtools::internal::buildEditor({});
    auto editorWin = open(std::move(editor.window));
    std::vector<input::Event> toLineEnd;
    for (size_t i = 0; i < std::string_view(kFirstVersion).size(); i++) {
        toLineEnd = toLineEnd + Press(input::kKeyRight);
    }
    send(toLineEnd + Press(input::kKeyEnter) + Type(U"print(' world')") + ctrl(kKeyS));
    const std::string secondVersion = "print('hello')\nprint(' world')";
    std::string onDisk;
    {
        std::ifstream f(dir_ / "untitled.tv");
        onDisk.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(onDisk, secondVersion);
    send(ctrl(kKeyR));
    ASSERT_TRUE(waitFor([&] {
        const devtools::internal::editorView v = editor.app->view();
        return !v.running && !v.output.empty();
    }));
    EXPECT_EQ(editor.app->view().output, "hello\n world\n");
    EXPECT_TRUE(editor.app->view().ok);

    // Git sees the change and commits it with one key.
    devtools::internal::builtGit git =
        devtools::internal::buildGit(dir_.string(), [] { return base::Time::Unix(1'800'000'000); });
    auto gitWin = open(std::move(git.window));
    ASSERT_EQ(git.app->status.size(), 1u);
    EXPECT_EQ(git.app->status[0].Path, "untitled.tv");
    EXPECT_EQ(git.app->commits, 1);
    send(Press(kKeyC));
    EXPECT_EQ(git.app->commits, 2);
    EXPECT_TRUE(git.app->status.empty());
    {
        vcs::GitOSFS fs;
        vcs::Repo repo = vcs::Repo::Open(fs, dir_.string());
        auto log = repo.Log();
        ASSERT_TRUE(log.ok());
        ASSERT_EQ(log.value().size(), 2u);
        EXPECT_THAT(log.value()[0].Message, ::testing::StartsWith("commit @ "));
        auto status = repo.Status();
        ASSERT_TRUE(status.ok());
        for (const vcs::FileState& row : status.value()) {
            EXPECT_FALSE(row.Staged || row.Modified) << row.Path;
        }
    }

    // The desktop search finds the language's documentation.
    docs::SetIndex(docs::BuildIndex());
    desk_.wm->SetDocSearch(docs::SearchHook);
    {
        base::MutexLock lock(desk_.wm->mu);
        desk_.wm->searchOpen = true;
        for (const input::Event& e : Type(U"tarvesh")) desk_.wm->searchKey(e.Type, e.Code, e.Value);
        EXPECT_EQ(desk_.wm->searchQuery, "tarvesh");
        std::vector<std::string> names;
        for (const wm::App& a : desk_.wm->searchResults()) names.push_back(a.Name);
        // The language's manual page first, then the editor's.
        EXPECT_THAT(names, ::testing::IsSupersetOf({"tvlang(1)", "edit(1)"}));
    }
}

}  // namespace
}  // namespace zelko::desktopgui
