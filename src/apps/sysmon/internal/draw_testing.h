#pragma once

// Tests only: whether a bitmap text shows at a place in a colour, and a service caller that
// answers from a script and can be made to block.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/svc/proto.h"
#include "desktop/ui/ui_testing.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::sysmon::testing {

using ui::testing::PixelAt;

// Every pixel the 8×8 text inks at (x, y) has colour `col`, and the text inks something.
inline ::testing::AssertionResult Shows(const framebuffer::FB& fb, int x, int y,
                                        const std::string& text, framebuffer::Color col) {
    const auto ink = ui::testing::InkOf(fb, {{x, y, text, 1}});
    if (ink.empty()) return ::testing::AssertionFailure() << "\"" << text << "\" inks nothing";
    for (auto [px, py] : ink) {
        if (PixelAt(fb, px, py) != col) {
            return ::testing::AssertionFailure()
                   << "\"" << text << "\" at (" << x << ", " << y << "): pixel (" << px << ", "
                   << py << ") is " << std::hex << PixelAt(fb, px, py) << ", not " << col;
        }
    }
    return ::testing::AssertionSuccess();
}

// How many pixels of the rectangle have colour `col`.
inline int CountOf(const framebuffer::FB& fb, int x, int y, int w, int h, framebuffer::Color col) {
    int n = 0;
    for (int py = y; py < y + h; py++)
        for (int px = x; px < x + w; px++) n += PixelAt(fb, px, py) == col;
    return n;
}

// A caller that records the requests it gets and answers each with `answer`; while held it
// blocks every call until released.
class ScriptedCaller final : public svc::Caller {
  public:
    using Answer = std::function<svc::CallResult(std::string_view service, const svc::Msg& req)>;
    explicit ScriptedCaller(Answer answer) : answer_(std::move(answer)) {}

    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        {
            base::MutexLock lock(mu_);
            calls_.emplace_back(std::string(service), request);
            while (held_) released_.Wait(mu_);
        }
        return answer_(service, request);
    }

    void Hold() {
        base::MutexLock lock(mu_);
        held_ = true;
    }
    void Release() {
        base::MutexLock lock(mu_);
        held_ = false;
        released_.NotifyAll();
    }
    std::vector<std::pair<std::string, svc::Msg>> Calls() const {
        base::MutexLock lock(mu_);
        return calls_;
    }

    // A reply carrying `json` as its result.
    static svc::CallResult Data(const svc::Msg& req, std::string json) {
        svc::Msg reply;
        reply.TxID = req.TxID;
        reply.Ordinal = req.Ordinal;
        reply.Data = base::json::RawJSON(std::move(json));
        return svc::CallResult{std::move(reply), std::nullopt};
    }
    // A refusal with `text`.
    static svc::CallResult Refusal(std::string text) {
        return svc::CallResult{svc::errorReply(std::move(text)), std::nullopt};
    }
    // A call that was not delivered.
    static svc::CallResult Undelivered(std::string text) {
        return svc::CallResult{svc::Msg{}, base::Error::New(std::move(text))};
    }

  private:
    Answer answer_;
    mutable base::Mutex mu_;
    base::CondVar released_;
    bool held_ GUARDED_BY(mu_) = false;
    std::vector<std::pair<std::string, svc::Msg>> calls_ GUARDED_BY(mu_);
};

}  // namespace zelko::sysmon::testing
