#pragma once

// A process's handle table: handle value -> {object, rights}, an open-addressing hash map
// (linear probing, backward-shift deletion), so duplicating and closing allocate nothing
// once the table has room.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/kernel/object.h"
#include "core/kernel/types.h"

namespace zelko::kernel {

struct handleEntry {
    std::shared_ptr<kernelObject> obj;
    Rights rights = RightNone;
};

class handleTable {
  public:
    handleTable() = default;
    handleTable(const handleTable&) = delete;
    handleTable& operator=(const handleTable&) = delete;

    // The entry of `h`, or null.
    handleEntry* find(Handle h);
    const handleEntry* find(Handle h) const;

    // Makes room for `n` entries in all, so that inserting up to that many cannot allocate.
    // May throw std::bad_alloc, leaving the table unchanged.
    void reserve(size_t n);
    // Enters a handle that is not in the table yet (`h` > 0). May throw std::bad_alloc,
    // leaving the table unchanged.
    void insert(Handle h, handleEntry entry);
    // Removes `h` and gives its entry; an entry with a null object when `h` is absent.
    handleEntry take(Handle h);

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Calls fn(handle, entry) for every entry, in no particular order.
    template <typename Fn>
    void forEach(Fn&& fn) const {
        for (size_t i = 0; i < capacity(); ++i)
            if (slots_[i].key != 0) fn(slots_[i].key, slots_[i].entry);
    }

    // Drops every entry (breaks the cycles that handles to oneself make).
    void clear();

  private:
    struct slot {
        handleEntry entry;
        Handle key = 0;  // 0: empty
    };

    size_t capacity() const { return slots_ == nullptr ? 0 : mask_ + 1; }
    size_t home(Handle h) const {
        // Fibonacci hashing spreads the consecutive values that handles are.
        return static_cast<size_t>((static_cast<uint32_t>(h) * 2654435769u) >> shift_);
    }
    void rehash(size_t capacity);
    void place(Handle h, handleEntry&& entry);

    std::unique_ptr<slot[]> slots_;
    size_t mask_ = 0;
    unsigned shift_ = 32;
    size_t size_ = 0;
};

}  // namespace zelko::kernel
