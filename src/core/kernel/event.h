#pragma once

// The event: a signal word that belongs wholly to its holders. It is reached only from
// calls, so the kernel lock guards the word.

#include <cstdint>
#include <string>

#include "core/kernel/object.h"

namespace zelko::kernel {

class event final : public kernelObject, public signalable {
  public:
    static constexpr ObjectType kType = ObjectType::Event;

    explicit event(std::string name) : kernelObject(kType, std::move(name)) {}

    signalable* asSignalable() override { return this; }
    void assertSignals(uint32_t set, uint32_t clear) override { sig_ = set | (sig_ & ~clear); }
    uint32_t signalState() const override { return sig_; }
    uint32_t objectSignals() const override { return sig_; }

  private:
    uint32_t sig_ = 0;
};

}  // namespace zelko::kernel
