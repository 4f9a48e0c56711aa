#include "web/js/bind/console.h"

#include <string>

namespace zelko::js {

base::Result<void> CleanWriter::Write(std::string_view bytes) {
    std::string clean;
    clean.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto u = static_cast<unsigned char>(bytes[i]);
        if (u == '\n' || u == '\t') {
            clean += bytes[i];
            continue;
        }
        if (u < 0x20 || u == 0x7f) continue;
        if (u == 0xc2 && i + 1 < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                ++i;
                continue;
            }
        }
        clean += bytes[i];
    }
    return out_.Write(clean);
}

}  // namespace zelko::js
