#pragma once

// The terminal editor: a modal, vi-like editor driven one input line at a time. It reads
// lines from a LineInput, redraws the whole screen on a Writer after every line, keeps the
// file as a list of lines, and reads and writes files through the file host ("fshost").
// It runs on its caller's task and takes no lock.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/io.h"
#include "base/linereader.h"
#include "core/svc/proto.h"
#include "platform/lang/run.h"

namespace zelko::editor {

// The editor's modes; the numbers are those the status line's names are listed by.
enum class Mode { Normal = 0, Insert = 1, Command = 2, Search = 3, Visual = 4 };
// "NORMAL", "INSERT", "COMMAND", "SEARCH", "VISUAL"; "?" for any other value.
std::string_view ModeName(Mode mode);

// Where the editor's input lines come from, one at a time, without their line ends.
class LineInput {
  public:
    virtual ~LineInput() = default;
    // The next line; nothing at the end of input or on a read error.
    virtual std::optional<std::string> ReadLine() = 0;
};

// The lines of a base::LineReader (not owned; it must outlive the input).
class ReaderInput final : public LineInput {
  public:
    explicit ReaderInput(base::LineReader& reader) : reader_(reader) {}
    std::optional<std::string> ReadLine() override { return reader_.ReadLine(); }

  private:
    base::LineReader& reader_;
};

// Runs a buffer's lines as a script and gives what it printed (lang::RunBuffer by default).
using Runner = std::function<lang::RunOutput(const std::vector<std::string>&)>;

class Editor {
  public:
    // Line texts are shared between the buffer, the register and the undo snapshots; an edit
    // replaces the texts it changes.
    using Line = std::shared_ptr<const std::string>;

    // A fresh editor: one empty line, line numbers on, tab stop 4, auto-indent on, a screen
    // of 24 rows and 80 columns. `host`, `in` and `out` must outlive it.
    Editor(svc::Caller& host, LineInput& in, base::Writer& out);

    // Loads `path` (an empty path is a new unnamed buffer), then runs until a quit command
    // or the end of input; unsaved changes are dropped.
    void Open(std::string_view path);

    // One input line as the main loop handles it: dispatched by mode, the cursor clamped,
    // the view moved to the cursor and the screen drawn.
    void Step(std::string_view line);

    // The result screen of a run; waits for one input line (none when the input ended).
    void showRunOutput(std::string_view output, bool ok);

    // The runner ":run" uses.
    Runner runner;

    // --- State, for the front ends and for tests -----------------------------------------
    std::vector<std::string> lines() const;
    int cx() const { return cx_; }
    int cy() const { return cy_; }
    int top() const { return top_; }
    Mode mode() const { return mode_; }
    const std::string& filename() const { return filename_; }
    bool modified() const { return modified_; }
    bool running() const { return running_; }
    const std::string& message() const { return message_; }
    bool msgError() const { return msgError_; }
    std::vector<std::string> registerText() const;
    bool registerLines() const { return registerLines_; }
    size_t undoDepth() const { return undoStack_.size(); }
    size_t redoDepth() const { return redoStack_.size(); }
    bool number() const { return number_; }
    int tabstop() const { return tabstop_; }
    bool autoindent() const { return autoindent_; }
    int rows() const { return rows_; }
    int cols() const { return cols_; }

  private:
    struct undoEntry {
        std::vector<Line> lines;
        int cx = 0;
        int cy = 0;
        bool modified = false;
    };

    // Whether a write may replace a file that could not be read.
    enum class Force { No, Yes };

    // The text of `path` from the file host; a text that does not decode reads as empty.
    base::Result<std::string> readText(const std::string& path);
    void loadFile(const std::string& path);
    bool saveFile(const std::string& path, Force force);
    // True when the file host answers that `path` does not exist: its parent (or the first
    // ancestor that can be listed) lists no such name.
    bool missing(const std::string& path);

    void render();
    void clampCursor();
    void pushUndo();
    void undo();
    // Restores the newest snapshot of `from`, the current buffer going onto `to`.
    void restore(std::vector<undoEntry>& from, std::vector<undoEntry>& to);
    void redo();
    void setError(std::string text);
    void setMessage(std::string text);

    void handleNormal(std::string_view line);
    void handleInsert(std::string_view line);
    void handleCommand(std::string_view line);
    void handleSearch(std::string_view line);
    void handleVisual(std::string_view line);
    // For a line beginning with the escape byte: normal mode, `typed` emptied, and what
    // follows the escape bytes run as a normal-mode line. False for any other line.
    bool leaveOnEscape(std::string_view line, std::string& typed);
    void execCommand(std::string_view text);
    void handleSet(const std::vector<std::string>& words);
    void writeCommand(const std::vector<std::string>& words, Force force, bool quit);
    void editCommand(const std::vector<std::string>& words, Force force);
    void runCommand();
    void searchNext(bool forward);
    void insertText(std::string_view text);
    void insertNewline();
    void backspace();
    // A new line at `row` (the cursor's row or the one below), with the cursor's indent.
    void openLine(int row);
    void joinLine();
    void handleDelete(char motion);
    void deleteLine();
    void paste(bool after);
    void substitute(std::string_view text);
    void readFileInto(const std::string& path);
    void deleteSelection();
    // The selected lines to the register; gives the first and the last selected row.
    std::pair<int, int> yankSelection();
    void wordForward();
    void wordBackward();
    void moveLeft();
    void moveRight();
    void gotoLine(long n);

    const std::string& cur() const { return *lines_[static_cast<size_t>(cy_)]; }
    void setLine(int row, std::string text);
    int lineCount() const { return static_cast<int>(lines_.size()); }
    // The column of the last character of the cursor's line (0 when it is empty).
    int lastCharCol() const;

    svc::Caller& host_;
    LineInput& in_;
    base::Writer& out_;

    std::vector<Line> lines_;
    int cx_ = 0;
    int cy_ = 0;
    int top_ = 0;
    Mode mode_ = Mode::Normal;
    std::string filename_;
    bool modified_ = false;
    bool running_ = false;
    std::string cmdline_;
    std::string message_;
    bool msgError_ = false;
    int anchorX_ = 0;
    int anchorY_ = 0;
    std::string pattern_;
    bool forward_ = true;
    std::vector<Line> register_;
    bool registerLines_ = false;
    std::vector<undoEntry> undoStack_;
    std::vector<undoEntry> redoStack_;
    bool number_ = true;
    int tabstop_ = 4;
    bool autoindent_ = true;
    int rows_ = 24;
    int cols_ = 80;
    // The path whose read failed for a reason other than its absence: a write to it without
    // "!" is refused, so an unread file is never replaced by what the buffer holds.
    std::string unreadPath_;
};

}  // namespace zelko::editor
