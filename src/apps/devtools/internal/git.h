#pragma once

// The Git window's record and its steps, shared by the window and the tests. Everything runs
// on the window's callbacks, one at a time: no task and no lock.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/time.h"
#include "desktop/ui/code_view.h"
#include "desktop/ui/list.h"
#include "desktop/wm/window.h"
#include "hid/input/input.h"
#include "platform/vcs/os_fs.h"
#include "platform/vcs/repo.h"

namespace zelko::devtools::internal {

// The host folder the window shows.
inline constexpr std::string_view kRepoDir = "/repo";

// "commit @ " and the time of day of `t`, in the zone it is shown in, as "15:04:05".
std::string commitMessage(base::Time t);

struct gitApp {
    // The repository at the host folder `base`; `now` gives the commit time (local).
    gitApp(std::string base, std::function<base::Time()> now);
    gitApp(const gitApp&) = delete;
    gitApp& operator=(const gitApp&) = delete;

    vcs::GitOSFS fs;  // the repository borrows it
    vcs::Repo repo;
    ui::List files;
    ui::CodeView view;
    std::vector<vcs::FileState> status;  // the rows behind the list items, in order
    std::string branch = "(none)";
    int commits = 0;
    std::function<base::Time()> now;

    // Reads the branch, the log's length and the status into the record and the list.
    void refresh();
    // The diff of status row i in the code view; nothing for any other index.
    void showDiff(int i);
    // The log in the code view.
    void showLog();
    // Stages every changed path, commits, then refreshes and shows the log.
    void commitAll();

    void draw(wm::Canvas& c);
    void key(const input::Event& ev);
    void click(int x, int y);
};

// The Git window over the repository at `base`.
struct builtGit {
    std::shared_ptr<gitApp> app;
    std::unique_ptr<wm::Window> window;
};
builtGit buildGit(std::string base, std::function<base::Time()> now);

}  // namespace zelko::devtools::internal
