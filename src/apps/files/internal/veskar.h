#pragma once

// The file manager's record and the steps that work on it, shared by the window and the
// tests.
//
// Threads: the window thread (the window's Draw and key callbacks, serialised by the window
// manager on the window's application lock) owns every field of veskarApp. The format task
// runs the formatter over its own copy of the text and hands the outcome over through
// formatSlot, under the slot's lock; it may outlive the window. NeedsRedraw is asked without
// the application lock, so it looks at the slot only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/svc/fshost/vfs.h"
#include "desktop/ui/code_view.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"

namespace zelko::files::internal {

using framebuffer::Color;

inline constexpr Color kBackground = 0xFF02080E;
inline constexpr Color kRule = 0xFF041810;
inline constexpr Color kBright = 0xFF18E888;
inline constexpr Color kDim = 0xFF107044;
inline constexpr Color kFolder = 0xFF30C0FF;
inline constexpr Color kFile = 0xFF80D8B0;
inline constexpr Color kSelBar = 0xFF04301C;
inline constexpr Color kHighlight = 0xFF28FFA0;
inline constexpr Color kBand = 0xFF021008;

inline constexpr std::string_view kKeyHelp =
    "↑↓ move · Enter open · ⌫ up · c copy · x cut · v paste · r rename · n new · d delete";

// How long the window waits for the formatter before it gives up on the result.
inline constexpr base::Duration kFormatLimit = std::chrono::seconds(10);

// A byte count as the listing shows it: "%dB" below 1 KiB, "%.1fK" below 1 MiB, else "%.1fM".
std::string formatSize(int64_t n);

// Whether a listed name can stand for one entry of its folder: not empty, not "." or "..",
// without "/" or NUL. Anything else joined to the folder would name some other path.
bool isPlainName(std::string_view name);
// The listing order: folders first, then by lower-case name, equal lower-case names by
// their bytes.
void sortEntries(std::vector<svc::DirEntry>& entries);

// The paste target: the last element of `name` (a trailing "/" ignored; "" gives ".", "/"
// gives "/") joined to `folder`, cleaned.
std::string joinTarget(std::string_view folder, std::string_view name);
// The rename target: `name` trimmed of white space in the folder of `oldPath`. Errors: "a name
// cannot be empty", "a name cannot contain '/' — use copy/paste to move it", "%q is not a
// name" for "." and "..".
base::Result<std::string> renameTarget(std::string_view oldPath, std::string_view name);
// The new folder's path: `name` trimmed in `folder`; the checks of renameTarget, with "a folder
// name cannot contain '/'" for a slash.
base::Result<std::string> newDirTarget(std::string_view folder, std::string_view name);
// The name a pasted entry takes when `name` is already taken in the target folder: "stem
// (copy)ext", then "stem (copy 2)ext", "stem (copy 3)ext", ... , the first one not in
// `taken`. For a file, ext is the name from its last dot (none when the only dot is the first
// character); a folder keeps its whole name as the stem. Error "no free name for %s" after
// 10,000 tries.
base::Result<std::string> freeName(std::string_view name, bool isDir,
                                   const std::set<std::string>& taken);

// The picked entry waiting for a paste.
struct pending {
    std::string path;  // full path when picked
    std::string name;
    bool isDir = false;
    bool move = false;  // set for a move, clear for a copy
};

// The open one-line prompt.
struct prompt {
    std::string label;
    std::string buf;
    std::function<void(const std::string&)> apply;
};

// The formatter the viewer runs: goformat::Format, or a stand-in in tests.
using formatFn = std::function<base::Result<std::string>(std::string_view)>;

// What a format task gives back: the formatted text or the formatter's error text.
struct formatDone {
    std::optional<std::string> text;
    std::string err;
};

// The hand-off between the window and its format task. seq names the one run whose outcome
// is still wanted; a run that finds another number drops its outcome.
struct formatSlot {
    base::Mutex mu;
    uint64_t seq GUARDED_BY(mu) = 0;
    std::optional<formatDone> done GUARDED_BY(mu);
    // Set while a run is wanted: when it passes, the window gives the run up.
    std::optional<std::chrono::steady_clock::time_point> deadline GUARDED_BY(mu);
};

struct veskarApp {
    veskarApp();
    veskarApp(const veskarApp&) = delete;
    veskarApp& operator=(const veskarApp&) = delete;
    // A format run still going is handed to the reaper: closing never waits for it.
    ~veskarApp();

    std::string cwd = "/";
    std::vector<svc::DirEntry> entries;
    int sel = 0, top = 0;
    std::optional<ui::CodeView> view;
    std::string viewPath, viewName;
    // The viewed file's text as read (or as last saved): the view turns tabs into blanks, so
    // the formatter and the save start from this, never from the view's lines.
    std::string viewText;
    // Whether viewText is the file's bytes as they are. A file that is not UTF-8 is shown with
    // U+FFFD for its bad bytes; formatting and saving that would change bytes nobody saw, so
    // neither runs.
    bool viewExact = true;
    bool isGo = false;
    std::string status;
    std::optional<pending> clip;
    std::optional<internal::prompt> prompt;
    std::string confirmPath;

    // The formatter and its time limit (tests put their own in).
    formatFn formatter;
    base::Duration formatLimit = kFormatLimit;

    // Lists cwd, folders first, then by lower-case name; empty without a service caller or on
    // any failure. Rows whose name is not a plain name (isPlainName) are left out.
    void load();
    void openFile(const std::string& name);
    // Starts formatting the viewed Go file on the format task ("formatting…" meanwhile).
    void gofmtView();
    // Takes a finished or overdue format run into the record: the view and the file get the
    // formatted text, or the status says why not.
    void collectFormat();
    bool formatting() const { return fmtRunning; }
    // Whether a format outcome waits to be collected, or the run is overdue. Safe without the
    // application lock.
    bool needsRedraw() const;

    void key(const input::Event& ev);
    // Esc has something to do: close the viewer or the prompt, cancel a delete or a pick, or
    // go back to "/".
    bool wantsEscape() const;
    void draw(wm::Canvas& c);
    void drawBrowser(wm::Canvas& c, int w, int h);
    void drawViewer(wm::Canvas& c, int w, int h);

    // The operations (ops.cpp).
    const svc::DirEntry* current() const;
    void pick(bool move);
    void paste();
    void askDelete();
    void confirmDelete();
    void askRename();
    void askNewDir();
    // Feeds one key to the open prompt; whether the prompt stays open.
    bool promptKey(char32_t ch, bool enter, bool backspace, bool esc);

    std::shared_ptr<formatSlot> slot = std::make_shared<formatSlot>();
    base::Task fmtTask;

  private:
    void changeDir(std::string dir);
    void closeView();
    // Drops the running format run, if any; its outcome, when it comes, is thrown away.
    void dropFormat();
    void browseKey(const input::Event& ev);

    bool fmtRunning = false;
};

// The window over a record that lists `dir`.
struct builtVeskar {
    std::shared_ptr<veskarApp> app;
    std::unique_ptr<wm::Window> window;
};
builtVeskar buildVeskar(const std::string& dir);

// The file operations through the process-wide service caller; "no filesystem service"
// without one, else the file service's refusal word for word.
base::Result<void> fsMkdir(std::string_view path);
base::Result<void> fsRemove(std::string_view path);
base::Result<void> fsMove(std::string_view src, std::string_view dst);
base::Result<void> fsCopy(std::string_view src, std::string_view dst);
// The names in `folder`, as the file service lists them.
base::Result<std::set<std::string>> fsNames(std::string_view folder);

}  // namespace zelko::files::internal
