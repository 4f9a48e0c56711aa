#pragma once

// Console decoration: ANSI colours behind the one process-wide colour switch, which is read
// from the environment once at program start.

#include <cstddef>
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
// The same in bold (SGR 1).
std::string Bold(std::string_view text);
// The same in bright red (SGR 91).
std::string Danger(std::string_view text);
// The same in bright yellow (SGR 93).
std::string Warn(std::string_view text);

// The number of characters a terminal shows for `text`: every ESC "[" ... "m" sequence is
// skipped (to the end when no "m" follows), each other UTF-8 character counts one, and so
// does each invalid byte.
size_t VisibleLen(std::string_view text);

// Whether decoration is on: off when NO_COLOR, or else ZELKO_NO_COLOR, is set non-empty.
bool ColorOn();
// Turns decoration on or off for the whole process (tests, and front ends that know better).
void SetColor(bool on);

namespace internal {
// The switch as the environment sets it; either argument may be null (unset).
bool colorFromEnv(const char* noColor, const char* zelkoNoColor);
}  // namespace internal

}  // namespace zelko::style
