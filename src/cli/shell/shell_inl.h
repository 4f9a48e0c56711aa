/*
 * Redirects the shell's output into a size-bounded buffer while a callable runs, then hands back
 * what it printed. One template does the redirecting; the other raises the no-input flag for the
 * same span and leaves the rest to the first.
 */
#pragma once

// Template bodies of shell.h.

#include <utility>

#include "base/fmt.h"
#include "base/json.h"

namespace zelko::shell {

template <typename F>
std::string Shell::captureOutput(F&& f, std::string_view what, int64_t wantLines) {
    captureBuffer buffer(captureBuffer::kMaxBytes, wantLines);
    // Given back on every way out, an exception from `f` included.
    struct restore {
        Shell* shell;
        base::Writer* writer;
        captureBuffer* capture;
        ~restore() {
            shell->out_ = writer;
            shell->capture_ = capture;
        }
    } guard{this, out_, capture_};
    // The guard already holds the earlier writer and capture, so captures may nest.
    out_ = &buffer;
    capture_ = &buffer;
    std::forward<F>(f)();
    // A buffer that filled up yields an empty string, not a cut text.
    if (buffer.State() != captureBuffer::fill::Full) return buffer.Take();
    noteOverlongCapture(what);
    return {};
}

template <typename F>
std::string Shell::captureUnasked(F&& f, std::string_view what, int64_t wantLines) {
    struct restore {
        bool& flag;
        const bool was;
        ~restore() { flag = was; }
    } guard{noInput_, noInput_};
    noInput_ = true;
    return captureOutput(std::forward<F>(f), what, wantLines);
}

}  // namespace zelko::shell
