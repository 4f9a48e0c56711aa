#pragma once

// The Source window's record and its steps, shared by the window and the tests.
//
// The window reads the system's file tree through the file service with the desktop's caller,
// so it sees only what the session may see. Threads: the window's callbacks (one at a time)
// own every field of sourceApp. Reading a file, of any size, runs on a load task that works
// on its own copies and hands the text over through sourceSlot under the slot's lock; it may
// outlive the window. NeedsRedraw looks at the slot only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/svc/proto.h"
#include "desktop/ui/code_view.h"
#include "desktop/ui/list.h"
#include "desktop/wm/window.h"
#include "hid/input/input.h"

namespace zelko::devtools::internal {

// How much of a file the code view shows.
inline constexpr size_t kShownBytes = 65536;

// Whether `path` leads into the system's state directory (keys, passwords, tokens), which
// the window never lists or shows: a path element ".zelko", also after following each
// symbolic link on the way (more than 16 links count as leading there).
bool reachesStateDir(svc::Caller& caller, std::string_view path);

// The text the code view shows for the file at `path`: its first kShownBytes bytes, or
// "(cannot read: " with the error and ")".
std::string fileText(svc::Caller& caller, const std::string& path);

// The hand-off between the window and its load task.
struct sourceSlot {
    base::Mutex mu;
    uint64_t seq GUARDED_BY(mu) = 0;
    std::optional<std::string> done GUARDED_BY(mu);
};

struct sourceApp {
    sourceApp();
    sourceApp(const sourceApp&) = delete;
    sourceApp& operator=(const sourceApp&) = delete;
    // A load still running is handed to the reaper: closing the window never waits for it.
    ~sourceApp();

    std::string cwd = "/";
    ui::List list;
    ui::CodeView code;

    // Lists cwd: "..", then the folders with a "/", then the files, each group in byte
    // order; an unreadable folder lists as empty. The selection goes back to the top.
    void reload();
    // Opens item i: ".." goes up, a folder goes in, a file starts loading into the code view.
    void pick(int i);
    // Takes a finished load's text into the code view.
    void collect();
    // Whether a finished load waits to be drawn. Safe without the application lock.
    bool needsRedraw() const;
    // Blocks until the running load, if any, has finished, then collects it (tests).
    void waitLoaded();

    void draw(wm::Canvas& c);
    void key(const input::Event& ev);
    void click(int x, int y);

    std::shared_ptr<sourceSlot> slot = std::make_shared<sourceSlot>();
    base::Task task;

  private:
    void startLoad(const std::string& path, const std::string& name);
};

// The Source window over its record.
struct builtSource {
    std::shared_ptr<sourceApp> app;
    std::unique_ptr<wm::Window> window;
};
builtSource buildSource();

}  // namespace zelko::devtools::internal
