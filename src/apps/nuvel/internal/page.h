#pragma once

// The scripts of one page, run on a task of their own so that a page whose script loops,
// waits on a silent server or floods its timers costs only its own page: the window thread
// never runs page script and never waits for it.
//
// The page task and the window thread share the page's tree. The task holds treeMu while a
// script runs; the window thread only ever tries for it (layout, the DOM pane) and, when a
// script is running, keeps what it showed last. Everything else they share sits under mu.
// Dropping the pageScripts asks the task to stop; the task writes the page's localStorage
// once more (the page is left), drops the interpreter on its own thread and ends, handed to
// the process's reaper so that nobody waits for a fetch that is still running.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/sync.h"
#include "base/thread_annotations.h"
#include "web/fetch/session.h"
#include "web/html/node.h"
#include "web/js/bind/storage.h"

namespace zelko::nuvel::internal {

// The folder of the localStorage files, one per origin.
inline constexpr std::string_view kLocalStorageDir = js::kLocalStorageDir;
// The most event-loop tasks one frame runs.
inline constexpr int64_t kTasksPerFrame = 10000;

// The storage origin of a page address: scheme, host and port ("" for none: such a page
// keeps no localStorage).
std::string originOf(std::string_view url);
// The localStorage file of an origin.
std::string localStoragePath(std::string_view origin);

// localStorage files kept by the file host ("fshost" through the desktop's service caller),
// read-merge-writes of one file taking turns inside this process. Without a service caller
// nothing is read and every write fails.
std::shared_ptr<js::StorageFiles> FsHostStorageFiles();

class pageScripts {
  public:
    struct setup {
        html::NodePtr root;
        std::string pageURL;               // the page's final address
        std::vector<std::string> scripts;  // the texts of its script elements, in order
        std::shared_ptr<fetch::Session> session;
        bool isPrivate = false;
        std::shared_ptr<js::StorageMap> sessionStore;  // this browser's, for the origin
        std::shared_ptr<js::StorageFiles> files;       // where localStorage lives
    };
    // Starts the page's task, which runs the page's set-up and scripts once the first frame
    // is asked for, so that the page shows before its scripts run. Null when no task could
    // be started (the page then runs no script).
    static std::unique_ptr<pageScripts> Start(setup s);
    ~pageScripts();
    pageScripts(const pageScripts&) = delete;
    pageScripts& operator=(const pageScripts&) = delete;

    // What changed since the last call.
    struct news {
        bool dirty = false;                // scripts changed the tree: lay it out again
        std::optional<std::string> title;  // the document's title, when it may have changed
        std::optional<std::string> err;    // the text of a new script failure
        // One more paint is wanted: the page's work is done, and what its last tasks drew on
        // its canvases (which no layout sees) is still to be shown; or a paint could not
        // have the tree.
        bool repaint = false;
    };
    news take();
    // Asks the task for one frame of script work (timers, microtasks, socket events).
    void requestFrame();
    // Whether the page wants frames: work queued, a live timer, an open socket, or news (a
    // repaint included).
    bool wantsFrames() const;
    // Runs `fn` while no script runs, when that can be had now; false (fn not run) while a
    // script is running, and the page then asks for another paint to try again.
    bool tryWithTree(const std::function<void()>& fn);
    // Waits until the set-up and every frame asked for so far are done; false when `d`
    // passed first (tests).
    bool waitIdle(base::Duration d);

    struct shared;

  private:
    explicit pageScripts(std::shared_ptr<shared> sh) : sh_(std::move(sh)) {}
    std::shared_ptr<shared> sh_;
    base::Task task_;
};

}  // namespace zelko::nuvel::internal
