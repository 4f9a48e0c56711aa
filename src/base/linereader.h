#pragma once

// A source of input lines: the console, a socket, or a fixed text.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/thread_annotations.h"

namespace zelko::base {

// Splits its input at newlines, dropping the newline and a carriage return before it. The
// end of a pipe or a file ends the input for good; a terminal's (Ctrl-D) only for that
// read, so whoever reads next gets what is typed after it. A line longer than kMaxLine ends
// the input, as the end of input does, and says so once on standard error: input cut short
// is never taken for input that ended. Safe for one reader at a time; the lock only keeps a
// swap of the source from tearing a read.
class LineReader {
  public:
    static constexpr size_t kMaxLine = size_t{64} << 10;

    // Lines read from descriptor `fd` (not owned).
    static std::shared_ptr<LineReader> FromFd(int fd);
    // Lines of a fixed text.
    static std::shared_ptr<LineReader> FromString(std::string text);

    // The next line; nothing at the end of input, after an over-long line or a read error.
    std::optional<std::string> ReadLine();
    // The descriptor lines come from; -1 for a fixed text.
    int fd() const { return fd_; }
    // True once an over-long line ended the input.
    bool Overlong();

  private:
    LineReader(int fd, std::string text, bool ended)
        : fd_(fd), buf_(std::move(text)), ended_(ended) {}
    Mutex mu_;
    const int fd_;
    std::string buf_ GUARDED_BY(mu_);  // read but not yet returned
    bool ended_ GUARDED_BY(mu_);       // the source has no more bytes
    bool dead_ GUARDED_BY(mu_) = false;
};

}  // namespace zelko::base
