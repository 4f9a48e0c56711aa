/*
 * Counts reserved bytes against a fixed cap in one atomic counter, and lets a socket read enlarge
 * its buffer only after the growth has been reserved.
 */
#include "base/budget.h"

#include <algorithm>

#include "base/fmt.h"
#include "base/net.h"

namespace zelko::base {

namespace {

constexpr size_t kFirstGrowth = size_t{64} << 10;

}  // namespace

bool Budget::Take(size_t n) {
    size_t held = held_.load(std::memory_order_relaxed);
    do {
        // Subtracting cannot overflow as held + n could: with a cap of 100 and 60 held, 41 is
        // refused because only 40 are left.
        if (held > cap_ || n > cap_ - held) return false;
    } while (!held_.compare_exchange_weak(held, held + n, std::memory_order_relaxed));
    return true;
}

void Budget::Give(size_t n) {
    held_.fetch_sub(n, std::memory_order_relaxed);
}

bool Budget::Hold::Take(size_t n) {
    if (!budget_.Take(n)) return false;
    taken_ += n;
    return true;
}

void Budget::Hold::Release() {
    budget_.Give(taken_);
    taken_ = 0;
}

Result<std::string> RecvGrowing(const Fd& sock, size_t n, Budget::Hold& hold) {
    std::string body;
    while (body.size() < n) {
        const size_t have = body.size();
        // The buffer reaches 64, 128, then 256 KiB, with the last growth cut to n.
        const size_t want = std::min(n, have + std::max(have, kFirstGrowth));
        if (!hold.Take(want - have))
            return Errorf("budget: over the limit of %d bytes", hold.Total())
                .WithCode(ErrorCode::NoMemory);
        body.resize(want);
        TRY(RecvFull(sock, body.data() + have, want - have));
    }
    return body;
}

}  // namespace zelko::base
