// The input devices' readers of procfs and sysfs texts: whatever the kernel's list holds, the
// paths it names are sorted event nodes of the device folder, and no key bitmap crashes the
// bit lookup.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hid/input/internal/devices.h"

using namespace zelko;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string_view root = "/dev/input";
    const auto paths = input::internal::ParseHandlersFromProc(text, root);
    if (!std::is_sorted(paths.begin(), paths.end())) std::abort();
    for (const std::string& p : paths) {
        const std::string_view name = std::string_view(p).substr(root.size() + 1);
        if (!p.starts_with("/dev/input/event") || name.find('/') != std::string_view::npos)
            std::abort();
    }
    for (uint64_t bit : {uint64_t{0}, uint64_t{30}, uint64_t{64}, uint64_t{1} << 40, ~uint64_t{0}})
        (void)input::internal::KeyBitSet(text, bit);
    return 0;
}
