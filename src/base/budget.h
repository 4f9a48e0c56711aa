#pragma once

// Byte budgets shared by many connections: what a server holds for peers that have not
// proved anything yet is capped in all, not per connection, so many peers together cannot
// make it hold more than one cap.

#include <atomic>
#include <cstddef>
#include <string>

#include "base/error.h"
#include "base/file.h"

namespace zelko::base {

// A cap on the bytes held at once by everything that takes from it. Lock-free: any thread
// may take and give.
class Budget {
  public:
    explicit Budget(size_t cap) : cap_(cap) {}
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;

    // Reserves `n` bytes; false, reserving nothing, when that would pass the cap.
    bool Take(size_t n);
    // Returns `n` bytes taken before.
    void Give(size_t n);
    // The bytes reserved now.
    size_t Held() const { return held_.load(std::memory_order_relaxed); }
    // The cap.
    size_t Total() const { return cap_; }

    // The share of one connection or message: what it took goes back when it goes.
    class Hold {
      public:
        explicit Hold(Budget& budget) : budget_(budget) {}
        ~Hold() { Release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        // Takes `n` more bytes; false, taking nothing, when that would pass the cap.
        bool Take(size_t n);
        // Gives back everything this hold took.
        void Release();
        // The cap of the budget.
        size_t Total() const { return budget_.Total(); }

      private:
        Budget& budget_;
        size_t taken_ = 0;
    };

  private:
    const size_t cap_;
    std::atomic<size_t> held_{0};
};

// Reads a body of `n` announced bytes from a socket into a buffer that grows as the bytes
// arrive (64 KiB, then doubling), taking each growth from `hold` first: a peer that announces
// much and sends little holds little. NoMemory ("budget: over the limit of <total> bytes")
// when a growth does not fit the budget; Closed when the stream ends first.
Result<std::string> RecvGrowing(const Fd& sock, size_t n, Budget::Hold& hold);

}  // namespace zelko::base
