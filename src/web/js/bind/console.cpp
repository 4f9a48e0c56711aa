#include "web/js/bind/console.h"

#include <string>

#include "base/utf8.h"

namespace zelko::js {

base::Result<void> CleanWriter::Write(std::string_view bytes) {
    std::string clean;
    clean.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const auto u = static_cast<unsigned char>(bytes[i]);
        if (u < 0x80) {
            if (u == '\n' || u == '\t' || (u >= 0x20 && u != 0x7f)) clean += bytes[i];
            ++i;
            continue;
        }
        const base::utf8::Decoded d = base::utf8::DecodeRune(bytes.substr(i));
        const bool valid = !(d.rune == base::utf8::kRuneError && d.size == 1);
        // A terminal that reads 8-bit controls takes a lone byte 0x80 to 0x9f for one (0x9b
        // starts a sequence as ESC [ does); the same control as a character is dropped too.
        const char32_t control = valid ? d.rune : u;
        if (!(control >= 0x80 && control <= 0x9f)) clean.append(bytes.substr(i, d.size));
        i += d.size;
    }
    return out_.Write(clean);
}

}  // namespace zelko::js
