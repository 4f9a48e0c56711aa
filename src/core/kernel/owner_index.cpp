#include "core/kernel/owner_index.h"

#include <utility>

namespace zelko::kernel {

std::shared_ptr<process> ownerIndex::lookup(Handle h) const {
    if (h <= 0) return nullptr;
    size_t p = static_cast<size_t>(h) >> kPageBits;
    base::ReaderLock lock(mu_);
    if (p >= pages_.size() || pages_[p] == nullptr) return nullptr;
    return pages_[p]->slots[static_cast<size_t>(h) & (kPageSize - 1)];
}

std::shared_ptr<process> ownerIndex::lookupExclusive(Handle h) const {
    if (h <= 0) return nullptr;
    size_t p = static_cast<size_t>(h) >> kPageBits;
    if (p >= pages_.size() || pages_[p] == nullptr) return nullptr;
    return pages_[p]->slots[static_cast<size_t>(h) & (kPageSize - 1)];
}

void ownerIndex::set(Handle h, std::shared_ptr<process> owner) {
    if (h <= 0 || owner == nullptr) return;
    size_t p = static_cast<size_t>(h) >> kPageBits;
    size_t s = static_cast<size_t>(h) & (kPageSize - 1);
    base::WriterLock lock(mu_);
    if (p >= pages_.size()) pages_.resize(p + 1);  // may throw; nothing changed yet
    if (pages_[p] == nullptr) {
        pages_[p] = std::make_unique<page>();
        ++pageCount_;
    }
    if (p > frontier_) frontier_ = p;
    page& pg = *pages_[p];
    if (pg.slots[s] == nullptr) ++pg.live;
    pg.slots[s] = std::move(owner);
}

void ownerIndex::clear(Handle h) {
    if (h <= 0) return;
    size_t p = static_cast<size_t>(h) >> kPageBits;
    size_t s = static_cast<size_t>(h) & (kPageSize - 1);
    std::unique_ptr<page> dead;
    std::shared_ptr<process> old;
    {
        base::WriterLock lock(mu_);
        if (p >= pages_.size() || pages_[p] == nullptr) return;
        page& pg = *pages_[p];
        if (pg.slots[s] == nullptr) return;
        old = std::move(pg.slots[s]);
        // The frontier page stays even when empty: new handles land there next, and a
        // duplicate/close loop would otherwise allocate and free it on every call.
        if (--pg.live == 0 && p != frontier_) {
            dead = std::move(pages_[p]);
            --pageCount_;
        }
    }
    // The page and the owner reference go outside the lock: dropping the last reference to
    // a process may run its destructor.
}

std::vector<std::shared_ptr<process>> ownerIndex::owners() const {
    std::vector<std::shared_ptr<process>> out;
    base::ReaderLock lock(mu_);
    for (const auto& pg : pages_) {
        if (pg == nullptr) continue;
        for (const auto& owner : pg->slots)
            if (owner != nullptr) out.push_back(owner);
    }
    return out;
}

size_t ownerIndex::pageCount() const {
    base::ReaderLock lock(mu_);
    return pageCount_;
}

}  // namespace zelko::kernel
