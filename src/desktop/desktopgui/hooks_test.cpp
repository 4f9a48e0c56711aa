#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "desktop/desktopgui/hooks.h"

namespace zelko::desktopgui {
namespace {

// One effect plays at a time: a second asked for while the first plays is dropped, and once
// it has finished the next one plays.
TEST(SoundEffects, OneAtATimeTheRestDropped) {
    base::Chan<int> started(4);
    base::CancelToken release;
    std::vector<int> heard;
    base::Mutex mu;
    auto player = internal::fxPlayer::Start([&](const std::vector<audio::Note>& notes) {
        {
            base::MutexLock lock(mu);
            heard.push_back(notes.front().Hz);
        }
        (void)started.TrySend(notes.front().Hz);
        (void)release.WaitFor(std::chrono::seconds(10));
    });
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->Play({{440, 100}}));
    ASSERT_TRUE(started.RecvFor(std::chrono::seconds(10)).ok());
    EXPECT_FALSE(player->Play({{880, 100}}));  // the first still plays
    release.Cancel();
    // Once the first is over the player takes the next.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool again = false;
    while (!again && std::chrono::steady_clock::now() < deadline) {
        again = player->Play({{660, 100}});
        if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(again);
    ASSERT_TRUE(started.RecvFor(std::chrono::seconds(10)).ok());
    player.reset();
    base::MutexLock lock(mu);
    EXPECT_EQ(heard, (std::vector<int>{440, 660}));
}

}  // namespace
}  // namespace zelko::desktopgui
