/*
 * Shows a repository in a window with the changed files on the left and a diff or the commit log
 * on the right. The window's callbacks forward to one shared record, which reads the repository on
 * opening and again after a commit, not on each draw. Moving through the list leads through its
 * selection callback to the diff, while the log and commit keys fill the same view with the log.
 */
#include <utility>

#include "apps/devtools/devtools.h"
#include "apps/devtools/internal/git.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "desktop/ui/ui.h"
#include "hid/input/keys.h"
#include "platform/localtime/localtime.h"

namespace zelko::devtools {

namespace internal {

namespace {

constexpr uint16_t kKeyL = 38, kKeyC = 46;

}  // namespace

// The clock fields are those of t's own zone, zero-padded: 9:05:03 gives "commit @ 09:05:03".
std::string commitMessage(base::Time t) {
    const base::CivilTime c = base::Civil(t);
    return base::Sprintf("commit @ %02d:%02d:%02d", c.hour, c.minute, c.second);
}

gitApp::gitApp(std::string base, std::function<base::Time()> now)
    : repo(vcs::Repo::Open(fs, std::move(base))), now(std::move(now)) {
    files.RowH = 18;
}

void gitApp::refresh() {
    branch = repo.CurrentBranch();
    if (branch.empty()) branch = "(none)";
    // A failed log read keeps the previous count.
    if (auto log = repo.Log(); log.ok()) commits = static_cast<int>(log.value().size());

    status.clear();
    files.Items.clear();
    auto rows = repo.Status();
    if (rows.ok()) {
        for (vcs::FileState& row : rows.value()) {
            // Skipped rows enter neither list, so index i means the same file in files.Items and
            // in status.
            if (!row.Staged && !row.Modified) continue;
            const char* mark = row.Staged && row.Modified ? "* " : row.Staged ? "+ " : "M ";
            files.Items.push_back(mark + row.Path);
            status.push_back(std::move(row));
        }
    }
    // This placeholder has no entry in status, so selecting it fails showDiff's bounds check and
    // leaves the view unchanged.
    if (files.Items.empty()) files.Items.push_back("(clean)");
    files.Sel = 0;
    files.top = 0;
}

void gitApp::showDiff(int i) {
    if (i < 0 || i >= static_cast<int>(status.size())) return;
    const std::string text = repo.Diff(status[static_cast<size_t>(i)].Path).value_or("");
    view.Diff = true;
    view.SetText(base::strconv::TrimSpace(text).empty() ? "(no changes)" : text);
}

void gitApp::showLog() {
    std::string text = "log\n\n";
    auto log = repo.Log();
    if (!log.ok() || log.value().empty()) {
        text += "(no commits yet)";
    } else {
        for (const vcs::LogEntry& e : log.value()) {
            text += vcs::Short(e.Hash) + "  " + e.Message + "\n";
        }
    }
    view.Diff = false;
    view.SetText(text);
}

void gitApp::commitAll() {
    // Failures are the repository's: they leave it as it was and the refresh shows that.
    if (!status.empty()) {
        std::vector<std::string> paths;
        for (const vcs::FileState& row : status) paths.push_back(row.Path);
        [[maybe_unused]] const bool added = repo.Add(paths).ok();
    }
    // One clock reading serves both the message and the commit's time, so the two agree. The
    // commit is attempted even when status is empty.
    const base::Time t = now();
    [[maybe_unused]] const bool committed = repo.Commit(commitMessage(t), t).ok();
    refresh();
    showLog();
}

void gitApp::draw(wm::Canvas& c) {
    const int w = c.W, h = c.H;
    c.Fill(ui::BgColor);
    c.Text(8, 6, base::Sprintf("git · %s · %d commits", branch, commits), ui::TextColor, 1);
    // The 40 pixels are 24 above the list and 16 below for the key hints: at h = 480 the list ends
    // at 464 and the hints start at 467.
    files.SetRect(0, 24, 230, h - 40);
    files.Draw(c);
    c.FillRect(230, 24, 1, h - 24, ui::DimColor);
    view.SetRect(231, 24, w - 231, h - 24);
    view.Draw(c);
    c.Text(8, h - 13, "[ up/down: file  c: commit  l: log ]", ui::DimColor, 1);
}

void gitApp::key(const input::Event& ev) {
    // Only a press (1) acts; releases (0) and repeats (2) are dropped, so holding the commit key
    // commits once.
    if (ev.Value != 1) return;
    switch (ev.Code) {
        case kKeyL:
            showLog();
            break;
        case kKeyC:
            commitAll();
            break;
        case input::kKeyUp:
        case input::kKeyDown:
            files.Move(ev.Code == input::kKeyUp ? -1 : 1);
            if (files.OnSelect) files.OnSelect(files.Sel);
            break;
        default:
            break;
    }
}

void gitApp::click(int x, int y) {
    // The list's rectangle is set in draw, so a click is matched against the last drawn layout.
    files.Click(x, y);
}

builtGit buildGit(std::string base, std::function<base::Time()> now) {
    builtGit b;
    b.app = std::make_shared<gitApp>(std::move(base), std::move(now));
    gitApp* raw = b.app.get();
    // The list belongs to the record, so the callback may use it without owning it.
    b.app->files.OnSelect = [raw](int i) { raw->showDiff(i); };
    b.app->refresh();
    b.app->showLog();
    auto w = std::make_unique<wm::Window>();
    w->X = 78;
    w->Y = 48;
    w->W = 720;
    w->H = 480;
    w->Title = "Git — /repo";
    // The callbacks share ownership, keeping the record alive when NewGit returns just the window.
    std::shared_ptr<gitApp> app = b.app;
    w->Draw = [app](wm::Canvas& c) { app->draw(c); };
    w->OnKey = [app](const input::Event& ev) { app->key(ev); };
    w->OnClick = [app](int x, int y) { app->click(x, y); };
    b.window = std::move(w);
    return b;
}

}  // namespace internal

std::unique_ptr<wm::Window> NewGit() {
    return internal::buildGit(std::string(internal::kRepoDir), [] { return localtime::Now(); })
        .window;
}

}  // namespace zelko::devtools
