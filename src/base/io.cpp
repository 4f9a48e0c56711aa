/*
 * Moves bytes between callers and descriptors or an in-memory buffer, hiding interrupted and
 * partial system calls. Both writers hold their mutex for a whole call, so concurrent writes come
 * out one after another.
 */
#include "base/io.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/termline.h"

namespace zelko::base {

Result<size_t> FdReader::Read(char* buf, size_t n) {
    for (;;) {
        ssize_t k = ::read(fd_, buf, n);
        if (k >= 0) return static_cast<size_t>(k);
        if (errno != EINTR) return Error::FromErrno("io: read", errno);
    }
}

Result<void> FdWriter::Write(std::string_view bytes) {
    MutexLock lock(mu_);
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::FromErrno("io: write fd " + std::to_string(fd_), errno);
        }
        // For a non-empty request, a zero would make this loop spin without end, so it becomes an
        // error.
        if (n == 0)
            return Error::New("io: write fd " + std::to_string(fd_) + ": no progress",
                              ErrorCode::Io);
        // Reports just the bytes that got out, still under mu_, so the notes keep the order of the
        // output.
        termline::NoteOutput(fd_, bytes.substr(0, static_cast<size_t>(n)));
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<void> StringWriter::Write(std::string_view bytes) {
    MutexLock lock(mu_);
    buf_.append(bytes);
    return {};
}

std::string StringWriter::String() const {
    MutexLock lock(mu_);
    return buf_;
}

std::string StringWriter::Take() {
    MutexLock lock(mu_);
    std::string out;
    // The swap empties buf_ without copying its text.
    out.swap(buf_);
    return out;
}

// NOTE: never destroyed, so output written from other threads during exit stays valid.
Writer& Stdout() {
    static FdWriter* w = new FdWriter(1);
    return *w;
}

Writer& Stderr() {
    static FdWriter* w = new FdWriter(2);
    return *w;
}

}  // namespace zelko::base
