#include "base/linereader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/fmt.h"
#include "base/termline.h"

namespace zelko::base {

std::shared_ptr<LineReader> LineReader::FromFd(int fd) {
    return std::shared_ptr<LineReader>(new LineReader(fd, std::string(), false));
}

std::shared_ptr<LineReader> LineReader::FromString(std::string text) {
    return std::shared_ptr<LineReader>(new LineReader(-1, std::move(text), true));
}

std::shared_ptr<LineReader> LineReader::FromReader(std::shared_ptr<Reader> source) {
    return std::shared_ptr<LineReader>(new LineReader(-1, std::string(), false, std::move(source)));
}

bool LineReader::WaitReady(Duration d) {
    {
        MutexLock lock(mu_);
        if (dead_ || ended_ || fd_ < 0 || buf_.find('\n') != std::string::npos) return true;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    struct pollfd p {
        fd_, POLLIN, 0
    };
    return ::poll(&p, 1, static_cast<int>(std::max<int64_t>(ms, 0))) != 0;
}

void LineReader::Unread(std::string_view line) {
    MutexLock lock(mu_);
    buf_.insert(0, std::string(line) + "\n");
}

std::optional<std::string> LineReader::ReadLine() {
    MutexLock lock(mu_);
    if (dead_) return std::nullopt;
    size_t scanned = 0;
    // A terminal's end of input (Ctrl-D) ends this read only: it is read again next time.
    bool endKey = false;
    while (true) {
        if (dropping_) {
            const size_t nl = buf_.find('\n');
            buf_.erase(0, nl == std::string::npos ? buf_.size() : nl + 1);
            dropping_ = nl == std::string::npos;
            scanned = 0;
        }
        const size_t nl = dropping_ ? std::string::npos : buf_.find('\n', scanned);
        if (nl <= kMaxLine) {  // npos, no line end yet, is past any limit
            std::string line = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (!dropping_) scanned = buf_.size();
        if (nl != std::string::npos || buf_.size() > kMaxLine) {
            // At a terminal only that line is lost, and the person typing is told so: what
            // comes after it is what they type next. Input cut short anywhere else is never
            // taken for input that ended.
            if (fd_ < 0 || !::isatty(fd_)) break;
            dropping_ = true;
            (void)Stderr().Write(
                Sprintf("input: a line is longer than %d bytes: it is dropped\n", kMaxLine));
            continue;
        }
        if (ended_ || endKey) {
            if (buf_.empty()) return std::nullopt;
            std::string line = std::move(buf_);
            buf_.clear();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (source_ != nullptr) {
            char chunk[4096];
            const Result<size_t> n = source_->Read(chunk, sizeof chunk);
            if (!n.ok() || n.value() == 0) {
                ended_ = true;
            } else {
                buf_.append(chunk, n.value());
            }
            continue;
        }
        // A terminal's line is edited and echoed here (see termline.h).
        if (std::optional<termline::Typed> typed = termline::ReadLine(fd_)) {
            if (typed->gone) {
                ended_ = true;
            } else if (typed->line.empty()) {
                endKey = true;
            }
            buf_ += typed->line;
            continue;
        }
        char chunk[4096];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 && ::isatty(fd_)) {
            endKey = true;
            continue;
        }
        if (n <= 0) {
            ended_ = true;
            continue;
        }
        buf_.append(chunk, static_cast<size_t>(n));
    }
    // An over-long line ends the input for good.
    dead_ = true;
    buf_.clear();
    (void)Stderr().Write(
        Sprintf("input: a line is longer than %d bytes: the rest of the input "
                "is dropped\n",
                kMaxLine));
    return std::nullopt;
}

bool LineReader::Overlong() {
    MutexLock lock(mu_);
    return dead_;
}

}  // namespace zelko::base
