#pragma once

// The address region: bookkeeping of a simulated address space. A region hands out
// addresses for sub-regions and for mappings of memory-object ranges, always after the
// highest end in use (freed gaps are never reused). Nothing is really mapped.
//
// Guarded by the kernel lock: regions are touched only by calls.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/kernel/object.h"
#include "core/kernel/types.h"

namespace zelko::kernel {

class vmo;

struct vmarMapping {
    std::shared_ptr<kernel::vmo> vmo;  // kept alive by the mapping
    uint64_t vmoOff = 0;
    uint64_t addr = 0;
    uint64_t size = 0;  // a multiple of 4096
    uint32_t prot = 3;
};

class vmar final : public kernelObject {
  public:
    static constexpr ObjectType kType = ObjectType::Vmar;
    static constexpr uint64_t kPageSize = 4096;
    static constexpr uint64_t kRootBase = 0x1000000000;   // 64 GiB
    static constexpr uint64_t kRootSize = 0x10000000000;  // 1 TiB

    vmar(std::string name, uint64_t base, uint64_t size, std::weak_ptr<vmar> parent)
        : kernelObject(kType, std::move(name)),
          base_(base),
          size_(size),
          parent_(std::move(parent)) {}

    // A new independent root region named `name`.
    static std::shared_ptr<vmar> newRoot(std::string name);

    uint64_t base() const { return base_; }
    uint64_t size() const { return size_; }
    // The region it was allocated from; null for a root region.
    std::shared_ptr<vmar> parent() const { return parent_.lock(); }
    const std::vector<vmarMapping>& mappings() const { return maps_; }

    // The largest of the base and every mapping's and sub-region's end, page-aligned.
    uint64_t nextFreeAddr() const;
    // Places a sub-region of `size` (aligned up to a page) at the next free address: -3
    // for a zero size, -5 when it does not fit before the region's end.
    static Status allocate(const std::shared_ptr<vmar>& parent, std::string name, uint64_t size,
                           std::shared_ptr<vmar>& out);
    // Forgets the sub-region made last (undoes an allocate whose handle could not be given).
    void dropLastSub() { subs_.pop_back(); }
    // Maps [offset, offset + length) of `obj` (length 0: to its end) at the next free
    // address, giving the address: -3 for a range outside the object, -5 when it does not
    // fit.
    Status mapVMO(std::shared_ptr<kernel::vmo> obj, uint64_t offset, uint64_t length,
                  uint64_t& addr);
    // Removes the first mapping that starts at `addr`: -4 when none does.
    Status unmap(uint64_t addr);
    // Sets the protection of the first mapping that starts at `addr`: -4 when none does.
    Status protect(uint64_t addr, uint32_t prot);

  private:
    // Where `size` bytes (aligned up) would go, or false when they do not fit.
    bool place(uint64_t size, uint64_t& at, uint64_t& aligned) const;
    vmarMapping* findMapping(uint64_t addr);

    const uint64_t base_;
    const uint64_t size_;
    // The region it was allocated from; weak, since the parent keeps its sub-regions.
    const std::weak_ptr<vmar> parent_;
    std::vector<vmarMapping> maps_;
    std::vector<std::shared_ptr<vmar>> subs_;
};

}  // namespace zelko::kernel
