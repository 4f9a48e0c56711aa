// Handle duplicate + close through the kernel entry (kSysHandleDup then kSysHandleClose) against
// the Linux pair dup() + close(), each single-threaded and with 8 threads, in one run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/kernel/kernel.h"

namespace {

using zelko::kernel::BootResult;
using zelko::kernel::SyscallArgs;

// One kernel for every thread of a run, as a process's callers share it.
BootResult& kernel() {
    static BootResult* booted = new BootResult(zelko::kernel::Boot());
    return *booted;
}

void DupCloseOurs(benchmark::State& state) {
    BootResult& b = kernel();
    const SyscallArgs dupArgs{.H0 = b.root};
    SyscallArgs closeArgs;
    for (auto _ : state) {
        auto d = b.kernel->Syscall(b.root, zelko::kernel::kSysHandleDup, dupArgs);
        closeArgs.H0 = d.H0;
        auto c = b.kernel->Syscall(b.root, zelko::kernel::kSysHandleClose, closeArgs);
        benchmark::DoNotOptimize(c.Status);
    }
    state.SetItemsProcessed(state.iterations());
}

void DupCloseLinux(benchmark::State& state) {
    static int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (auto _ : state) {
        int d = ::dup(fd);
        benchmark::DoNotOptimize(d);
        ::close(d);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(DupCloseOurs)->Name("DupClose/ours");
BENCHMARK(DupCloseLinux)->Name("DupClose/linux");
BENCHMARK(DupCloseOurs)->Name("DupClose/ours")->Threads(8)->UseRealTime();
BENCHMARK(DupCloseLinux)->Name("DupClose/linux")->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
