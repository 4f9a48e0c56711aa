#pragma once

// The owner index: which process holds a handle value, found in constant time without the
// kernel lock. Handles are never reused, so a flat array indexed by handle would grow with
// every handle ever granted; this one is paged: a page of slots exists only while it holds
// a live handle, under a top-level list indexed by handle >> kPageBits.

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "base/thread_annotations.h"
#include "core/kernel/types.h"

namespace zelko::kernel {

class process;

class ownerIndex {
  public:
    static constexpr int kPageBits = 10;
    static constexpr size_t kPageSize = size_t{1} << kPageBits;

    ownerIndex() = default;
    ownerIndex(const ownerIndex&) = delete;
    ownerIndex& operator=(const ownerIndex&) = delete;

    // The process that owns `h`, or null (negative, never granted, or closed).
    std::shared_ptr<process> lookup(Handle h) const EXCLUDES(mu_);
    // The same for a caller that holds the lock every writer of the index holds (the
    // kernel lock): with writers shut out, the index's own lock is not needed.
    std::shared_ptr<process> lookupExclusive(Handle h) const NO_THREAD_SAFETY_ANALYSIS;
    // Records `owner` for `h` (> 0). May throw std::bad_alloc, leaving the index unchanged.
    void set(Handle h, std::shared_ptr<process> owner) EXCLUDES(mu_);
    // Empties the slot of `h`; frees its page when that was the page's last live slot,
    // unless it is the page new handles land on.
    void clear(Handle h) EXCLUDES(mu_);

    // Every owner recorded, once per live slot (for tearing a kernel down).
    std::vector<std::shared_ptr<process>> owners() const EXCLUDES(mu_);
    // Pages allocated now (tests watch the index shrink).
    size_t pageCount() const EXCLUDES(mu_);

  private:
    struct page {
        std::array<std::shared_ptr<process>, kPageSize> slots;
        size_t live = 0;
    };

    mutable base::SharedMutex mu_;
    std::vector<std::unique_ptr<page>> pages_ GUARDED_BY(mu_);
    size_t pageCount_ GUARDED_BY(mu_) = 0;
    size_t frontier_ GUARDED_BY(mu_) = 0;  // page of the highest handle recorded
};

}  // namespace zelko::kernel
