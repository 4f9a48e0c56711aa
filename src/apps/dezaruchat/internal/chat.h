#pragma once

// The chat window's record and the steps that work on it, shared by the window and the tests.
//
// Threads and locks. The window manager calls the callbacks (draw, key, scroll, paste, copy,
// redraw test) one at a time; each question runs on a task of its own, which streams the
// answer into the record and ends it with finish. Both sides meet only in `chatState`, every
// field of it under its lock `mu`. The conversation file is written under `saveMu`, taken
// before `mu` (lock order: saveMu, then mu), so that two saves from different threads land in
// the order of the states they copied. The cancel of a question is called outside `mu`
// except in finish, where it only drops the request's token. Nothing here takes the window
// manager's lock.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apps/dezaru/dezaru.h"
#include "apps/dezaruchat/transcript.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "desktop/wm/window.h"
#include "hid/input/input.h"

namespace zelko::dezaruchat::internal {

inline constexpr std::string_view kConversationFile = "/etc/dezaru-chat.json";
// The saved code block's file is this name followed by canvasExt of its tag.
inline constexpr std::string_view kCanvasFile = "/tmp/canvas";

inline constexpr std::string_view kNoKeyMessage =
    "no API key - put your Dezaru key in /etc/dezaru/apikey (one line), then ask again";
inline constexpr std::string_view kHelpText =
    "Enter ask - Esc stop - Up/Dn scroll - Shift+Up/Dn canvas - Ctrl-S save - Ctrl-N new - "
    "Tab hide";
inline constexpr std::string_view kNothingOnCanvas = "nothing on the canvas yet";
inline constexpr std::string_view kNewConversation = "new conversation";
inline constexpr std::string_view kSystemPrompt =
    "You are Brol, a native application inside Zelko, a small operating system written from "
    "scratch in C++. Keep your answers concise: the window is narrow and the font is 8 px. "
    "Put code in a fenced code block. This application lifts the last fenced block of your "
    "answer into a side canvas that the user can save straight to a file, so make that block "
    "the complete, runnable thing.";

// The canvas file's extension for a block's language tag, in any letter case; ".txt" for a
// tag the table lacks and for no tag.
std::string canvasExt(std::string_view tag);

// What the window calls outside itself; the defaults are the real ones, tests put fakes in.
struct chatDeps {
    std::function<std::string()> loadKey = dezaru::LoadKey;
    std::function<dezaru::Reply(const base::CancelToken* stop, std::string_view key,
                                std::string_view system, const std::vector<dezaru::Turn>& turns,
                                const dezaru::TextFn& onText)>
        converse = dezaru::Converse;
};

// The window's state, shared by the window and the question in flight.
struct chatState {
    base::Mutex saveMu;
    base::Mutex mu ACQUIRED_AFTER(saveMu);
    std::vector<dezaru::Turn> turns GUARDED_BY(mu);
    std::string pending GUARDED_BY(mu);  // the answer streaming in
    bool busy GUARDED_BY(mu) = false;    // a question is in flight
    // Cancels the request in flight; empty when idle.
    std::function<void()> cancel GUARDED_BY(mu);
    std::string entry GUARDED_BY(mu);  // the input line
    std::string msg GUARDED_BY(mu);    // the bottom bar's message; empty shows the key help
    bool msgErr GUARDED_BY(mu) = false;
    bool shift GUARDED_BY(mu) = false;
    bool ctrl GUARDED_BY(mu) = false;
    int scroll GUARDED_BY(mu) = 0;      // the first transcript row shown
    int canScr GUARDED_BY(mu) = 0;      // the first code line shown in the pane
    bool follow GUARDED_BY(mu) = true;  // keep the newest rows in view
    bool canvas GUARDED_BY(mu) = true;  // the code pane is wanted
    bool dirty GUARDED_BY(mu) = true;   // the window needs painting
};

// The conversation file's turns: empty when it is missing, empty, JSON null or not a list of
// turns; a last turn of the user's (a question that never got its answer) is left out.
std::vector<dezaru::Turn> load();
// Writes the state's conversation to the file; a write that fails is not reported.
void save(chatState& st) EXCLUDES(st.saveMu, st.mu);
// Ends the question in flight with its answer (possibly partial, possibly empty) and the
// error's text (empty when it succeeded), then saves the conversation.
void finish(chatState& st, std::string answer, std::string errText) EXCLUDES(st.saveMu, st.mu);

class chatApp {
  public:
    explicit chatApp(chatDeps deps);
    chatApp(const chatApp&) = delete;
    chatApp& operator=(const chatApp&) = delete;
    // Stops the question in flight and hands its task to the reaper: dropping the window
    // never waits for an answer.
    ~chatApp();

    // The window's callbacks.
    void draw(wm::Canvas& c);
    void key(const input::Event& ev);
    void scrollBy(int d);
    void paste(const std::string& text);
    std::string copyCanvas();
    bool needsRedraw();

    void send();
    void stop();
    void reset();
    void saveCanvas();

    // Blocks until every question has ended (tests).
    void waitIdle();

    std::shared_ptr<chatState> st = std::make_shared<chatState>();

  private:
    void drawCanvas(wm::Canvas& c, int p, const CodeBlock& block);

    chatDeps deps_;
    // The questions' tasks; only the last may still be answering. Touched by the callbacks,
    // which the window manager runs one at a time.
    std::vector<base::Task> tasks_;
};

// The window over a new record with the saved conversation.
struct builtChat {
    std::shared_ptr<chatApp> app;
    std::unique_ptr<wm::Window> window;
};
builtChat buildChat(chatDeps deps);

}  // namespace zelko::dezaruchat::internal
