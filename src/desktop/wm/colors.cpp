// The icon table of the home tiles and the dock.

#include "desktop/wm/colors.h"

#include <array>
#include <string_view>
#include <utility>

#include "base/utf8.h"

namespace zelko::wm {

namespace {

struct knownIcon {
    std::string_view name;
    framebuffer::Color color;
    std::string_view glyph;  // empty: the name's first character
};

constexpr knownIcon kKnownIcons[] = {
    {"Editor", 0xff4f9dff, "E"},   {"Terminal", 0xff54d07e, ">"}, {"Source", 0xffb06dd8, "G"},
    {"Packages", 0xffe09a3e, "P"}, {"Vorun", 0xff4ab0c0, ""},     {"Monitor", 0xff4ab0c0, "M"},
    {"Settings", 0xff6a7888, "o"}, {"Git", 0xffe06d6d, ""},       {"httpd", 0xff3eb08a, "h"},
};

constexpr std::array<framebuffer::Color, 6> kFallback = {
    0xff4f9dff, 0xff54d07e, 0xffb06dd8, 0xffe09a3e, 0xff4ab0c0, 0xffe06d6d,
};

const knownIcon* findIcon(std::string_view name) {
    for (const knownIcon& k : kKnownIcons) {
        if (k.name == name) return &k;
    }
    return nullptr;
}

std::string firstCharacter(std::string_view name) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(name);
    return std::string(name.substr(0, static_cast<size_t>(d.size)));
}

}  // namespace

framebuffer::Color tileColor(const std::string& name, int index) {
    if (const knownIcon* k = findIcon(name)) return k->color;
    // A negative slot cannot happen from the grid or the dock; it still picks an entry.
    const int n = static_cast<int>(kFallback.size());
    return kFallback[static_cast<size_t>(((index % n) + n) % n)];
}

tileIcon iconFor(const std::string& name, int index) {
    const knownIcon* k = findIcon(name);
    std::string glyph =
        k != nullptr && !k->glyph.empty() ? std::string(k->glyph) : firstCharacter(name);
    return tileIcon{tileColor(name, index), std::move(glyph)};
}

bool isVCSApp(const std::string& name) {
    return name == "Git";
}

}  // namespace zelko::wm
