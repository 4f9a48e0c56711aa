#pragma once

// Console decoration: ANSI colours behind the one process-wide colour switch, which is read
// from the environment once at program start.

#include <string>
#include <string_view>

namespace zelko::style {

// The text in grey (SGR 90) followed by a reset when colours are on and the text is not
// empty; otherwise the text unchanged.
std::string Muted(std::string_view text);
// The same in bright green (SGR 92).
std::string Ok(std::string_view text);
// The same in bright blue (SGR 94).
std::string Accent(std::string_view text);

// Whether decoration is on: off when NO_COLOR, or else ZELKO_NO_COLOR, is set non-empty.
bool ColorOn();
// Turns decoration on or off for the whole process (tests, and front ends that know better).
void SetColor(bool on);

namespace internal {
// The switch as the environment sets it; either argument may be null (unset).
bool colorFromEnv(const char* noColor, const char* zelkoNoColor);
}  // namespace internal

}  // namespace zelko::style
