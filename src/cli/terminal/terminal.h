#pragma once

// A line-oriented terminal for the graphical desktop: a scrolling list of output lines, one
// input line behind a prompt, a command history, optional tab completion, paste, and a busy
// state while a command runs. It knows nothing of shells: every entered line goes to a
// handler, run on a background task that the terminal owns, and the handler's returned text
// becomes output. It draws itself onto a wm::Canvas with the 8×8 bitmap font.
//
// One lock, mu, guards every field. The methods take it themselves; Key never holds it while
// the handler or the completer runs, and Render holds it only while copying the lines it
// draws. So the handler (and the completer) may call Println or Clear on the same terminal.
//
// Memory stays bounded whatever a program prints or a user pastes: at most maxLines output
// lines of at most kMaxLineBytes each, an input line of at most kMaxInputBytes, and maxHist
// history entries (each an entered input line).
//
// Secret input (SetSecret), for passwords: what is typed is not drawn nor echoed, stays out of
// the history and away from the completer, and every copy the terminal makes of it (the input
// buffer, the line handed to the handler) is overwritten before it is reused or freed.
//
// The lower-case fields and methods belong to the package and its tests; the capitalised
// methods are the widget's interface.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"

namespace zelko::terminal {

using framebuffer::Color;

// The longest output line kept, in bytes; the rest of a longer line is dropped (it would
// lie far past the right edge of any screen). Lines are cut between characters.
inline constexpr size_t kMaxLineBytes = 4096;
// The longest input line, in bytes; typing and pasting stop there.
inline constexpr size_t kMaxInputBytes = 16384;

// Runs one entered line and gives its output text ("\n" between lines).
using HandlerFn = std::function<std::string(const std::string& line)>;
// Gives the candidate words for completing `input` at byte position `cursor`.
using CompleterFn =
    std::function<std::vector<std::string>(const std::string& input, size_t cursor)>;

class Terminal {
  public:
    // A terminal with that prompt, 500 output lines and 200 history entries kept, background
    // 0xff0a0e12 and text 0xffcfe6d2, no handler and no completer.
    static std::unique_ptr<Terminal> New(std::string prompt);
    // Waits for every handler task to return. NOTE: so it must not run on a handler task:
    // a handler that ends its own terminal (closing its window) hands that to another task.
    ~Terminal();

    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Set by the owner, usually once before the first key; a handler task already started
    // keeps the handler it was started with.
    void SetHandler(HandlerFn fn) EXCLUDES(mu);
    void SetCompleter(CompleterFn fn) EXCLUDES(mu);
    void SetColors(Color bg, Color fg) EXCLUDES(mu);
    // Replaces the prompt; a handler may call it.
    void SetPrompt(std::string text) EXCLUDES(mu);
    // Turns secret input on or off. While on, the input line is drawn as the prompt and "_"
    // alone, Enter echoes the prompt alone and adds nothing to the history, Up, Down and Tab do
    // nothing, and the entered line is wiped once the handler returns. A handler may call it
    // (to ask for a password, or once it has one): the lock is not held while it runs.
    void SetSecret(bool on) EXCLUDES(mu);

    // Appends the text as output, one line per "\n"-separated piece, each cleaned by
    // plainLine; the oldest lines beyond maxLines are dropped.
    void Println(std::string_view text) EXCLUDES(mu);
    // Empties the output.
    void Clear() EXCLUDES(mu);
    // Appends the text to the input line with every "\n" replaced by a blank. Text beyond
    // kMaxInputBytes is dropped.
    void Paste(std::string_view text) EXCLUDES(mu);
    // True while a handler call runs (cleared by whichever of several finishes first).
    bool Busy() EXCLUDES(mu);
    // True while a handler call runs, and when the output, the prompt or the input line has
    // changed since the last Render: whether a window showing the widget needs a frame.
    bool NeedsFrame() EXCLUDES(mu);
    // Handles one input event; only key events count.
    void Key(const input::Event& e) EXCLUDES(mu);
    // Draws the widget over the whole canvas: the newest output lines from the top, then the
    // prompt, the input line and "_".
    void Render(wm::Canvas& canvas) EXCLUDES(mu);
    // Waits until no handler task runs; false when `timeout` ran out first.
    bool WaitIdle(base::Duration timeout) EXCLUDES(mu);

    base::Mutex mu;
    std::deque<std::string> lines GUARDED_BY(mu);  // oldest first, each already cleaned
    std::string input GUARDED_BY(mu);              // the line being typed
    // A byte position in input, for completion; not drawn. Typing and pasting add at the end
    // of the line: a cursor at the end stays there, one moved left with Left stays put.
    size_t cursor GUARDED_BY(mu) = 0;
    bool shift GUARDED_BY(mu) = false;
    bool capsLock GUARDED_BY(mu) = false;
    bool busy GUARDED_BY(mu) = false;
    bool changed GUARDED_BY(mu) = false;  // since the last Render
    std::string prompt GUARDED_BY(mu);
    size_t maxLines GUARDED_BY(mu) = 500;
    std::deque<std::string> history GUARDED_BY(mu);  // oldest first
    size_t histIdx GUARDED_BY(mu) = 0;               // history.size() when not browsing
    std::string histDraft GUARDED_BY(mu);            // what was typed when browsing began
    size_t maxHist GUARDED_BY(mu) = 200;
    bool tabbed GUARDED_BY(mu) = false;  // the key before the current one was Tab
    HandlerFn Handler GUARDED_BY(mu);
    CompleterFn Completer GUARDED_BY(mu);
    Color Bg GUARDED_BY(mu) = 0xff0a0e12;
    Color Fg GUARDED_BY(mu) = 0xffcfe6d2;
    bool secret GUARDED_BY(mu) = false;  // see SetSecret
    // Called with the whole storage of a copy of a secret line just after it was overwritten,
    // before it is reused or freed: what tests look at. May be empty.
    std::function<void(std::string_view storage)> wiped GUARDED_BY(mu);

    void appendLinesLocked(std::string_view text) REQUIRES(mu);
    // One step through the history: −1 older, +1 newer.
    void browseLocked(int step) REQUIRES(mu);
    // Input and cursor after completing with `cands` (asked of the completer for this input
    // and cursor); gives the candidates to list, or none.
    std::vector<std::string> completeLocked(std::vector<std::string> cands, bool wasTabbed)
        REQUIRES(mu);
    // Sets input and puts the cursor at its end.
    void setLineLocked(std::string text) REQUIRES(mu);
    void pushHistoryLocked(const std::string& line) REQUIRES(mu);
    // Overwrites all of `s`'s storage (its spare capacity too), empties it and tells wiped.
    void wipeLocked(std::string& s) REQUIRES(mu);

  private:
    explicit Terminal(std::string prompt);

    // Starts a handler task for `line`; `running` already counts it. A secret line is wiped
    // when the handler returns (or when no task could start).
    void startHandler(HandlerFn fn, std::shared_ptr<std::string> line, bool secretLine)
        EXCLUDES(mu);
    // The end of a handler task: its output, the line wiped when secret, busy cleared, the
    // task no longer counted.
    void finishHandler(const std::string& out, std::string& line, bool secretLine) EXCLUDES(mu);

    std::vector<base::Task> tasks_ GUARDED_BY(mu);  // handler tasks, finished ones reaped
    int running_ GUARDED_BY(mu) = 0;                // handler tasks not yet finished
    bool closing_ GUARDED_BY(mu) = false;           // the destructor is joining the tasks
    base::CondVar idle_;                            // running_ reached 0
};

// A line of terminal output as plain text: only what follows its last carriage return (not
// counting carriage returns at its end), without control sequences, operating-system
// commands and other escape sequences. A sequence that never ends takes the rest of the line.
std::string plainLine(std::string_view line);

// The start of the word that ends at `pos` (the end of `text` when beyond it): just after
// the last blank before it.
size_t wordAt(std::string_view text, size_t pos);

// The longest common prefix of the words, cut between characters; empty for none.
std::string commonPrefix(const std::vector<std::string>& words);

}  // namespace zelko::terminal
