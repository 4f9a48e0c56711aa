#pragma once

// Stand-ins for the services the factory builds whose own code is not in the program yet.
// Each answers its name and refuses every operation with Ordinal 0 and Err
// "<name>: not available"; each constructor takes what the real one will, so replacing an
// entry changes nothing at the factory's call.

#include <memory>
#include <string>
#include <string_view>

#include "core/svc/proto.h"

namespace zelko::svc {

// A service that has a name and nothing else.
class PlaceholderService final : public Service {
  public:
    explicit PlaceholderService(std::string name) : name_(std::move(name)) {}
    Msg Handle(Msg request) override;
    std::string Name() const override { return name_; }

  private:
    const std::string name_;
};

}  // namespace zelko::svc
