#include "core/kernel/handle_table.h"

namespace zelko::kernel {

namespace {
constexpr size_t kMinCapacity = 8;
}  // namespace

handleEntry* handleTable::find(Handle h) {
    if (size_ == 0 || h == 0) return nullptr;
    for (size_t i = home(h);; i = (i + 1) & mask_) {
        slot& s = slots_[i];
        if (s.key == h) return &s.entry;
        if (s.key == 0) return nullptr;
    }
}

const handleEntry* handleTable::find(Handle h) const {
    return const_cast<handleTable*>(this)->find(h);
}

void handleTable::reserve(size_t n) {
    // Load stays at or below one half.
    size_t want = kMinCapacity;
    while (want < n * 2) want *= 2;
    if (want > capacity()) rehash(want);
}

void handleTable::insert(Handle h, handleEntry entry) {
    reserve(size_ + 1);
    place(h, std::move(entry));
}

void handleTable::place(Handle h, handleEntry&& entry) {
    size_t i = home(h);
    while (slots_[i].key != 0) i = (i + 1) & mask_;
    slots_[i].key = h;
    slots_[i].entry = std::move(entry);
    ++size_;
}

handleEntry handleTable::take(Handle h) {
    if (size_ == 0 || h == 0) return {};
    size_t i = home(h);
    while (slots_[i].key != h) {
        if (slots_[i].key == 0) return {};
        i = (i + 1) & mask_;
    }
    handleEntry out = std::move(slots_[i].entry);
    // Backward-shift deletion: pull later members of the probe run into the hole, so no
    // tombstones build up under endless duplicate/close.
    size_t hole = i;
    for (size_t j = (hole + 1) & mask_; slots_[j].key != 0; j = (j + 1) & mask_) {
        size_t k = home(slots_[j].key);
        bool movable = (j > hole) ? (k <= hole || k > j) : (k <= hole && k > j);
        if (movable) {
            slots_[hole].key = slots_[j].key;
            slots_[hole].entry = std::move(slots_[j].entry);
            hole = j;
        }
    }
    slots_[hole].key = 0;
    slots_[hole].entry = {};
    --size_;
    return out;
}

void handleTable::clear() {
    // Move the entries out first: dropping one may destroy an object whose destructor
    // reaches this table again.
    std::unique_ptr<slot[]> old = std::move(slots_);
    mask_ = 0;
    shift_ = 32;
    size_ = 0;
    old.reset();
}

void handleTable::rehash(size_t cap) {
    std::unique_ptr<slot[]> fresh(new slot[cap]);
    size_t oldCap = capacity();
    std::unique_ptr<slot[]> old = std::move(slots_);
    slots_ = std::move(fresh);
    mask_ = cap - 1;
    shift_ = 32;
    for (size_t c = cap; c > 1; c >>= 1) --shift_;
    size_ = 0;
    for (size_t i = 0; i < oldCap; ++i)
        if (old[i].key != 0) place(old[i].key, std::move(old[i].entry));
}

}  // namespace zelko::kernel
