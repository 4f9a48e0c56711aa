// Channel round trip between two threads (a 64-byte message out, the same bytes back, each
// side in a blocking port wait) against the same exchange over a Unix socketpair, twice: both
// sides sleeping at once ("block"), and both spinning the same budget before they sleep
// ("spin"). "cpu_us" is the CPU time of the process (both threads) per round trip and
// "sleeps" its voluntary context switches per round trip (two when each side sleeps once).
// The blocking form runs three ways: the two threads where the scheduler puts them, both on
// one CPU, and each on a CPU of its own, so that both programs pay for the same wake-ups.
// Port queue + wait against an eventfd write + read.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/kernel/kernel.h"
#include "core/kernel/port.h"

namespace {

using zelko::kernel::BootResult;
using zelko::kernel::Handle;
using zelko::kernel::SyscallArgs;

constexpr size_t kMessage = 64;

// The spin of the "spin" runs on both sides: the port wait's own budget.
constexpr auto kSpin = zelko::kernel::port::kSpin;

double cpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Voluntary context switches of the whole process so far: each one is a thread going to sleep.
double sleepsSoFar() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_nvcsw);
}

// Process CPU time and sleeps from construction, reported per item when done.
class cpuMeter {
  public:
    explicit cpuMeter(benchmark::State& state)
        : state_(state), start_(cpuSeconds()), sleeps_(sleepsSoFar()) {}
    ~cpuMeter() {
        if (state_.iterations() == 0) return;
        const double n = static_cast<double>(state_.iterations());
        state_.counters["cpu_us"] = (cpuSeconds() - start_) * 1e6 / n;
        state_.counters["sleeps"] = (sleepsSoFar() - sleeps_) / n;
    }

  private:
    benchmark::State& state_;
    double start_;
    double sleeps_;
};

// Where the two threads of a round trip run: where the scheduler puts them, both on the
// first CPU the process may use, or the timing thread there and the echo on the second.
enum class placement { free, oneCpu, twoCpus };

// The CPUs the process may use, read before any thread is pinned.
const cpu_set_t& processCpus() {
    static const cpu_set_t cpus = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        ::sched_getaffinity(0, sizeof set, &set);
        return set;
    }();
    return cpus;
}

// Pins the calling thread (side 0 times, side 1 echoes) as `where` says for its scope, then
// lets it run on all of the process's CPUs again.
class pinned {
  public:
    pinned(placement where, int side) {
        if (where == placement::free) return;
        const int want = where == placement::oneCpu ? 0 : side;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &processCpus()) || seen++ != want) continue;
            CPU_SET(cpu, &one);
            break;
        }
        held_ = CPU_COUNT(&one) == 1 && ::sched_setaffinity(0, sizeof one, &one) == 0;
        failed_ = !held_;
    }
    ~pinned() {
        if (held_) ::sched_setaffinity(0, sizeof(cpu_set_t), &processCpus());
    }
    pinned(const pinned&) = delete;
    pinned& operator=(const pinned&) = delete;

    // True when the placement asked for a CPU the process may not use.
    bool failed() const { return failed_; }

  private:
    bool held_ = false;
    bool failed_ = false;
};

void ChannelRoundTripOurs(benchmark::State& state, bool spin, placement where) {
    pinned self(where, 0);
    if (self.failed()) {
        state.SkipWithError("the placement needs two CPUs");
        return;
    }
    zelko::kernel::port::SetSpin(spin ? kSpin : std::chrono::microseconds(0));
    BootResult b = zelko::kernel::Boot();
    auto& k = *b.kernel;
    const Handle root = b.root;
    auto ch = k.Syscall(root, zelko::kernel::kSysChannelCreate, {});
    Handle portA = k.Syscall(root, zelko::kernel::kSysPortCreate, {}).H0;
    Handle portB = k.Syscall(root, zelko::kernel::kSysPortCreate, {}).H0;
    k.Syscall(root, zelko::kernel::kSysWaitAsync,
              SyscallArgs{.H0 = ch.H0, .H1 = portA, .U0 = 1, .U1 = 1});
    k.Syscall(root, zelko::kernel::kSysWaitAsync,
              SyscallArgs{.H0 = ch.H1, .H1 = portB, .U0 = 2, .U1 = 1});

    // The echo side: wake, read, send the same bytes back; an empty message ends it.
    std::thread echo([&] {
        pinned side(where, 1);
        const SyscallArgs wait{.H0 = portB, .U0 = 1};
        const SyscallArgs read{.H0 = ch.H1};
        SyscallArgs reply{.H0 = ch.H1};
        for (;;) {
            k.Syscall(root, zelko::kernel::kSysPortWait, wait);
            auto r = k.Syscall(root, zelko::kernel::kSysChannelRead, read);
            if (r.Data.empty()) return;
            reply.Data = std::move(r.Data);
            k.Syscall(root, zelko::kernel::kSysChannelWrite, reply);
        }
    });

    const SyscallArgs send{.H0 = ch.H0, .Data = std::vector<uint8_t>(kMessage, 0x5A)};
    const SyscallArgs wait{.H0 = portA, .U0 = 1};
    const SyscallArgs read{.H0 = ch.H0};
    {
        cpuMeter cpu(state);
        for (auto _ : state) {
            k.Syscall(root, zelko::kernel::kSysChannelWrite, send);
            k.Syscall(root, zelko::kernel::kSysPortWait, wait);
            auto r = k.Syscall(root, zelko::kernel::kSysChannelRead, read);
            if (r.Data.size() != kMessage) state.SkipWithError("short reply");
        }
    }
    k.Syscall(root, zelko::kernel::kSysChannelWrite, SyscallArgs{.H0 = ch.H0});
    echo.join();
    zelko::kernel::port::SetSpin(kSpin);
    state.SetItemsProcessed(state.iterations());
}

// Reads exactly `size` bytes; with `spin`, first polls without blocking for up to the port
// wait's budget, as the port wait spins before it sleeps. False at the end of the stream.
bool readFull(int fd, char* buf, size_t size, bool spin) {
    size_t got = 0;
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (got < size) {
        const bool spinning = spin && std::chrono::steady_clock::now() < until;
        const ssize_t n = ::recv(fd, buf + got, size - got, spinning ? MSG_DONTWAIT : 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return false;
        }
    }
    return true;
}

void ChannelRoundTripLinux(benchmark::State& state, bool spin, placement where) {
    pinned self(where, 0);
    if (self.failed()) {
        state.SkipWithError("the placement needs two CPUs");
        return;
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    std::thread echo([&] {
        pinned side(where, 1);
        char buf[kMessage];
        while (readFull(fds[1], buf, kMessage, spin)) {
            if (::write(fds[1], buf, kMessage) != static_cast<ssize_t>(kMessage)) return;
        }
    });
    char out[kMessage];
    char in[kMessage];
    std::fill(out, out + kMessage, 0x5A);
    {
        cpuMeter cpu(state);
        for (auto _ : state) {
            if (::write(fds[0], out, kMessage) != static_cast<ssize_t>(kMessage))
                state.SkipWithError("write");
            if (!readFull(fds[0], in, kMessage, spin)) state.SkipWithError("short reply");
            benchmark::DoNotOptimize(in);
        }
    }
    ::shutdown(fds[0], SHUT_WR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
    state.SetItemsProcessed(state.iterations());
}

void PortQueueWaitOurs(benchmark::State& state) {
    BootResult b = zelko::kernel::Boot();
    auto& k = *b.kernel;
    Handle port = k.Syscall(b.root, zelko::kernel::kSysPortCreate, {}).H0;
    const SyscallArgs queue{.H0 = port, .U0 = 7, .U1 = 1};
    const SyscallArgs wait{.H0 = port, .U0 = 1};
    for (auto _ : state) {
        k.Syscall(b.root, zelko::kernel::kSysPortQueue, queue);
        auto r = k.Syscall(b.root, zelko::kernel::kSysPortWait, wait);
        benchmark::DoNotOptimize(r.Value);
    }
    state.SetItemsProcessed(state.iterations());
}

void PortQueueWaitLinux(benchmark::State& state) {
    int fd = ::eventfd(0, EFD_CLOEXEC);
    for (auto _ : state) {
        uint64_t one = 1;
        uint64_t got = 0;
        if (::write(fd, &one, sizeof one) != sizeof one) state.SkipWithError("write");
        if (::read(fd, &got, sizeof got) != sizeof got) state.SkipWithError("read");
        benchmark::DoNotOptimize(got);
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}

// The round-trip forms, each registered for ours and then for the socketpair.
struct roundTripForm {
    const char* name;
    bool spin;
    placement where;
};
constexpr roundTripForm kForms[] = {
    {"block", false, placement::free},
    {"blockOneCpu", false, placement::oneCpu},
    {"blockTwoCpus", false, placement::twoCpus},
    {"spin", true, placement::free},
};

[[maybe_unused]] const bool registered = [] {
    for (const roundTripForm& f : kForms) {
        const std::string name = std::string("ChannelRoundTrip/") + f.name;
        benchmark::RegisterBenchmark((name + "/ours").c_str(), ChannelRoundTripOurs, f.spin,
                                     f.where)
            ->UseRealTime();
        benchmark::RegisterBenchmark((name + "/linux").c_str(), ChannelRoundTripLinux, f.spin,
                                     f.where)
            ->UseRealTime();
    }
    return true;
}();

BENCHMARK(PortQueueWaitOurs)->Name("PortQueueWait/ours");
BENCHMARK(PortQueueWaitLinux)->Name("PortQueueWait/linux");

}  // namespace

BENCHMARK_MAIN();
