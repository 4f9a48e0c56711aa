// Channel round trip between two threads (a 64-byte message out, the same bytes back, each
// side in a blocking port wait) against the same exchange over a Unix socketpair, twice: both
// sides sleeping at once ("block"), and both spinning the same budget before they sleep
// ("spin"). "cpu_us" is the CPU time of the process (both threads) per round trip and
// "sleeps" its voluntary context switches per round trip (two when each side sleeps once).
// Port queue + wait against an eventfd write + read.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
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

void ChannelRoundTripOurs(benchmark::State& state, bool spin) {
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

void ChannelRoundTripLinux(benchmark::State& state, bool spin) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    std::thread echo([&] {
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

BENCHMARK_CAPTURE(ChannelRoundTripOurs, block, false)
    ->Name("ChannelRoundTrip/block/ours")
    ->UseRealTime();
BENCHMARK_CAPTURE(ChannelRoundTripLinux, block, false)
    ->Name("ChannelRoundTrip/block/linux")
    ->UseRealTime();
BENCHMARK_CAPTURE(ChannelRoundTripOurs, spin, true)
    ->Name("ChannelRoundTrip/spin/ours")
    ->UseRealTime();
BENCHMARK_CAPTURE(ChannelRoundTripLinux, spin, true)
    ->Name("ChannelRoundTrip/spin/linux")
    ->UseRealTime();
BENCHMARK(PortQueueWaitOurs)->Name("PortQueueWait/ours");
BENCHMARK(PortQueueWaitLinux)->Name("PortQueueWait/linux");

}  // namespace

BENCHMARK_MAIN();
