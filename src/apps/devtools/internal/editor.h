#pragma once

// The code editor's record and the steps that work on it, shared by the window and the tests.
//
// Threads and locks. The window's callbacks (key, draw, copy, paste) run one at a time on the
// window manager's threads; they alone touch the text widget, and each holds `edMu` while it
// does, so the widget is never changed while the renderer task draws it. Two kinds of task
// run beside them: the run of the script (at most one at a time) and the answers to
// questions (any number). The tasks share only `editorShared` with the window, and every
// field of it is read and written under its lock `mu`. Lock order: edMu, then mu; a task
// takes mu alone. Nothing here takes the window manager's lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apps/dezaru/dezaru.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "desktop/ui/text_edit.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"
#include "platform/lang/interp.h"
#include "platform/lang/run.h"

namespace zelko::devtools::internal {

using framebuffer::Color;

// The editor's own colours beside the toolkit's.
inline constexpr Color kErrorRed = 0xFFE06D6D;
inline constexpr Color kAccentBlue = 0xFF4F9DFF;

// The scratch file in the system's file tree.
inline constexpr std::string_view kScratchFile = "/tmp/untitled.tv";

inline constexpr std::string_view kNoKeyText =
    "No API key. Save your Dezaru key to /etc/dezaru/apikey (one line), then Ctrl-K again.";
inline constexpr std::string_view kAskSystemPrompt =
    "You are a coding assistant embedded in the Zelko text editor. The user is editing a file "
    "and will ask a question about it. Answer concisely and practically. When you show code, "
    "keep it minimal and directly usable.";

// What the editor calls outside itself; the defaults are the real ones, tests put fakes in.
struct editorDeps {
    std::function<std::string()> loadKey = dezaru::LoadKey;
    std::function<dezaru::Reply(const base::CancelToken* stop, std::string_view key,
                                std::string_view system, const std::vector<dezaru::Turn>& turns,
                                const dezaru::TextFn& onText)>
        converse = dezaru::Converse;
    std::function<lang::RunOutput(std::string_view source, const lang::RunLimits& limits)> run =
        [](std::string_view source, const lang::RunLimits& limits) {
            return lang::runBuffer(source, limits);
        };
    // How long one run of the script may take.
    std::chrono::nanoseconds runLimit = lang::kRunBufferTimeLimit;
};

// What the window and the tasks share.
struct editorShared {
    base::Mutex mu;
    std::string output GUARDED_BY(mu);
    bool ok GUARDED_BY(mu) = true;  // the output is shown in the text colour, else in red
    bool asking GUARDED_BY(mu) = false;
    std::string askBuf GUARDED_BY(mu);
    bool askShift GUARDED_BY(mu) = false;
    bool busy GUARDED_BY(mu) = false;     // a question is being answered
    bool running GUARDED_BY(mu) = false;  // the script runs on its task
    bool dirty GUARDED_BY(mu) = false;    // something changed that must be redrawn
};

// What the draw shows of the shared record, copied under its lock.
struct editorView {
    bool asking = false;
    std::string askBuf;
    bool busy = false;
    bool running = false;
    std::string output;
    bool ok = true;
};

// The status line: its text and colour, and the prompt line below it while asking ("" else).
struct statusLine {
    std::string text;
    Color color = 0;
    std::string prompt;
};
statusLine statusOf(const editorView& v);

// The lines joined with "\n", no final line break.
std::string joinLines(const std::vector<std::string>& lines);

class editorApp {
  public:
    explicit editorApp(editorDeps deps);
    editorApp(const editorApp&) = delete;
    editorApp& operator=(const editorApp&) = delete;
    // Stops a run still going and hands every task to the reaper: closing the window never
    // waits for a script or an answer.
    ~editorApp();

    // Puts the scratch file's text into the widget when the file service has it.
    void load();

    // The window's callbacks.
    void key(const input::Event& ev);
    // Esc has something to end: the question prompt, or a running script.
    bool wantsEscape();
    void draw(wm::Canvas& c);
    bool needsRedraw();
    std::string copy();
    void paste(const std::string& text);

    // The widget's hooks.
    void save(const std::vector<std::string>& lines);
    void run(const std::vector<std::string>& lines);
    void assist();

    // The prompt.
    void askKey(const input::Event& ev);
    void fire();

    // Stops the script that runs, if any; its output lands when the run has ended.
    void cancelRun();

    // What draw would show now.
    editorView view();
    // Blocks until the run and every answer have ended (tests).
    void waitIdle();

    std::shared_ptr<editorShared> shared = std::make_shared<editorShared>();

    base::Mutex edMu;
    std::unique_ptr<ui::TextEdit> ed GUARDED_BY(edMu);

  private:
    void startAnswer(std::string question, std::string contents);

    editorDeps deps_;
    // The scratch file was not UTF-8 when loaded: the widget holds U+FFFD for its bad bytes,
    // and a save would write those over bytes nobody saw, so saves are refused.
    bool lossy_ = false;
    // The run in flight: its stop flag and its task. Touched by the window's callbacks only.
    std::shared_ptr<std::atomic<bool>> runStop_;
    base::Task runTask_;
    std::vector<base::Task> answers_;
};

// The editor's window over its record.
struct builtEditor {
    std::shared_ptr<editorApp> app;
    std::unique_ptr<wm::Window> window;
};
builtEditor buildEditor(editorDeps deps);

}  // namespace zelko::devtools::internal
