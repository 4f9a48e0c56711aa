// Channel round trip between two threads (a 64-byte message out, the same bytes back, each
// side sleeping in a blocking port wait) against the same exchange over a Unix socketpair;
// port queue + wait against an eventfd write + read.

#include <benchmark/benchmark.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "core/kernel/kernel.h"

namespace {

using zelko::kernel::BootResult;
using zelko::kernel::Handle;
using zelko::kernel::SyscallArgs;

constexpr size_t kMessage = 64;

void ChannelRoundTripOurs(benchmark::State& state) {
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
    for (auto _ : state) {
        k.Syscall(root, zelko::kernel::kSysChannelWrite, send);
        k.Syscall(root, zelko::kernel::kSysPortWait, wait);
        auto r = k.Syscall(root, zelko::kernel::kSysChannelRead, read);
        if (r.Data.size() != kMessage) state.SkipWithError("short reply");
    }
    k.Syscall(root, zelko::kernel::kSysChannelWrite, SyscallArgs{.H0 = ch.H0});
    echo.join();
    state.SetItemsProcessed(state.iterations());
}

void ChannelRoundTripLinux(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    std::thread echo([&] {
        char buf[kMessage];
        for (;;) {
            size_t got = 0;
            while (got < kMessage) {
                ssize_t n = ::read(fds[1], buf + got, kMessage - got);
                if (n <= 0) return;
                got += static_cast<size_t>(n);
            }
            if (::write(fds[1], buf, kMessage) != static_cast<ssize_t>(kMessage)) return;
        }
    });
    char out[kMessage];
    char in[kMessage];
    std::fill(out, out + kMessage, 0x5A);
    for (auto _ : state) {
        if (::write(fds[0], out, kMessage) != static_cast<ssize_t>(kMessage))
            state.SkipWithError("write");
        size_t got = 0;
        while (got < kMessage) {
            ssize_t n = ::read(fds[0], in + got, kMessage - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        benchmark::DoNotOptimize(in);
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

BENCHMARK(ChannelRoundTripOurs)->Name("ChannelRoundTrip/ours")->UseRealTime();
BENCHMARK(ChannelRoundTripLinux)->Name("ChannelRoundTrip/linux")->UseRealTime();
BENCHMARK(PortQueueWaitOurs)->Name("PortQueueWait/ours");
BENCHMARK(PortQueueWaitLinux)->Name("PortQueueWait/linux");

}  // namespace

BENCHMARK_MAIN();
