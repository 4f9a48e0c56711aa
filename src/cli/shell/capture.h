#pragma once

// The buffer a capture writes into: bounded, so that a runaway pipeline stage, redirected
// command or substitution ends with an error instead of taking this process's memory; and,
// ahead of a stage that reads only its first lines, closed once it holds them, so that the
// command writing into it can stop early.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/thread_annotations.h"

namespace zelko::shell {

class captureBuffer final : public base::Writer {
  public:
    static constexpr size_t kMaxBytes = size_t{64} << 20;

    enum class fill { Open = 0, Enough = 1, Full = 2 };

    // Holds at most `maxBytes`; with `wantLines` above 0 it has enough once that many
    // newlines were written.
    explicit captureBuffer(size_t maxBytes = kMaxBytes, int64_t wantLines = 0)
        : maxBytes_(maxBytes), wantLines_(wantLines) {}

    // Appends `bytes`. Once the buffer has enough or is full it keeps nothing more and answers
    // "capture: closed"; a write that would pass the limit is refused whole ("capture: output
    // over the limit") and leaves the buffer full.
    base::Result<void> Write(std::string_view bytes) override;
    fill State() const;
    // What was written; the buffer starts empty and open again.
    std::string Take();

  private:
    const size_t maxBytes_;
    const int64_t wantLines_;
    mutable base::Mutex mu_;
    std::string buf_ GUARDED_BY(mu_);
    int64_t lines_ GUARDED_BY(mu_) = 0;
    fill state_ GUARDED_BY(mu_) = fill::Open;
};

}  // namespace zelko::shell
