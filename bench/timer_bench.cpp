// 1000 periodic timers of 10 ms for 1.5 s: the kernel's timer queue (one thread for all of
// them) against 1000 threads that each sleep in a loop with the same period (what one task
// per arming costs). Items are firings; the time is the process's CPU time over the run, so
// items_per_second reads as firings per CPU-second. The counters give the threads the
// process had during the run and the CPU milliseconds spent.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/kernel/timer.h"

namespace {

using namespace std::chrono_literals;
using zelko::kernel::packetSink;
using zelko::kernel::portPacket;
using zelko::kernel::timer;
using zelko::kernel::timerQueue;

constexpr int kTimers = 1000;
constexpr auto kPeriod = 10ms;
constexpr auto kRun = 1500ms;

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

int threadsNow() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

class countingSink final : public packetSink {
  public:
    void queueNoFail(const portPacket&) noexcept override {
        fired.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<uint64_t> fired{0};
};

void report(benchmark::State& state, uint64_t fired, double cpu, int threads) {
    state.SetIterationTime(cpu > 0 ? cpu : 1e-9);
    state.SetItemsProcessed(static_cast<int64_t>(fired));
    state.counters["threads"] = threads;
    state.counters["cpu_ms"] = cpu * 1000;
    state.counters["firings"] = static_cast<double>(fired);
}

void TimersOurs(benchmark::State& state) {
    for (auto _ : state) {
        auto sink = std::make_shared<countingSink>();
        std::vector<std::shared_ptr<timer>> timers;
        for (int i = 0; i < kTimers; ++i) {
            timers.push_back(std::make_shared<timer>("t"));
            timers.back()->addWaiter(sink, static_cast<uint64_t>(i), 0x08);
        }
        double cpu0 = cpuSeconds();
        int threads = 0;
        {
            timerQueue q;
            for (auto& t : timers)
                if (q.arm(t, kPeriod, kPeriod) != zelko::kernel::Status::OK)
                    state.SkipWithError("arming failed");
            std::this_thread::sleep_for(kRun / 2);
            threads = threadsNow();
            std::this_thread::sleep_for(kRun / 2);
        }
        report(state, sink->fired.load(), cpuSeconds() - cpu0, threads);
    }
}

void TimersLinux(benchmark::State& state) {
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> fired{0};
        double cpu0 = cpuSeconds();
        std::vector<std::thread> sleepers;
        for (int i = 0; i < kTimers; ++i) {
            sleepers.emplace_back([&] {
                while (!stop.load(std::memory_order_relaxed)) {
                    std::this_thread::sleep_for(kPeriod);
                    fired.fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
        std::this_thread::sleep_for(kRun / 2);
        int threads = threadsNow();
        std::this_thread::sleep_for(kRun / 2);
        stop = true;
        for (auto& t : sleepers) t.join();
        report(state, fired.load(), cpuSeconds() - cpu0, threads);
    }
}

BENCHMARK(TimersOurs)->Name("Timers1000/ours")->Iterations(1)->UseManualTime();
BENCHMARK(TimersLinux)->Name("Timers1000/linux")->Iterations(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
