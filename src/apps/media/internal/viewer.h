#pragma once

// The image viewer's record and the steps that work on it, shared by the window and the tests.
//
// Threads: the window thread (the window's Draw and key callbacks, serialised by the window
// manager on the window's application lock) owns every field of imageViewerApp. A load task
// reads and decodes on its own copies and hands its outcome over through loadSlot, under the
// slot's lock; it may outlive the viewer. NeedsRedraw is asked without the application lock,
// so it looks at the slot only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/svc/fshost/vfs.h"
#include "core/svc/proto.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"
#include "graphics/image/image.h"
#include "hid/input/input.h"

namespace zelko::mediaapps::internal {

using framebuffer::Color;

inline constexpr Color kBackground = 0xff10141a, kBar = 0xff0c1016, kAccent = 0xff4f9dff;
inline constexpr Color kDim = 0xff7a8a9a, kText = 0xffe7eef6, kDirectory = 0xff30c0ff;
inline constexpr Color kSelected = 0xff1a2430;

inline constexpr std::string_view kListHelp = "↑↓ navigate · Enter open · ⌫ up · Esc root";

// Whether the list marks the file name as a picture: its extension, from the last dot and in
// lower case, is .png, .jpg, .jpeg or .gif.
bool isPictureName(std::string_view name);

// The bytes decoded through the picture-format registry (PNG, JPEG, GIF's first frame, WebP
// lossless), with origin (0, 0). Errors: the registry's ("image: unknown format") or the
// format's own, among them its refusal of a picture past the decoders' size limits.
[[nodiscard]] base::Result<image::RGBA> decodeToRGBA(std::string_view bytes);

// The size FitImage gives a w × h picture for maxW × maxH.
struct fitted {
    int w = 0, h = 0;
};
fitted fitSize(int w, int h, int maxW, int maxH);

// One file the load task tries: its place in the listing and its name.
struct candidate {
    int pos = 0;
    std::string name;
};

// What a load task found: the first candidate that opened, or the status of the last failure.
struct loadOutcome {
    std::optional<image::RGBA> img;
    int pos = 0;
    std::string name;
    std::string status;
};

// The hand-off between the viewer and its load task.
struct loadSlot {
    base::Mutex mu;
    uint64_t seq GUARDED_BY(mu) = 0;
    std::optional<loadOutcome> done GUARDED_BY(mu);
};

// Tries the candidates in order through the file service at `dir` and stops at the first one
// that reads and decodes, or at a stop request; the outcome of a run without candidates or
// stopped before any opened has no picture.
loadOutcome loadPictures(svc::Caller& caller, const std::string& dir,
                         const std::vector<candidate>& candidates, base::CancelToken* stop);

struct imageViewerApp {
    imageViewerApp() = default;
    imageViewerApp(const imageViewerApp&) = delete;
    imageViewerApp& operator=(const imageViewerApp&) = delete;
    // A load still running is handed to the reaper: closing the window never waits for it.
    ~imageViewerApp();

    std::string cwd = "/";
    std::vector<svc::DirEntry> entries;
    int sel = 0, top = 0;
    std::optional<image::RGBA> img;
    std::string viewName;
    std::string status;

    // Lists cwd: directories first, each group by lower-case name. Empty on any failure and
    // without a service caller.
    void load();
    // Starts reading and decoding one file of cwd on the load task; nothing without a service
    // caller.
    void open(const std::string& name);
    // Starts stepping to the previous (−1) or next (+1) picture of the listing, wrapping
    // round and skipping directories and files that do not open.
    void openRelative(int step);
    // Takes a finished load's outcome into the record: the picture shown, or the status of
    // its failure with any picture already shown kept.
    void collect();
    // Whether a load is running (what the footer says meanwhile: "loading NAME…").
    bool loading() const { return !loadingName.empty(); }
    // Whether a finished load waits to be collected and drawn. Safe without the application
    // lock.
    bool needsRedraw() const;
    // Blocks until the running load, if any, has finished, then collects it (tests).
    void waitLoaded();

    void key(const input::Event& ev);
    void draw(wm::Canvas& c);
    void drawList(wm::Canvas& c, int w, int h);
    void drawViewer(wm::Canvas& c, int w, int h);

    // The load in flight: its name for the footer, its task, and the hand-off.
    std::string loadingName;
    std::shared_ptr<loadSlot> slot = std::make_shared<loadSlot>();
    base::Task task;

  private:
    void startLoad(std::vector<candidate> candidates, std::string shownName);
    void changeDir(std::string dir);
    void drawChrome(wm::Canvas& c, int w, int h, std::string_view title, std::string_view foot);
};

// The viewer's window over its record.
struct builtImageViewer {
    std::shared_ptr<imageViewerApp> app;
    std::unique_ptr<wm::Window> window;
};
builtImageViewer buildImageViewer(const std::string& dir);

}  // namespace zelko::mediaapps::internal
