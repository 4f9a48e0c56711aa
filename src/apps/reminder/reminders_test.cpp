/*
 * Exercises the saver alone, with write functions that record or block, and then the whole chain
 * from store to saver to file over an in-memory host. In the chain a change of the store is
 * offered to the saver, whose task writes JSON to the host, so a test must call Flush before it
 * reads the file back. The fixture publishes the host through deskenv before a test body runs and
 * withdraws it afterwards. Its clock is an atomic and its cards go through a channel, because the
 * watcher uses both from another thread.
 */
#include "apps/reminder/internal/reminders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/reminder/internal/item_testing.h"
#include "base/json.h"
#include "base/sync.h"
#include "core/svc/fshost/client.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/proto.h"
#include "desktop/deskenv/deskenv.h"

namespace zelko::reminder::internal {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> texts(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const Item& it : items) out.push_back(it.Text);
    return out;
}

// The lists made here differ only in their text, so comparing whole lists tells which copy was
// written.
std::vector<Item> list(std::string text) {
    return {Item{std::move(text), 1, false, false}};
}

// Copies written by a saver, in the order they were written.
struct written {
    // Needed once a saver is started: its task appends while the test thread reads.
    base::Mutex mu;
    std::vector<std::vector<Item>> lists GUARDED_BY(mu);
    std::vector<std::vector<Item>> get() {
        base::MutexLock lock(mu);
        return lists;
    }
    // The function keeps a pointer to this object, so the object must outlive the saver that is
    // given it.
    saver::WriteFn fn() {
        return [this](const std::vector<Item>& items) {
            base::MutexLock lock(mu);
            lists.push_back(items);
        };
    }
};

TEST(Saver, AnOlderCopyArrivingLaterIsDropped) {
    written w;
    saver s(w.fn());  // not started: writes on the offering thread
    s.Offer(2, list("newer"));
    s.Offer(1, list("older"));
    // An equal number is dropped like a lower one, because Offer takes only a copy numbered above
    // newest_.
    s.Offer(2, list("same number"));
    EXPECT_EQ(w.get(), std::vector<std::vector<Item>>{list("newer")});
    // The dropped offers did not touch newest_, so done_ and newest_ are both 2 and even a zero
    // timeout succeeds.
    EXPECT_TRUE(s.Flush(0s));
}

TEST(Saver, WritesOnItsTaskNewestLast) {
    // The first write blocks until the gate opens; meanwhile copies 3 and then 2 arrive.
    base::Chan<int> entered(1), gate(1);
    std::vector<std::vector<Item>> lists;
    base::Mutex mu;
    // Declared after the channels, the list and the lock that its write function refers to, so it
    // is destroyed before them.
    saver s([&](const std::vector<Item>& items) {
        {
            base::MutexLock lock(mu);
            lists.push_back(items);
        }
        // The block comes after the list is recorded and mu released, and only for the first copy;
        // the third passes straight through.
        if (items == list("first")) {
            EXPECT_TRUE(entered.Send(1).ok());
            EXPECT_TRUE(gate.Recv().has_value());
        }
    });
    ASSERT_TRUE(s.Start().ok());
    s.Offer(1, list("first"));
    // Once the write has begun, the first copy has left pending_. Without this wait copy 3 could
    // replace it there and "first" might never be written.
    ASSERT_TRUE(entered.RecvFor(10s).ok());
    s.Offer(3, list("third"));
    s.Offer(2, list("second"));
    // done_ moves only after the write function returns, so it is still 0 while newest_ is 3 and
    // the wait runs out.
    EXPECT_FALSE(s.Flush(20ms));
    ASSERT_TRUE(gate.Send(1).ok());
    ASSERT_TRUE(s.Flush(10s));
    base::MutexLock lock(mu);
    EXPECT_EQ(lists, (std::vector<std::vector<Item>>{list("first"), list("third")}));
}

TEST(Saver, StopWritesWhatIsPending) {
    written w;
    auto s = std::make_unique<saver>(w.fn());
    ASSERT_TRUE(s->Start().ok());
    // The task may write any number of these, since a newer copy replaces one still pending. Only
    // the last is certain, so the checks look at the back of the list.
    for (uint64_t i = 1; i <= 50; i++) s->Offer(i, list(std::to_string(i)));
    s->Stop();
    ASSERT_FALSE(w.get().empty());
    EXPECT_EQ(w.get().back(), list("50"));
    s->Offer(51, list("after stop"));  // inline now
    EXPECT_EQ(w.get().back(), list("after stop"));
}

// The process's reminders over an in-memory file host with /etc in place.
class Reminders : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(host_->EnsureDir("/etc").ok());
        deskenv::SetSvc(std::make_shared<svc::DirectCaller>(*host_));
    }
    // The caller was built on host_, which dies with the fixture, so it is withdrawn first.
    void TearDown() override { deskenv::SetSvc(nullptr); }

    // Reads the host directly and not through deskenv, so it also works in the test that has
    // withdrawn the caller.
    std::optional<std::string> file() {
        std::optional<std::string> got;
        auto r = host_->ScanFile(kRemindersFile, [&](std::string_view b) { got = std::string(b); });
        if (!r.ok()) return std::nullopt;
        return got;
    }
    void putFile(const std::string& text) {
        ASSERT_TRUE(svc::FsClient(*deskenv::Svc()).WriteFile(kRemindersFile, text).ok());
    }
    // The hooks of the process with a clock and cards of the test's own, and no watching.
    hooks testHooks() {
        // Starting from the process's hooks keeps the real load and save under test.
        hooks h = processHooks();
        h.now = [this] { return base::Time::Unix(now_.load()); };
        // Runs on the ticking thread and must not block it. The channel's 1024 places are enough
        // for the longest test, which adds 300 items that ring at most once each.
        h.notify = [this](const Item& it) { EXPECT_TRUE(cards_.TrySend(it.Text)); };
        h.period = 1h;
        return h;
    }

    std::unique_ptr<svc::FsHost> host_ = svc::NewFsHost();
    std::atomic<int64_t> now_{1'790'000'000};
    base::Chan<std::string> cards_{1024};
};

TEST_F(Reminders, LoadsTheFileWhenItHoldsItems) {
    struct Case {
        std::optional<std::string> content;  // none: no file
        std::vector<std::string> loaded;
    };
    // The case without a file has to come first: the cases share one host, and the loop puts files
    // there but never takes one away. The last case is given out of order to show that loading
    // sorts it, open items at 10 and 20 before the done one.
    const std::vector<Case> cases = {
        {std::nullopt, {}},
        {"", {}},
        {"not json", {}},
        {R"({"text":"an object","at":1})", {}},
        {R"([{"text":"a","at":"soon"}])", {}},
        {"[]", {}},
        {R"([{"text":"done","at":1,"done":true,"rung":true},{"text":"b","at":20},{"text":"a","at":10}])",
         {"a", "b", "done"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.value_or("(no file)"));
        if (c.content) putFile(*c.content);
        reminders r(testHooks());
        r.Start();
        EXPECT_EQ(texts(r.store().Items()), c.loaded);
        // Load does not tell the listener, so nothing was offered and Flush returns at once with
        // both numbers at 0.
        ASSERT_TRUE(r.Flush(10s));
        EXPECT_EQ(file(), c.content) << "loading writes nothing";
    }
}

TEST_F(Reminders, EveryChangeRewritesTheFile) {
    reminders r(testHooks());
    r.Start();
    r.store().Add("tea", base::Time::Unix(1'790'000'900));
    r.store().Add("call", base::Time::Unix(1'790'000'600));
    ASSERT_TRUE(r.Flush(10s));
    EXPECT_EQ(file(), R"([{"text":"call","at":1790000600},{"text":"tea","at":1790000900}])");
    // Ticked off, "call" moves behind "tea" to index 1, so the Remove(0) that follows takes "tea"
    // away.
    EXPECT_EQ(r.store().Toggle(0), 1);
    r.store().Remove(0);
    ASSERT_TRUE(r.Flush(10s));
    EXPECT_EQ(file(), R"([{"text":"call","at":1790000600,"done":true,"rung":true}])");
}

TEST_F(Reminders, WithoutACallerTheListLivesInMemory) {
    putFile(R"([{"text":"saved","at":1}])");
    // From here load finds no caller and gives no list, and save returns without writing. The
    // saver still counts the copy as done, so Flush succeeds.
    deskenv::SetSvc(nullptr);
    reminders r(testHooks());
    r.Start();
    EXPECT_TRUE(r.store().Items().empty());
    r.store().Add("tea", base::Time::Unix(5));
    ASSERT_TRUE(r.Flush(10s));
    EXPECT_EQ(texts(r.store().Items()), std::vector<std::string>{"tea"});
    EXPECT_EQ(file(), R"([{"text":"saved","at":1}])");
}

TEST_F(Reminders, TheWatcherRingsEachDueItemOnce) {
    hooks h = testHooks();
    h.period = 5ms;
    reminders r(std::move(h));
    r.Start();
    r.store().Add("tea", base::Time::Unix(now_.load() + 900));
    r.store().Add("later", base::Time::Unix(now_.load() + 3600));
    // Ten periods of the watcher fit into this wait, so a card given too early would show.
    EXPECT_EQ(cards_.RecvFor(50ms).status, base::RecvStatus::Timeout) << "nothing is due yet";

    // Lands exactly on the due second of "tea", which already counts as due.
    now_ += 900;
    base::Received<std::string> card = cards_.RecvFor(10s);
    ASSERT_TRUE(card.ok());
    EXPECT_EQ(*card.value, "tea");
    EXPECT_EQ(cards_.RecvFor(50ms).status, base::RecvStatus::Timeout) << "rung once";
    // Ring offers its copy to the saver before it returns the items to notify. A received card
    // therefore means that the copy with the rung mark is already covered by this Flush.
    ASSERT_TRUE(r.Flush(10s));
    EXPECT_EQ(file(),
              R"([{"text":"tea","at":1790000900,"rung":true},{"text":"later","at":1790003600}])");
}

// The window thread and the watcher change the list at once; whatever order their copies
// reach the saver in, the file ends with the list as it last was.
TEST_F(Reminders, TheFileEndsWithTheNewestList) {
    reminders r(testHooks());
    r.Start();
    std::atomic<bool> stop{false};
    // Calls tick itself, in place of the ticker, whose period is an hour here.
    std::thread watcher([&] {
        while (!stop.load()) {
            now_ += 1;
            r.tick();
        }
    });
    for (int i = 0; i < 300; i++) {
        r.store().Add("item " + std::to_string(i), base::Time::Unix(now_.load() + 2));
        // The index may lie outside the list, which changes nothing: at i = 3 three items are
        // left, and Toggle(3) is ignored.
        if (i % 3 == 0) r.store().Toggle(i % 7);
        if (i % 5 == 0) r.store().Remove(0);
    }
    stop = true;
    // No change can follow the join, so the list read below is the one the last copy held.
    watcher.join();
    while (cards_.RecvFor(0s).ok()) {
    }
    ASSERT_TRUE(r.Flush(10s));
    EXPECT_EQ(file(), base::json::Marshal(r.store().Items()).value());
}

}  // namespace
}  // namespace zelko::reminder::internal
