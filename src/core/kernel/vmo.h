#pragma once

// The virtual memory object: a kernel-held byte array of its own size, read and written
// through calls, with a record of which 4096-byte pages have been committed. Storage is
// sparse: a page takes memory only once it is written, unwritten bytes read as zero, and
// clones share pages until one side writes (copy on write). Every page that holds memory is
// charged to the kernel's page budget, so callers cannot drive the program out of memory.
//
// Guarded by the kernel lock: memory objects are touched only by calls.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/kernel/object.h"
#include "core/kernel/types.h"

namespace zelko::kernel {

// The bytes of memory pages that every memory object of one kernel may hold at once.
class vmBudget {
  public:
    // One GiB: far above what the system's own callers write, far below what would
    // threaten the program that hosts the kernel.
    static constexpr uint64_t kDefaultLimit = uint64_t{1} << 30;

    explicit vmBudget(uint64_t limit = kDefaultLimit) : limit_(limit) {}

    // Charges `bytes`: false, and nothing charged, when the limit would be passed.
    bool take(uint64_t bytes);
    void release(uint64_t bytes);
    uint64_t used() const { return used_.load(std::memory_order_relaxed); }
    uint64_t limit() const { return limit_; }

  private:
    const uint64_t limit_;
    std::atomic<uint64_t> used_{0};
};

class vmo final : public kernelObject {
  public:
    static constexpr ObjectType kType = ObjectType::Vmo;
    static constexpr uint64_t kPageSize = 4096;
    static constexpr uint64_t kMaxSize = 268435456;  // 256 MiB

    // `size` must not exceed kMaxSize. Holds no page memory yet.
    vmo(std::string name, uint64_t size, std::shared_ptr<vmBudget> budget);
    ~vmo() override;

    uint64_t size() const { return size_; }

    // Copies [offset, offset + length) into `out`: -9 when the range leaves the object.
    Status read(uint64_t offset, uint64_t length, std::vector<uint8_t>& out) const;
    // Copies `data` to `offset`, growing the object to the end when it lies beyond the
    // size, and commits the pages written: -5 when the end would pass kMaxSize or the page
    // budget is spent. On failure nothing changes.
    Status write(uint64_t offset, std::span<const uint8_t> data);
    // Sets the size; bytes dropped by a shrink read as zero after a later growth: -5 above
    // kMaxSize or when the budget cannot take the page that a shrink must clear. On
    // failure nothing changes.
    Status resize(uint64_t newSize);
    // Marks the pages of [offset, min(size, offset + length)) committed without giving them
    // memory: -3 for an offset beyond the size or a zero length.
    Status commitRange(uint64_t offset, uint64_t length);
    // A new object with this one's size, bytes and commit record, sharing its pages until
    // either side writes.
    std::shared_ptr<vmo> clone(std::string name) const;

    // Whether page `page` has been committed or written.
    bool committed(uint64_t page) const;
    // Pages that hold bytes (a page shared with a clone counts in both).
    size_t residentPages() const { return pages_.size(); }
    // "VMO(name, size bytes)".
    std::string String() const;

  private:
    struct page;
    using pageRef = std::shared_ptr<page>;

    // A zeroed page, or a copy of `from`, charged to the budget: null when the budget is
    // spent. May throw std::bad_alloc, charging nothing.
    pageRef newPage(const page* from) const;
    // Makes room in the commit record for pages below `pages`. May throw std::bad_alloc.
    void reserveBits(uint64_t pages);
    // Sets the commit bits of pages [first, last]; room must have been reserved.
    void setBits(uint64_t first, uint64_t last) noexcept;

    // Declared before the pages, so that it outlives them: pages hold a plain pointer.
    std::shared_ptr<vmBudget> budget_;
    uint64_t size_;
    // Invariant: a page's bytes at or beyond size_ are zero, so growth shows zeros.
    std::map<uint64_t, pageRef> pages_;
    // Commit bits, one per page, sized only as far as the highest page ever committed.
    std::vector<uint64_t> bits_;
};

}  // namespace zelko::kernel
