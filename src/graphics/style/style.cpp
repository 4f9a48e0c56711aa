/*
 * Wraps text in ANSI colour sequences and measures text that may contain them. Each colour
 * function passes its own sequence to one helper, which consults a process-wide atomic switch at
 * every call, so a change applies to later calls and not to strings already made. The measuring
 * does not look at the switch.
 */
#include "graphics/style/style.h"

#include <atomic>
#include <cstdlib>

#include "base/utf8.h"

namespace zelko::style {

namespace internal {
// A variable set to an empty string counts as unset. The value is not interpreted: "0" turns
// colours off just as "1" does.
bool colorFromEnv(const char* noColor, const char* zelkoNoColor) {
    if (noColor != nullptr && *noColor != '\0') return false;
    if (zelkoNoColor != nullptr && *zelkoNoColor != '\0') return false;
    return true;
}
}  // namespace internal

namespace {

// Set during static initialisation, before main and before any other thread exists.
std::atomic<bool> colorOn{
    internal::colorFromEnv(std::getenv("NO_COLOR"), std::getenv("ZELKO_NO_COLOR"))};

constexpr std::string_view kReset = "\33[0m";

std::string wrap(std::string_view sgr, std::string_view text) {
    // Relaxed order is enough, as the flag stands alone and publishes no other data.
    if (text.empty() || !colorOn.load(std::memory_order_relaxed)) return std::string(text);
    std::string out;
    out.reserve(sgr.size() + text.size() + kReset.size());
    out.append(sgr).append(text).append(kReset);
    return out;
}

}  // namespace

std::string Muted(std::string_view text) {
    return wrap("\33[90m", text);
}
std::string Ok(std::string_view text) {
    return wrap("\33[92m", text);
}
std::string Accent(std::string_view text) {
    return wrap("\33[94m", text);
}
std::string Bold(std::string_view text) {
    return wrap("\33[1m", text);
}
std::string Danger(std::string_view text) {
    return wrap("\33[91m", text);
}
std::string Warn(std::string_view text) {
    return wrap("\33[93m", text);
}

size_t VisibleLen(std::string_view text) {
    size_t n = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\33' && i + 1 < text.size() && text[i + 1] == '[') {
            // In "\33[92mready" the search finds the "m" at index 4 and goes on at 5.
            size_t end = text.find('m', i + 2);
            i = end == std::string_view::npos ? text.size() : end + 1;
            continue;
        }
        base::utf8::Decoded d = base::utf8::DecodeRune(text.substr(i));
        // Moves on by at least one byte, so the loop ends whatever the decoder returns.
        i += d.size > 0 ? static_cast<size_t>(d.size) : 1;
        ++n;
    }
    return n;
}

bool ColorOn() {
    return colorOn.load(std::memory_order_relaxed);
}
void SetColor(bool on) {
    colorOn.store(on, std::memory_order_relaxed);
}

}  // namespace zelko::style
