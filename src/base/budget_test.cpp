#include "base/budget.h"

#include <sys/socket.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/net.h"
#include "base/testing.h"

namespace zelko::base {
namespace {

using testing::HasError;
using testing::HasErrorText;
using testing::IsOk;

TEST(Budget, TakesUpToTheCapAndHoldsGiveBack) {
    Budget budget(100);
    EXPECT_TRUE(budget.Take(60));
    EXPECT_FALSE(budget.Take(41));  // refused whole: nothing of it is taken
    EXPECT_EQ(budget.Held(), 60u);
    {
        Budget::Hold hold(budget);
        EXPECT_TRUE(hold.Take(30));
        EXPECT_TRUE(hold.Take(10));
        EXPECT_FALSE(hold.Take(1));
        EXPECT_EQ(budget.Held(), 100u);
        EXPECT_EQ(hold.Total(), 100u);
        hold.Release();
        EXPECT_EQ(budget.Held(), 60u);
        EXPECT_TRUE(hold.Take(25));
    }
    EXPECT_EQ(budget.Held(), 60u);  // the hold's destructor gave back what it held
    budget.Give(60);
    EXPECT_EQ(budget.Held(), 0u);
    EXPECT_TRUE(budget.Take(100));
    EXPECT_FALSE(budget.Take(size_t(-1)));
}

// Many threads taking and giving never see the cap passed, and everything comes back.
TEST(Budget, ConcurrentTakesNeverPassTheCap) {
    constexpr size_t kCap = 1000;
    Budget budget(kCap);
    std::atomic<size_t> mine{0};  // what the threads hold by their own count
    std::atomic<bool> passed{false};
    std::atomic<size_t> refused{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < 5000; ++i) {
                // Four takes a hold: up to 1,200 bytes, so even a thread that runs alone
                // meets the cap.
                Budget::Hold hold(budget);
                size_t held = 0;
                for (size_t k = 0; k < 4; ++k) {
                    const size_t n = 1 + (t * 37 + i * 4 + k) % 300;
                    if (!hold.Take(n)) {
                        ++refused;
                        break;
                    }
                    held += n;
                    if (mine.fetch_add(n) + n > kCap) passed = true;
                }
                mine.fetch_sub(held);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(passed);
    EXPECT_GT(refused.load(), 0u);
    EXPECT_EQ(budget.Held(), 0u);
}

struct growingCase {
    const char* name;
    size_t announced;
    size_t sent;  // then the sender closes
    size_t cap;
    size_t heldAtMost;  // what the budget may hold at the end, before the hold goes
    const char* error;  // empty: the whole body is read
};

TEST(RecvGrowing, TakesAsBytesArrive) {
    const growingCase cases[] = {
        {"whole body", 300000, 300000, 300000, 300000, ""},
        {"empty body", 0, 0, 10, 0, ""},
        {"announced much, sent little", 16 << 20, 100000, 1 << 20, 128 << 10,
         "net: connection closed"},
        {"past the budget", 1 << 20, 1 << 20, 200 << 10, 128 << 10,
         "budget: over the limit of 204800 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        Fd reader(sv[0]);
        Fd writer(sv[1]);
        std::thread send([&] {
            (void)SendAll(writer, std::string(c.sent, 'x'));
            ::shutdown(writer.get(), SHUT_WR);
        });
        Budget budget(c.cap);
        Budget::Hold hold(budget);
        auto body = RecvGrowing(reader, c.announced, hold);
        EXPECT_LE(budget.Held(), c.heldAtMost);
        reader.reset();  // a sender blocked on a full socket returns
        send.join();
        if (*c.error == '\0') {
            ASSERT_THAT(body, IsOk());
            EXPECT_EQ(*body, std::string(c.sent, 'x'));
        } else {
            EXPECT_THAT(body, HasErrorText(c.error));
        }
    }
}

TEST(RecvGrowing, OverTheBudgetIsNoMemory) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Fd reader(sv[0]);
    Fd writer(sv[1]);
    Budget budget(1 << 20);
    ASSERT_TRUE(budget.Take((1 << 20) - 1000));  // other connections hold nearly all of it
    Budget::Hold hold(budget);
    ASSERT_OK(SendAll(writer, "abcd"));
    EXPECT_THAT(RecvGrowing(reader, 100000, hold), HasError(ErrorCode::NoMemory));
}

}  // namespace
}  // namespace zelko::base
