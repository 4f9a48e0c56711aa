#pragma once

// Where a page's console output goes on its way to a terminal or a log.

#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace zelko::js {

// Passes console output of a page on without its control characters, so that a page cannot
// send escape sequences to the user's terminal. Line breaks and tabs stay; C0 controls, DEL
// and the C1 controls are dropped, both as UTF-8 characters and as lone bytes.
class CleanWriter final : public base::Writer {
  public:
    explicit CleanWriter(base::Writer& out) : out_(out) {}
    base::Result<void> Write(std::string_view bytes) override;

  private:
    base::Writer& out_;
};

}  // namespace zelko::js
