#include "graphics/style/style.h"

#include <atomic>
#include <cstdlib>

namespace zelko::style {

namespace internal {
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

bool ColorOn() {
    return colorOn.load(std::memory_order_relaxed);
}
void SetColor(bool on) {
    colorOn.store(on, std::memory_order_relaxed);
}

}  // namespace zelko::style
