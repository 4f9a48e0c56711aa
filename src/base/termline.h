#pragma once

// Line input at a terminal with this program's own echo, so that lines written while a line
// is being typed (late kernel-log lines) can be followed by the prompt and the typed text
// again, leaving the prompt usable. The terminal's own line editing cannot do that: what it
// holds of a line is out of reach until the line ends.

#include <optional>
#include <string>
#include <string_view>

#include "base/io.h"

namespace zelko::base::termline {

// What one read at a terminal gave.
struct Typed {
    // The line with its "\n"; empty when the input ended instead.
    std::string line;
    // The terminal hung up or failed: no line will come any more. The end key (Ctrl-D on an
    // empty line) ends only this read.
    bool gone = false;
};

// Reads one line from `fd` when it is a terminal in canonical mode, with the terminal's
// echo setting honoured (off: nothing typed is shown, as for passwords). Gives nothing,
// having read nothing, when `fd` is no such terminal. Erase (DEL or backspace) removes a
// code point, Ctrl-U the line, Ctrl-W a word; the interrupt key drops the line and raises
// SIGINT in this process. So that a reader of whole lines gets the keys Escape and Backspace
// too, the Escape key pressed by itself stays in the line as the byte 0x1B (shown "^["),
// and erase keys alone on a line, then Enter, give the line of the one byte 0x7F. Escape
// sequences (arrow and function keys) and other control keys are dropped. The terminal's
// mode is restored before it returns. A line longer than LineReader::kMaxLine is kept and
// shown up to just past that length; the rest of it is read to its Enter without being kept
// or shown, and the line goes with its "\n" as far as it was kept.
std::optional<Typed> ReadLine(int fd);

// Notes bytes written to descriptor `fd`, so that the text since its last newline (a
// prompt) can be shown again. FdWriter calls it.
void NoteOutput(int fd, std::string_view bytes);

// Writes whole lines to `fd`. When the line there is unfinished (a prompt, and what is being
// typed after it), the lines go below it, and the prompt and the typed text (when echoed)
// are shown again after them.
Result<void> WriteAbovePrompt(int fd, std::string_view lines);

// Stdout, with every write going through WriteAbovePrompt: for log lines that may arrive
// while a prompt waits.
Writer& StdoutAbovePrompt();

}  // namespace zelko::base::termline
