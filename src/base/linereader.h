#pragma once

// A source of input lines: the console, a socket, or a fixed text.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/io.h"
#include "base/thread_annotations.h"

namespace zelko::base {

// Splits its input at newlines, dropping the newline and a carriage return before it. The
// end of a pipe or a file ends the input for good; a terminal's (Ctrl-D) only for that
// read, so whoever reads next gets what is typed after it. A line longer than kMaxLine ends
// the input, as the end of input does, and says so once on standard error: input cut short
// is never taken for input that ended. At a terminal it drops only that line, says so, and
// reads on. Safe for one reader at a time; the lock only keeps a swap of the source from
// tearing a read.
class LineReader {
  public:
    static constexpr size_t kMaxLine = size_t{64} << 10;

    // Lines read from descriptor `fd` (not owned).
    static std::shared_ptr<LineReader> FromFd(int fd);
    // Lines of a fixed text.
    static std::shared_ptr<LineReader> FromString(std::string text);
    // Lines of a byte stream of the caller's own (a Read of 0 bytes or a failed one ends the
    // input for good).
    static std::shared_ptr<LineReader> FromReader(std::shared_ptr<Reader> source);

    // The next line; nothing at the end of input, after an over-long line (but a terminal's)
    // or a read error.
    std::optional<std::string> ReadLine();
    // Waits up to `d` for input, reading nothing: true when ReadLine would not wait for its
    // source (a line is held already, the input ended, or the descriptor is readable), and
    // at once for a fixed text or a stream of the caller's, which are always taken as ready.
    bool WaitReady(Duration d);
    // Puts `line` back in front of what is still to be read: the next ReadLine gives it.
    void Unread(std::string_view line);
    // The descriptor lines come from; -1 for a fixed text or a stream.
    int fd() const { return fd_; }
    // True once an over-long line ended the input.
    bool Overlong();

  private:
    LineReader(int fd, std::string text, bool ended, std::shared_ptr<Reader> source = nullptr)
        : fd_(fd), source_(std::move(source)), buf_(std::move(text)), ended_(ended) {}
    Mutex mu_;
    const int fd_;
    const std::shared_ptr<Reader> source_;
    std::string buf_ GUARDED_BY(mu_);  // read but not yet returned
    bool ended_ GUARDED_BY(mu_);       // the source has no more bytes
    bool dead_ GUARDED_BY(mu_) = false;
    bool dropping_ GUARDED_BY(mu_) = false;  // a terminal's over-long line, up to its end
};

}  // namespace zelko::base
