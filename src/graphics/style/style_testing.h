#pragma once

// Test help: the process-wide colour switch set for one scope.

#include "graphics/style/style.h"

namespace zelko::style {

class ColorGuard {
  public:
    explicit ColorGuard(bool on) : saved_(ColorOn()) { SetColor(on); }
    ~ColorGuard() { SetColor(saved_); }
    ColorGuard(const ColorGuard&) = delete;
    ColorGuard& operator=(const ColorGuard&) = delete;

  private:
    bool saved_;
};

}  // namespace zelko::style
