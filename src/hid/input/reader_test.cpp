#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/io.h"
#include "base/sync.h"
#include "base/testing.h"
#include "hid/input/input.h"
#include "hid/input/internal/devices.h"
#include "hid/input/internal/tree_testing.h"

namespace zelko::input::internal {
namespace {

using base::testing::HasErrorText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

constexpr uint16_t BTN_LEFT = 272;

// The next event, waiting up to five seconds.
std::optional<Event> next(Reader& r) {
    auto got = r.Events().RecvFor(5s);
    return got.value;
}

// True when nothing arrives for a while.
bool quiet(Reader& r) {
    return r.Events().RecvFor(100ms).status == base::RecvStatus::Timeout;
}

std::chrono::steady_clock::duration timed(const std::function<void()>& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::steady_clock::now() - start;
}

// Closes `r` on a task of its own; false when that takes over two seconds. Then `rescue`
// frees what Close waits for, so that a failing test still ends.
bool closesPromptly(Reader& r, const std::function<void()>& rescue) {
    base::Chan<bool> done(1);
    auto closer = base::Task::Start("closer", [&](base::CancelToken&) {
        r.Close();
        (void)done.TrySend(true);
    });
    if (!closer.ok()) return false;
    if (done.RecvFor(2s).ok()) return true;
    rescue();
    closer->Join();
    return false;
}

TEST(Settings, DefaultsAreTheMachines) {
    const Settings s;
    EXPECT_EQ(s.ProcDevices, "/proc/bus/input/devices");
    EXPECT_EQ(s.SysClassInput, "/sys/class/input");
    EXPECT_EQ(s.DevInput, "/dev/input");
    EXPECT_EQ(s.PointerWait, 10s);
    EXPECT_EQ(s.PointerPoll, 100ms);
    // The watcher looks every 300 ms for its first 30 s, then every 3 s.
    struct Case {
        base::Duration elapsed, want;
    } cases[] = {{0s, 300ms}, {29s, 300ms}, {30s, 300ms}, {30s + 1ms, 3s}, {3600s, 3s}};
    for (const Case& c : cases) EXPECT_EQ(HotplugPeriod(s, c.elapsed), c.want);
}

TEST(Reader, DeliversEveryRecordInOrder) {
    DeviceTree t;
    t.Node("event0");
    t.Node("event1");
    ASSERT_OK_AND_ASSIGN(auto r, Open({t.Dev("event1"), t.Dev("event0")}, t.settings));
    EXPECT_THAT(r->Paths(), ElementsAre(t.Dev("event1"), t.Dev("event0")));
    // A FIFO has no absolute axes to ask about.
    EXPECT_EQ(r->AbsMax(), std::make_pair(0, 0));

    const std::vector<Event> keys = {
        {kEvKey, 30, 1}, {4, 4, 458756}, {kEvSyn, 0, 0}, {kEvKey, 30, 0}, {kEvSyn, 0, 0}};
    t.Feed("event0", keys);
    for (const Event& want : keys) EXPECT_EQ(next(*r), want);

    // A record that arrives in pieces is put together; the value is signed.
    const std::string rec = DeviceTree::Record({kEvRel, 1, -7});
    t.FeedBytes("event1", rec.substr(0, 10));
    EXPECT_TRUE(quiet(*r));
    t.FeedBytes("event1", rec.substr(10));
    EXPECT_EQ(next(*r), (Event{kEvRel, 1, -7}));
    t.Feed("event1", {{kEvAbs, 0, 0x7fffffff}, {kEvAbs, 0xffff, -2147483647 - 1}});
    EXPECT_EQ(next(*r), (Event{kEvAbs, 0, 0x7fffffff}));
    EXPECT_EQ(next(*r), (Event{kEvAbs, 0xffff, -2147483647 - 1}));
}

TEST(Reader, FullQueueDropsOnlyRelativeMotion) {
    DeviceTree t;
    t.Node("event0");
    ASSERT_OK_AND_ASSIGN(auto r, Open({t.Dev("event0")}, t.settings));
    std::vector<Event> burst;
    for (int i = 0; i < 256; ++i) burst.push_back({kEvKey, 30, i});
    for (int i = 0; i < 10; ++i) burst.push_back({kEvRel, 0, 1});
    burst.push_back({kEvKey, BTN_LEFT, 1});
    t.Feed("event0", burst);
    // Once every record is read, the motion met a full queue and the button waits for room.
    ASSERT_TRUE(Eventually([&] { return t.Pending("event0") == 0; }));
    EXPECT_EQ(r->Events().Size(), 256u);

    for (int i = 0; i < 256; ++i) ASSERT_EQ(next(*r), (Event{kEvKey, 30, i}));
    EXPECT_EQ(next(*r), (Event{kEvKey, BTN_LEFT, 1}));
    EXPECT_TRUE(quiet(*r));

    // With room again, motion goes through.
    t.Feed("event0", {{kEvRel, 0, 5}});
    EXPECT_EQ(next(*r), (Event{kEvRel, 0, 5}));
}

TEST(Reader, CloseEndsATaskWaitingForRoom) {
    DeviceTree t;
    t.Node("event0");
    ASSERT_OK_AND_ASSIGN(auto r, Open({t.Dev("event0")}, t.settings));
    t.Feed("event0", std::vector<Event>(257, Event{kEvKey, 30, 1}));
    ASSERT_TRUE(Eventually([&] { return t.Pending("event0") == 0; }));
    EXPECT_EQ(ReaderAccess::RunningReads(*r), 1u);
    EXPECT_TRUE(closesPromptly(*r, [&] {
        while (r->Events().RecvFor(50ms).ok()) {
        }
    }));
    // What was queued before the close can still be taken; then the queue ends.
    EXPECT_EQ(r->Events().Size(), 256u);
}

TEST(Reader, CloseEndsABlockedConsumerAndAPendingRead) {
    DeviceTree t;
    // The watcher sleeps through the whole test: Close must cut its wait short too.
    t.settings.HotplugFast = 1h;
    t.settings.HotplugSlow = 1h;
    t.Node("event0");
    t.Node("event1");
    ASSERT_OK_AND_ASSIGN(auto r, Open({t.Dev("event0"), t.Dev("event1")}, t.settings));
    // Each read task waits on a device that has nothing to read; the consumer waits on the
    // queue.
    base::Chan<base::RecvStatus> seen(1);
    ASSERT_OK_AND_ASSIGN(auto consumer, base::Task::Start("consumer", [&](base::CancelToken&) {
                             (void)seen.TrySend(r->Events().RecvFor(10s).status);
                         }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ReaderAccess::RunningReads(*r), 2u);

    EXPECT_TRUE(closesPromptly(*r, [&] {
        t.Unplug("event0");
        t.Unplug("event1");
    }));
    EXPECT_EQ(seen.RecvFor(5s).value, base::RecvStatus::Closed);
    consumer.Join();
    EXPECT_EQ(ReaderAccess::RunningReads(*r), 0u);
    EXPECT_FALSE(ReaderAccess::WatcherRunning(*r));
    EXPECT_THAT(r->DeviceList(), IsEmpty());
    EXPECT_LT(timed([&] { r->Close(); }), 100ms);
}

TEST(Reader, ADeviceThatEndsEndsOnlyItsTask) {
    DeviceTree t;
    t.Proc("H: Handlers=kbd event0 event1\nB: EV=3\n");
    t.Node("event0");
    t.Node("event1");
    ASSERT_OK_AND_ASSIGN(auto r, Open({t.Dev("event0"), t.Dev("event1")}, t.settings));
    ASSERT_EQ(ReaderAccess::RunningReads(*r), 2u);

    t.Unplug("event0");
    ASSERT_TRUE(Eventually([&] { return ReaderAccess::RunningReads(*r) == 1; }));
    t.Feed("event1", {{kEvKey, 31, 1}});
    EXPECT_EQ(next(*r), (Event{kEvKey, 31, 1}));

    // The node is back under the same path: it stays with this reader's past.
    t.Node("event0");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ReaderAccess::RunningReads(*r), 1u);
    EXPECT_THAT(r->Paths(), ElementsAre(t.Dev("event0"), t.Dev("event1")));
}

TEST(Reader, HotPlugAddsADeviceThatAppearsLater) {
    DeviceTree t;
    t.Proc("H: Handlers=mouse0 event0\nB: EV=7\n\nH: Handlers=kbd event1\nB: EV=3\n");
    t.Sys("event0", {"Mouse", "3", "0", "0"});
    t.Sys("event1", {"Keyboard", "0", "0", "40000000"});
    t.Node("event0");
    // Discovery finds the mouse; the keyboard is listed but has no node yet.
    ASSERT_OK_AND_ASSIGN(auto r, Open({}, t.settings));
    EXPECT_THAT(r->Paths(), ElementsAre(t.Dev("event0")));

    t.Node("event1");
    ASSERT_TRUE(Eventually([&] { return r->Paths().size() == 2; }));
    EXPECT_THAT(r->Paths(), ElementsAre(t.Dev("event0"), t.Dev("event1")));
    t.Feed("event1", {{kEvKey, 30, 1}});
    EXPECT_EQ(next(*r), (Event{kEvKey, 30, 1}));
}

TEST(Reader, GivenPathsAreJoinedByDiscoveredOnes) {
    DeviceTree t;
    t.Node("given");
    ASSERT_OK_AND_ASSIGN(auto r, Open({t.Dev("given")}, t.settings));
    t.Sys("event4", {"Tablet", "0", "3", "0"});
    t.Node("event4");
    ASSERT_TRUE(Eventually([&] { return r->Paths().size() == 2; }));
    EXPECT_THAT(r->Paths(), ElementsAre(t.Dev("given"), t.Dev("event4")));
}

TEST(Open, WaitsForAPointer) {
    struct Case {
        const char* what;
        std::vector<std::string> nodes;  // keyboards, all
        bool waits;
        const char* err;  // nullptr: opens the nodes
    } cases[] = {
        {"no devices at all", {}, true, "input: no readable /dev/input/event* devices"},
        {"keyboards only", {"event0", "event1"}, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceTree t;
        std::vector<std::string> want;
        for (const std::string& n : c.nodes) {
            t.Sys(n, {"Keyboard", "0", "0", "40000000"});
            t.Node(n);
            want.push_back(t.Dev(n));
        }
        base::Result<std::unique_ptr<Reader>> r = base::Error::New("not run");
        const auto took = timed([&] { r = Open({}, t.settings); });
        EXPECT_GE(took, t.settings.PointerWait);
        EXPECT_LT(took, t.settings.PointerWait + 2s);
        if (c.err != nullptr) {
            EXPECT_THAT(r, HasErrorText(c.err));
        } else {
            ASSERT_TRUE(r.ok()) << r.error().Message();
            EXPECT_EQ((*r)->Paths(), want);
        }
    }

    // A pointer that is there ends the wait at once; given paths never wait.
    DeviceTree t;
    t.settings.PointerWait = 1h;
    t.Sys("event0", {"Mouse", "3", "0", "0"});
    t.Node("event0");
    EXPECT_LT(timed([&] { ASSERT_TRUE(Open({}, t.settings).ok()); }), 2s);
    EXPECT_LT(timed([&] {
                  EXPECT_THAT(Open({t.Dev("missing"), t.Dev("event9")}, t.settings),
                              HasErrorText("input: no readable /dev/input/event* devices"));
              }),
              2s);
}

TEST(Reader, LogDevices) {
    for (int n : {8, 9}) {
        SCOPED_TRACE(n);
        DeviceTree t;
        std::vector<std::string> paths;
        std::string want;
        for (int i = 0; i < n; ++i) {
            const std::string name = "event" + std::to_string(i);
            t.Sys(name, {"Dev " + std::to_string(i), "0", "0", "0"});
            t.Node(name);
            paths.push_back(t.Dev(name));
            if (i < 8)
                want += "  input: " + t.Dev(name) + " (Dev " + std::to_string(i) + ") abs=0x0\n";
        }
        if (n == 9) want += "  input: … 1 more\n";
        ASSERT_OK_AND_ASSIGN(auto r, Open(paths, t.settings));
        base::StringWriter out;
        ASSERT_TRUE(r->LogDevices(out).ok());
        EXPECT_EQ(out.String(), want);
    }
}

TEST(Reader, DeviceListNamesPositions) {
    const std::vector<DeviceInfo> all = {
        {"kbd-0", "keyboard", "evdev"},    {"ptr-0", "pointer", "relative"},
        {"tpd-0", "touchpad", "gestures"}, {"dev-3", "device-3", "evdev"},
        {"dev-4", "device-4", "evdev"},
    };
    for (size_t n : {1u, 2u, 3u, 5u}) {
        SCOPED_TRACE(n);
        DeviceTree t;
        std::vector<std::string> paths;
        for (size_t i = 0; i < n; ++i) {
            // Whatever the devices are: a mouse first changes nothing.
            const std::string name = "event" + std::to_string(i);
            t.Sys(name, {"Mouse", "3", "0", "0"});
            t.Node(name);
            paths.push_back(t.Dev(name));
        }
        ASSERT_OK_AND_ASSIGN(auto r, Open(paths, t.settings));
        const std::vector<DeviceInfo> rows = r->DeviceList();
        ASSERT_EQ(rows.size(), n);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(rows[i].ID, all[i].ID);
            EXPECT_EQ(rows[i].Name, all[i].Name);
            EXPECT_EQ(rows[i].Kind, all[i].Kind);
        }
    }
}

}  // namespace
}  // namespace zelko::input::internal
