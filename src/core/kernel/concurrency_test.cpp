// Several threads issue calls at once; run under ThreadSanitizer (label tsan).

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/io.h"
#include "core/kernel/kernel.h"

namespace zelko::kernel {
namespace {

// Eight workers mix four kinds of work on one kernel, and the checks after the join rely on exact
// totals. Workers only bump a counter when something goes wrong; the main thread asserts on it
// once they are done.
TEST(ConcurrencyTest, CallsFromManyThreads) {
    BootResult b = Boot();
    Kernel& k = *b.kernel;
    const Handle root = b.root;
    base::StringWriter echo;
    k.SetEchoWriter(&echo);

    constexpr int kThreads = 8;
    constexpr int kRounds = 400;
    // Sized before any thread starts, so each worker appends only to its own inner vector and the
    // outer one never moves.
    std::vector<std::vector<Handle>> granted(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Adding t staggers the workers, so different kinds of call overlap. Over 400
                // rounds each worker runs every case 100 times, which makes 800 runs of each case
                // in all.
                switch ((t + i) % 4) {
                    case 0: {  // dup and close
                        SyscallResult d = k.Syscall(root, kSysHandleDup, SyscallArgs{.H0 = root});
                        if (!d.Status.IsOK()) ++failures;
                        granted[t].push_back(d.H0);
                        // The new handle identifies the caller at once, lock-free.
                        if (k.ProcKoid(d.H0) != k.ProcKoid(root)) ++failures;
                        // The duplicate is both the caller and the handle being closed, so the
                        // call removes the very handle that identified it.
                        if (!k.Syscall(d.H0, kSysHandleClose, SyscallArgs{.H0 = d.H0})
                                 .Status.IsOK())
                            ++failures;
                        break;
                    }
                    case 1: {  // process create and start
                        SyscallResult p = k.Syscall(root, kSysProcessCreate, {});
                        if (!p.Status.IsOK()) ++failures;
                        granted[t].push_back(p.H0);
                        if (!k.Syscall(root, kSysProcessStart, SyscallArgs{.H0 = p.H0})
                                 .Status.IsOK())
                            ++failures;
                        break;
                    }
                    case 2:  // log appends, with and without echo
                        k.Syscall(root, kSysDebugLog, SyscallArgs{.Str = "worker"});
                        k.Klog("init", "tick");
                        break;
                    case 3: {  // renders, through the call and directly
                        SyscallResult r = k.Syscall(root, kSysDebugRead, SyscallArgs{.U0 = 20});
                        if (r.Str.empty()) ++failures;
                        if (k.kernelLog().format(5).empty()) ++failures;
                        k.SyscallRead(root, kSysClockMono, {});
                        break;
                    }
                }
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);

    std::set<Handle> unique;
    size_t total = 0;
    for (const auto& list : granted) {
        total += list.size();
        unique.insert(list.begin(), list.end());
    }
    // The lists hold 800 duplicates and 800 process handles. Equal counts mean that no value was
    // granted twice, not even one whose handle had been closed.
    EXPECT_EQ(unique.size(), total);
    EXPECT_EQ(unique.count(0), 0u);
    // Root holds its two handles plus one per created process (the closed dups are gone).
    SyscallResult info = k.Syscall(root, kSysProcessGetInfoV2, SyscallArgs{.H0 = root});
    // That is 2 + 8 * 400 / 4 = 802.
    EXPECT_EQ(info.Procs.at(0).Handles, 2 + kThreads * kRounds / 4);
    std::string echoed = echo.String();
    // Each log round appends twice but is expected to echo one line, which gives 800.
    EXPECT_EQ(std::count(echoed.begin(), echoed.end(), '\n'), kThreads * kRounds / 4);
}

// The observer is set and removed while other threads make calls; each call it sees is
// counted once.
TEST(ConcurrencyTest, ObserverChangesUnderLoad) {
    BootResult b = Boot();
    Kernel& k = *b.kernel;
    std::atomic<int> seen{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            while (!stop) k.SyscallRead(b.root, kSysClockMono, {});
        });
    }
    for (int i = 0; i < 200; ++i) {
        // The callback holds references to locals of this test, so it must be removed before they
        // go out of scope.
        k.SetSyscallObserver([&](Handle, int64_t number, Status) {
            if (number == kSysClockMono) ++seen;
        });
        k.SetSyscallObserver(nullptr);
    }
    k.SetSyscallObserver([&](Handle, int64_t, Status) { ++seen; });
    // Read after the last observer is installed, so the main thread's own call below should raise
    // the count even if no worker gets to run.
    const int before = seen;
    k.Syscall(b.root, kSysClockMono, {});
    stop = true;
    for (auto& t : callers) t.join();
    k.SetSyscallObserver(nullptr);
    EXPECT_GT(seen.load(), before);
}

}  // namespace
}  // namespace zelko::kernel
