#include <cstdint>
#include <string_view>

#include "apps/radere/radere.h"

// Whatever a display.json holds, the reader gives a usable scale and never crashes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (zelko::radere::ParseDisplaySettings(text) < 1) __builtin_trap();
    return 0;
}
