#include "apps/dezaru/agent.h"

namespace zelko::dezaru {

const base::Error& ErrInterrupted() {
    static const base::Error e = base::Error::New("interrupted", base::ErrorCode::Canceled);
    return e;
}

const base::Error& ErrPaused() {
    static const base::Error e = base::Error::New("paused", base::ErrorCode::Unavailable);
    return e;
}

void Usage::add(const Usage& o) {
    Requests += o.Requests;
    InputTokens += o.InputTokens;
    CacheWriteTokens += o.CacheWriteTokens;
    CacheReadTokens += o.CacheReadTokens;
    OutputTokens += o.OutputTokens;
    CompactionInputTokens += o.CompactionInputTokens;
    CompactionOutputTokens += o.CompactionOutputTokens;
    Compactions += o.Compactions;
}

double Usage::Cost() const {
    return (4.0 * double(InputTokens + CompactionInputTokens) + 5.0 * double(CacheWriteTokens) +
            0.2 * double(CacheReadTokens) + 20.0 * double(OutputTokens + CompactionOutputTokens)) /
           1e6;
}

// The loop itself comes with the model transport; until then every run fails before sending.
base::Result<void> Agent::Run(const base::CancelToken&, std::string_view) {
    LastRun = {};
    return base::Error::New("the model client is not available in this build",
                            base::ErrorCode::Unavailable);
}

void Agent::Reset() {
    history_.clear();
    oa_.clear();
}

size_t Agent::Turns() const {
    return history_.size() + oa_.size();
}

}  // namespace zelko::dezaru
