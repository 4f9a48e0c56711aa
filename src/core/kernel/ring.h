#pragma once

// The fixed-capacity ring behind every kernel queue (channel messages, socket bytes, port
// packets): counters that only grow, slot = counter mod capacity, and no growth past the
// capacity. Storage is taken as the ring fills, in powers of two, so that an endpoint that
// never receives anything costs nothing; a full ring refuses.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace zelko::kernel {

template <typename T, size_t Capacity>
class fixedRing {
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0,
                  "the capacity is a power of two");

  public:
    static constexpr size_t kCapacity = Capacity;

    size_t size() const { return static_cast<size_t>(tail_ - head_); }
    bool empty() const { return head_ == tail_; }
    size_t room() const { return Capacity - size(); }

    // Makes storage for `n` more elements (at most room()). May throw std::bad_alloc,
    // leaving the ring unchanged.
    void reserve(size_t n) {
        size_t need = size() + n;
        if (need <= slots_) return;
        size_t grown = slots_ == 0 ? 8 : slots_;
        while (grown < need) grown *= 2;
        if (grown > Capacity) grown = Capacity;
        auto fresh = std::make_unique<T[]>(grown);
        for (int64_t i = head_; i < tail_; ++i)
            fresh[static_cast<size_t>(i) & (grown - 1)] = std::move(at(i));
        data_ = std::move(fresh);
        slots_ = grown;
    }

    // Appends one element into reserved storage; never allocates.
    void push(T v) {
        at(tail_) = std::move(v);
        ++tail_;
    }

    // The oldest element; the ring must not be empty.
    T& front() { return at(head_); }
    const T& front() const { return at(head_); }

    // Takes the oldest element and clears its slot; the ring must not be empty.
    T pop() {
        T v = std::move(at(head_));
        at(head_) = T{};
        ++head_;
        return v;
    }

    // Drops every element (the counters stay where they are).
    void clear() {
        while (!empty()) pop();
    }

  private:
    T& at(int64_t counter) { return data_[static_cast<size_t>(counter) & (slots_ - 1)]; }
    const T& at(int64_t counter) const {
        return data_[static_cast<size_t>(counter) & (slots_ - 1)];
    }

    std::unique_ptr<T[]> data_;
    size_t slots_ = 0;
    int64_t head_ = 0;
    int64_t tail_ = 0;
};

}  // namespace zelko::kernel
