#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/sync.h"
#include "base/thread_annotations.h"
#include "desktop/wmnew/internal/desktop.h"
#include "desktop/wmnew/wmnew.h"
#include "desktop/wmnew/wmnew_testing.h"
#include "hid/input/internal/devices.h"
#include "hid/input/internal/tree_testing.h"

namespace zelko::wmnew::internal {
namespace {

using draw::Color;
using namespace wmnew::testing;

constexpr auto kWait = std::chrono::seconds(10);
constexpr Color kPanel{24, 31, 46, 255};

// The desktop running on a task of its own over a scripted queue, on a screen whose
// presented frames the test reads: each Flush copies the frame into a snapshot under the
// test's lock, so the test never reads pixels the desktop is writing.
class RunTest : public ::testing::Test {
  protected:
    RunTest() : mem_(static_cast<size_t>(kW) * kH * 4) {
        fb_ = framebuffer::FB::NewMemFB(mem_, kW, kH, kW * 4, [] { return base::Result<void>{}; });
        fb_->SetPresentDirtyFn([this](int, int, int, int) {
            base::MutexLock lock(mu_);
            shown_.assign(mem_.begin(), mem_.end());
            frames_++;
            presented_.NotifyAll();
        });
    }
    ~RunTest() override {
        events_.Close();
        if (done_.valid()) {
            done_.wait();
        }
    }

    void Start(Clock now = nullptr) {
        done_ = std::async(std::launch::async, [this, now] {
            run(*fb_, events_, {kW - 1, kH - 1}, "", apps_.WM(), now);
        });
    }
    void Send(std::initializer_list<input::Event> events) {
        for (const input::Event& e : events) {
            ASSERT_TRUE(events_.Send(e).ok());
        }
    }
    // The pointer to (x, y) on the absolute axes, then a press and its release.
    void TapAt(int x, int y) {
        Send({Abs(0, x), Abs(1, y), Syn(), Key(kBtnLeft, 1), Key(kBtnLeft, 0)});
    }
    bool Ended(std::chrono::milliseconds within) {
        return done_.wait_for(within) == std::future_status::ready;
    }

    // Waits for a presented frame in which pixel (x, y) is (or, with `is` false, is not) c.
    ::testing::AssertionResult ShowsAt(int x, int y, Color c, bool is = true) {
        return WaitFrame(
            [&](const std::vector<uint8_t>& px) { return (Pixel(px, x, y) == c) == is; });
    }
    ::testing::AssertionResult WaitFrame(
        const std::function<bool(const std::vector<uint8_t>&)>& ok) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        base::MutexLock lock(mu_);
        while (shown_.empty() || !ok(shown_)) {
            if (!presented_.WaitUntil(mu_, deadline)) {
                return ::testing::AssertionFailure() << "no such frame in time";
            }
        }
        return ::testing::AssertionSuccess();
    }
    int Frames() {
        base::MutexLock lock(mu_);
        return frames_;
    }
    std::vector<uint8_t> Shown() {
        base::MutexLock lock(mu_);
        return shown_;
    }
    static Color Pixel(const std::vector<uint8_t>& px, int x, int y) {
        const size_t o = (static_cast<size_t>(y) * kW + static_cast<size_t>(x)) * 4;
        return {px[o + 2], px[o + 1], px[o], 255};
    }

    FakeApps apps_;
    std::vector<uint8_t> mem_;
    std::unique_ptr<framebuffer::FB> fb_;
    base::Chan<input::Event> events_{256};
    std::future<void> done_;
    base::Mutex mu_;
    base::CondVar presented_;
    std::vector<uint8_t> shown_ GUARDED_BY(mu_);
    int frames_ GUARDED_BY(mu_) = 0;
};

TEST_F(RunTest, StartMenuAppAndEscToTheEnd) {
    Start();
    // The first frame: the pointer in the middle of the screen.
    EXPECT_TRUE(ShowsAt(512, 384, {255, 255, 255, 255}));
    TapAt(400, 740);  // the start button
    EXPECT_TRUE(ShowsAt(240, 420, kPanel));
    TapAt(260, 470);  // Editor's tile
    const Color content = FromFB(ContentColor("Editor"));
    EXPECT_TRUE(ShowsAt(300, 300, content));
    EXPECT_TRUE(ShowsAt(240, 420, kPanel, false));
    Send({Key(kA, 1), Key(kA, 0), Key(kEsc, 1)});
    EXPECT_TRUE(ShowsAt(300, 300, content, false));
    EXPECT_FALSE(Ended(std::chrono::milliseconds(0)));
    Send({Key(kEsc, 0), Key(kEsc, 1)});
    ASSERT_TRUE(Ended(kWait));
    EXPECT_EQ(apps_.Rec().keys, (std::vector<std::string>{"Editor 30 1", "Editor 30 0"}));
    EXPECT_EQ(apps_.Rec().made["Editor"], 1);
    EXPECT_EQ(apps_.Rec().alive, 0);  // the window went with the desktop
}

TEST_F(RunTest, IconThenPowerButton) {
    Start();
    TapAt(52, 92 + 52);  // Terminal's icon
    EXPECT_TRUE(ShowsAt(300, 300, FromFB(ContentColor("Terminal"))));
    TapAt(400, 740);
    EXPECT_TRUE(ShowsAt(240, 420, kPanel));
    TapAt(751, 680);
    ASSERT_TRUE(Ended(kWait));
}

TEST_F(RunTest, EndsOnlyWhenTheQueueCloses) {
    Start();
    EXPECT_TRUE(ShowsAt(512, 384, {255, 255, 255, 255}));
    // Events that ask for nothing, and a pending frame, keep it going.
    Send({Syn(), Key(kA, 1), Rel(0, 5)});
    EXPECT_FALSE(Ended(std::chrono::milliseconds(200)));
    events_.Close();
    ASSERT_TRUE(Ended(kWait));
}

TEST_F(RunTest, BurstOfMotionIsDrawnOnTicksNotPerEvent) {
    Start();
    EXPECT_TRUE(ShowsAt(512, 384, {255, 255, 255, 255}));
    const int before = Frames();
    for (int i = 0; i < 100; ++i) {
        Send({Rel(0, 1), Syn()});
    }
    EXPECT_TRUE(ShowsAt(612, 384, {255, 255, 255, 255}));
    // A frame for every event would be a hundred; the ticks draw a few.
    EXPECT_LE(Frames() - before, 10);
}

TEST_F(RunTest, ClockMovesWithoutInput) {
    auto minute = std::make_shared<std::atomic<int>>(5);
    Start([minute] { return base::Date(2026, 3, 7, 9, minute->load(), 0, 0, base::Zone::UTC()); });
    std::vector<uint8_t> before;
    ASSERT_TRUE(WaitFrame([](const std::vector<uint8_t>&) { return true; }));
    before = Shown();
    minute->store(6);
    // No event is sent: the once-a-second frame shows the new minute.
    EXPECT_TRUE(WaitFrame([&](const std::vector<uint8_t>& px) {
        for (int y = kH - 48; y < kH; ++y) {
            for (int x = kW - 100; x < kW; ++x) {
                if (Pixel(px, x, y) != Pixel(before, x, y)) {
                    return true;
                }
            }
        }
        return false;
    }));
}

// Run over a real reader, whose device is a FIFO the test writes records into.
TEST(RunReader, EndsOnEscOrWhenTheReaderCloses) {
    struct Case {
        const char* what;
        std::function<void(input::internal::DeviceTree&, input::Reader&)> end;
    };
    const Case cases[] = {
        {"Esc on the bare desktop",
         [](input::internal::DeviceTree& t, input::Reader&) {
             t.Feed("event0", {Key(kA, 1), Syn(), Key(kEsc, 1), Syn()});
         }},
        {"the reader closes", [](input::internal::DeviceTree&, input::Reader& r) { r.Close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        input::internal::DeviceTree tree;
        tree.Node("event0");
        auto reader = input::ReaderAccess::Open({tree.Dev("event0")}, tree.settings);
        ASSERT_TRUE(reader.ok());
        std::unique_ptr<input::Reader> r = std::move(reader).release_value();
        std::unique_ptr<framebuffer::FB> fb = framebuffer::FB::NewOffscreen(kW, kH);
        auto done = std::async(std::launch::async, [&] { wmnew::Run(*fb, *r, "ada", nullptr); });
        c.end(tree, *r);
        const bool ended = done.wait_for(kWait) == std::future_status::ready;
        r->Close();  // lets a desktop that did not end go
        done.wait();
        EXPECT_TRUE(ended);
    }
}

}  // namespace
}  // namespace zelko::wmnew::internal
