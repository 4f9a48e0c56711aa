#include "cli/shell/capture.h"

#include <algorithm>
#include <utility>

namespace zelko::shell {

base::Result<void> captureBuffer::Write(std::string_view bytes) {
    base::MutexLock lock(mu_);
    if (state_ != fill::Open) return base::Error::New("capture: closed");
    if (bytes.size() > maxBytes_ - buf_.size()) {
        state_ = fill::Full;
        return base::Error::New("capture: output over the limit");
    }
    buf_.append(bytes);
    if (wantLines_ > 0) {
        lines_ += std::count(bytes.begin(), bytes.end(), '\n');
        if (lines_ >= wantLines_) state_ = fill::Enough;
    }
    return {};
}

captureBuffer::fill captureBuffer::State() const {
    base::MutexLock lock(mu_);
    return state_;
}

std::string captureBuffer::Take() {
    base::MutexLock lock(mu_);
    lines_ = 0;
    state_ = fill::Open;
    return std::exchange(buf_, {});
}

}  // namespace zelko::shell
