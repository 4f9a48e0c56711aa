#pragma once

// Output sinks and input streams: every command and service writes to an explicit Writer
// that it is handed, never to fd 1, so output can be captured, redirected or dropped per
// session.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/thread_annotations.h"

namespace zelko::base {

// A byte stream to read from.
class Reader {
  public:
    virtual ~Reader() = default;
    // Reads between 1 and `n` bytes into `buf`; 0 only at the end of the stream.
    virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

// Reads from a descriptor it does not own (a socket or a pipe); retries EINTR.
class FdReader final : public Reader {
  public:
    explicit FdReader(int fd) : fd_(fd) {}
    Result<size_t> Read(char* buf, size_t n) override;

  private:
    const int fd_;
};

class Writer {
  public:
    virtual ~Writer() = default;
    // Writes all of `bytes` or fails; a failure may leave part of them written.
    virtual Result<void> Write(std::string_view bytes) = 0;
    Result<void> WriteString(std::string_view text) { return Write(text); }
};

// Writes to a file descriptor it does not own; retries partial writes and EINTR. One Write
// is never interleaved with another Write on the same FdWriter.
class FdWriter final : public Writer {
  public:
    explicit FdWriter(int fd) : fd_(fd) {}
    Result<void> Write(std::string_view bytes) override;
    int fd() const { return fd_; }

  private:
    const int fd_;
    Mutex mu_;  // held for a whole Write
};

// Collects everything written, for capturing a command's output. Safe for concurrent use.
class StringWriter final : public Writer {
  public:
    Result<void> Write(std::string_view bytes) override;
    // A copy of what was written so far.
    std::string String() const;
    // What was written so far; the writer starts empty again.
    std::string Take();

  private:
    mutable Mutex mu_;
    std::string buf_ GUARDED_BY(mu_);
};

// Accepts and drops everything.
class NullWriter final : public Writer {
  public:
    Result<void> Write(std::string_view) override { return {}; }
};

// The process-wide writers for descriptors 1 and 2.
Writer& Stdout();
Writer& Stderr();

}  // namespace zelko::base
