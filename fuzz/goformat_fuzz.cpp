// The Go formatter over hostile text: every text gives either a refusal or a layout, and a
// layout is itself a file the formatter accepts (it never hands back text that does not
// parse).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/goformat/goformat.h"

using namespace zelko;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto out = goformat::Format(text);
    if (!out.ok()) return 0;
    if (!goformat::Format(out.value()).ok()) __builtin_trap();
    return 0;
}
