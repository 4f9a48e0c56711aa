/*
 * Checks the text layout of the diagnostics and the kernel summary, and where a kernel snapshot is
 * taken from. The layout tests pass hand-built sources and snapshots to functions that work on
 * their arguments alone, so results do not depend on the machine. The snapshot tests either boot a
 * kernel and read it directly, or pass no kernel and let a scripted caller play svchost, whose
 * recorded requests are then checked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "apps/sysmon/internal/diag.h"
#include "apps/sysmon/internal/draw_testing.h"
#include "core/kernel/kernel.h"
#include "core/svc/svchost/ops.h"

namespace zelko::sysmon::internal {
namespace {

using ::testing::ElementsAre;
using testing::ScriptedCaller;

// Each case fixes the whole output, so line order and label padding are checked along with which
// lines are dropped.
TEST(DiagLines, DropsEmptySourcesButKeepsTheNetworkLine) {
    struct Case {
        const char* name;
        diagSources src;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"every source",
         {"6.1.0-18-amd64", "2h 3m 4s", "512 / 2048 MB used", "Tiny CPU @ 2GHz", "eth0 10.0.2.15"},
         {"OS      Zelko · ZelkoKernel", "Kernel  Vashmoor 4.2.1", "Linux   6.1.0-18-amd64",
          "Uptime  2h 3m 4s", "Memory  512 / 2048 MB used", "CPU     Tiny CPU @ 2GHz",
          "Network eth0 10.0.2.15"}},
        {"nothing readable",
         {"", "", "", "", "n/a"},
         {"OS      Zelko · ZelkoKernel", "Kernel  Vashmoor 4.2.1", "Network n/a"}},
        {"only the uptime",
         {"", "5m 0s", "", "", "no link"},
         {"OS      Zelko · ZelkoKernel", "Kernel  Vashmoor 4.2.1", "Uptime  5m 0s",
          "Network no link"}},
    };
    for (const Case& c : cases) EXPECT_EQ(diagLinesOf(c.src), c.want) << c.name;
}

kernel::ProcessSnapshot proc(std::string name, int64_t handles, int64_t threads) {
    kernel::ProcessSnapshot p;
    p.Info.Name = std::move(name);
    p.Info.Handles = handles;
    p.Info.Threads = threads;
    return p;
}

// At width 19, "event 1 · process 3" still fits, as 7 + 9 + 3 = 19, whereas "channel 12 · event 1"
// would need 20 and is split.
TEST(KernelObjLines, PacksTypeCountsIntoLinesOfTheWidth) {
    kernel::KernelSnapshot snap;
    snap.Objects = 42;
    snap.ByType = {{"vmo", 7}, {"channel", 12}, {"process", 3}, {"event", 1}};
    struct Case {
        int width;
        std::vector<std::string> want;
    };
    // Pieces in byte order: "channel 12" (10), "event 1" (7), "process 3" (9), "vmo 7" (5).
    const Case cases[] = {
        {100, {"Kernel Objects  42 live", "channel 12 · event 1 · process 3 · vmo 7"}},
        // 10 + 7 + 3 = 20 fits exactly; adding "process 3" would need 20 + 9 + 3 = 32.
        {20, {"Kernel Objects  42 live", "channel 12 · event 1", "process 3 · vmo 7"}},
        // The line's own length counts in bytes (" · " is four of them).
        {19, {"Kernel Objects  42 live", "channel 12", "event 1 · process 3", "vmo 7"}},
        // A piece longer than the width stands alone.
        {4, {"Kernel Objects  42 live", "channel 12", "event 1", "process 3", "vmo 7"}},
    };
    for (const Case& c : cases) EXPECT_EQ(kernelObjLinesOf(snap, c.width), c.want) << c.width;
}

TEST(KernelObjLines, ListsTheFourProcessesWithTheMostHandles) {
    kernel::KernelSnapshot snap;
    snap.Objects = 9;
    // Handle counts all differ, since the sort leaves ties in no set order. Of 40, 25, 18, 12, 3
    // and 1 the first four are kept, which drops init and tiny.
    snap.Processes = {proc("init", 3, 1),        proc("netstack", 40, 4), proc("fshost", 12, 2),
                      proc("compositor", 25, 9), proc("tiny", 1, 1),      proc("svchost", 18, 3)};
    EXPECT_THAT(
        kernelObjLinesOf(snap, 40),
        ElementsAre("Kernel Objects  9 live", "netstack       40h  4t", "compositor     25h  9t",
                    "svchost        18h  3t", "fshost         12h  2t"));
    // Narrow panels cut the rows, and still list four.
    EXPECT_THAT(kernelObjLinesOf(snap, 8), ElementsAre("Kernel Objects  9 live", "netstack",
                                                       "composit", "svchost ", "fshost  "));
}

TEST(FetchKernelSnapshot, ReadsTheKernelItselfInTheInitProcess) {
    kernel::BootResult b = kernel::Boot();
    // Using this caller fails the test, so both the good handle and the bad one below show that a
    // set kernel rules out the service, even when the kernel read fails.
    ScriptedCaller caller([](std::string_view, const svc::Msg&) {
        ADD_FAILURE() << "the service was called although the kernel is at hand";
        return ScriptedCaller::Refusal("unused");
    });
    std::optional<kernel::KernelSnapshot> snap =
        fetchKernelSnapshot(b.kernel.get(), b.root, &caller);
    ASSERT_TRUE(snap.has_value());
    EXPECT_GT(snap->Objects, 0);
    EXPECT_FALSE(snap->Processes.empty());

    // A handle that names nothing makes the call fail: no snapshot.
    EXPECT_FALSE(fetchKernelSnapshot(b.kernel.get(), 987654, &caller).has_value());
}

// The kernel is null in each case, so the answer comes from the scripted caller. A refusal, a
// failed delivery and a reply of the wrong shape must all give the same empty result.
TEST(FetchKernelSnapshot, AsksSvchostElsewhere) {
    struct Case {
        const char* name;
        ScriptedCaller::Answer answer;
        std::optional<int64_t> objects;  // nothing: no snapshot
    };
    const Case cases[] = {
        {"decoded",
         [](std::string_view, const svc::Msg& req) {
             return ScriptedCaller::Data(
                 req,
                 R"({"Processes":[{"koid":1,"name":"init","state":"running","threads":1,)"
                 R"("handles":2,"mem_kb":0,"HandleList":null}],"ByType":{"vmo":2},"Objects":2})");
         },
         2},
        {"refused",
         [](std::string_view, const svc::Msg&) { return ScriptedCaller::Refusal("denied"); },
         std::nullopt},
        {"not delivered",
         [](std::string_view, const svc::Msg&) {
             return ScriptedCaller::Undelivered("no route to svchost");
         },
         std::nullopt},
        {"not a snapshot",
         [](std::string_view, const svc::Msg& req) { return ScriptedCaller::Data(req, "[1,2]"); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh caller per case keeps the recorded calls apart, so the count of one below
        // belongs to this case alone.
        ScriptedCaller caller(c.answer);
        std::optional<kernel::KernelSnapshot> snap = fetchKernelSnapshot(nullptr, 0, &caller);
        // Comparing presence first makes the dereference of `c.objects` below valid: past this
        // line, a snapshot implies an expected count.
        ASSERT_EQ(snap.has_value(), c.objects.has_value()) << c.name;
        if (snap) {
            EXPECT_EQ(snap->Objects, *c.objects) << c.name;
        }
        const auto calls = caller.Calls();
        // One call is expected even when the answer is a failure, so a retry would show here. The
        // size is asserted before calls[0] is read.
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].first, "svchost");
        EXPECT_EQ(calls[0].second.Ordinal, svc::ops::svchost::kSnapshot);
        EXPECT_TRUE(calls[0].second.Data.str().empty()) << c.name;
    }
    // With neither a kernel nor a caller there is nobody to ask, and the result is empty.
    EXPECT_FALSE(fetchKernelSnapshot(nullptr, 0, nullptr).has_value());
}

}  // namespace
}  // namespace zelko::sysmon::internal
