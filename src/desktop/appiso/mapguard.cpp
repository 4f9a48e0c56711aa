#include "desktop/appiso/internal/mapguard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace zelko::appiso::internal {

namespace {

// The handler reads the slots without a lock: each is published by its start word, written
// last when guarding and first when unguarding.
struct guardSlot {
    std::atomic<char*> start{nullptr};
    std::atomic<size_t> len{0};
    std::atomic<bool> faulted{false};
};

constexpr int kSlots = 256;
guardSlot slots[kSlots];
std::atomic<bool> claimed[kSlots];
struct sigaction previous;
uintptr_t pageSize = 4096;  // set before the handler is installed

void passOn(int sig, siginfo_t* info, void* ctx) {
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(sig, info, ctx);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
        previous.sa_handler != nullptr) {
        previous.sa_handler(sig);
        return;
    }
    // Returning runs the faulting access again, which now ends the process as it would have.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
}

void onBus(int sig, siginfo_t* info, void* ctx) {
    char* const at = static_cast<char*>(info->si_addr);
    for (guardSlot& s : slots) {
        char* const start = s.start.load(std::memory_order_acquire);
        const size_t len = s.len.load(std::memory_order_acquire);
        if (start == nullptr || at < start || static_cast<size_t>(at - start) >= len) continue;
        char* const from = at - (reinterpret_cast<uintptr_t>(at) & (pageSize - 1));
        void* zero = ::mmap(from, static_cast<size_t>(start + len - from), PROT_READ | PROT_WRITE,
                            MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (zero == MAP_FAILED) break;
        s.faulted.store(true, std::memory_order_release);
        return;
    }
    passOn(sig, info, ctx);
}

void install() {
    // Asked here: the handler may only make calls that are safe in a signal handler.
    pageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction sa {};
    sa.sa_sigaction = onBus;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, &previous);
}

}  // namespace

int guardMapping(void* start, size_t len) {
    static std::once_flag once;
    std::call_once(once, install);
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (!claimed[i].compare_exchange_strong(expected, true)) continue;
        slots[i].faulted.store(false);
        slots[i].len.store(len, std::memory_order_release);
        slots[i].start.store(static_cast<char*>(start), std::memory_order_release);
        return i;
    }
    return -1;
}

void unguardMapping(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    slots[slot].start.store(nullptr, std::memory_order_release);
    slots[slot].len.store(0, std::memory_order_release);
    claimed[slot].store(false);
}

bool mappingFaulted(int slot) {
    return slot >= 0 && slot < kSlots && slots[slot].faulted.load(std::memory_order_acquire);
}

}  // namespace zelko::appiso::internal
