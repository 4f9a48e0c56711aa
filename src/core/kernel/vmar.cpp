/*
 * Places sub-regions and mappings inside a region and keeps the records of them. allocate and
 * mapVMO check their input, ask place for an address and an aligned size, and add a record only if
 * that succeeds, so a refusal changes nothing. No free list is kept: the next address is worked
 * out from the live records each time.
 */
#include "core/kernel/vmar.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/kernel/vmo.h"

namespace zelko::kernel {

namespace {

// `v` rounded up to a page, or false when that passes 2^64.
bool pageAlign(uint64_t v, uint64_t& out) {
    // Tested before adding, since the sum would wrap: 100 becomes 4096, 4096 stays, and anything
    // above 2^64 - 4096 is refused.
    if (v > std::numeric_limits<uint64_t>::max() - (vmar::kPageSize - 1)) return false;
    out = (v + vmar::kPageSize - 1) & ~(vmar::kPageSize - 1);
    return true;
}

}  // namespace

std::shared_ptr<vmar> vmar::newRoot(std::string name) {
    return std::make_shared<vmar>(std::move(name), kRootBase, kRootSize, std::weak_ptr<vmar>());
}

uint64_t vmar::nextFreeAddr() const {
    // Every end lies inside the region, so none of these sums wraps.
    uint64_t next = base_;
    for (const vmarMapping& m : maps_) next = std::max(next, m.addr + m.size);
    for (const auto& s : subs_) next = std::max(next, s->base_ + s->size_);
    uint64_t aligned = next;
    pageAlign(next, aligned);
    return aligned;
}

bool vmar::place(uint64_t size, uint64_t& at, uint64_t& aligned) const {
    if (!pageAlign(size, aligned)) return false;
    at = nextFreeAddr();
    uint64_t end = base_ + size_;
    // The first test keeps the subtraction from wrapping, and a sum with a huge size is avoided.
    return at <= end && aligned <= end - at;
}

Status vmar::allocate(const std::shared_ptr<vmar>& parent, std::string name, uint64_t size,
                      std::shared_ptr<vmar>& out) {
    // A size of 0 would pass place and give an empty region.
    if (size == 0) return Status::InvalidArgs;
    uint64_t at = 0;
    uint64_t aligned = 0;
    if (!parent->place(size, at, aligned)) return Status::NoMemory;
    auto sub = std::make_shared<vmar>(std::move(name), at, aligned, parent);
    parent->subs_.push_back(sub);
    out = std::move(sub);
    return Status::OK;
}

Status vmar::mapVMO(std::shared_ptr<kernel::vmo> obj, uint64_t offset, uint64_t length,
                    uint64_t& addr) {
    uint64_t objSize = obj->size();
    // Must come first, or objSize - offset below would wrap.
    if (offset > objSize) return Status::InvalidArgs;
    if (length == 0) length = objSize - offset;
    if (length > objSize - offset) return Status::InvalidArgs;
    uint64_t at = 0;
    uint64_t aligned = 0;
    if (!place(length, at, aligned)) return Status::NoMemory;
    maps_.push_back(vmarMapping{std::move(obj), offset, at, aligned, 3});
    addr = at;
    return Status::OK;
}

vmarMapping* vmar::findMapping(uint64_t addr) {
    // The pointer holds only until maps_ next changes. An empty mapping takes no room, so two
    // records can share a start; the earlier one wins.
    auto it = std::find_if(maps_.begin(), maps_.end(),
                           [addr](const vmarMapping& m) { return m.addr == addr; });
    return it == maps_.end() ? nullptr : &*it;
}

Status vmar::unmap(uint64_t addr) {
    vmarMapping* m = findMapping(addr);
    if (m == nullptr) return Status::NotFound;
    maps_.erase(maps_.begin() + (m - maps_.data()));
    return Status::OK;
}

Status vmar::protect(uint64_t addr, uint32_t prot) {
    vmarMapping* m = findMapping(addr);
    if (m == nullptr) return Status::NotFound;
    m->prot = prot;
    return Status::OK;
}

}  // namespace zelko::kernel
