// The icon set (PNG files drawn at build time, see gen/) and the cache of decoded icons.
#include "graphics/icons/icons.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "base/thread_annotations.h"
#include "graphics/icons/internal/icons_internal.h"

namespace zelko::icons {

namespace internal {
// Generated from gen/make_icons.cpp's pictures by scripts/embed_file.py.
extern const std::string_view kPNG_2048, kPNG_About, kPNG_Caro, kPNG_Clock, kPNG_Counter,
    kPNG_Fractal, kPNG_Shapes, kPNG_Snake, kPNG_Store, kPNG_System, kPNG_Terminal, kPNG_Video;
}  // namespace internal

namespace {

struct iconFile {
    std::string_view name;
    const std::string_view* png;
};

constexpr iconFile kSet[] = {
    {"2048.png", &internal::kPNG_2048},         {"About.png", &internal::kPNG_About},
    {"Caro.png", &internal::kPNG_Caro},         {"Clock.png", &internal::kPNG_Clock},
    {"Counter.png", &internal::kPNG_Counter},   {"Fractal.png", &internal::kPNG_Fractal},
    {"Shapes.png", &internal::kPNG_Shapes},     {"Snake.png", &internal::kPNG_Snake},
    {"Store.png", &internal::kPNG_Store},       {"System.png", &internal::kPNG_System},
    {"Terminal.png", &internal::kPNG_Terminal}, {"Video.png", &internal::kPNG_Video},
};

// The answers so far, null for a name without an icon; it only grows.
struct cache {
    base::Mutex mu;
    std::map<std::string, std::shared_ptr<const image::RGBA>, std::less<>> icons GUARDED_BY(mu);
    int lookups GUARDED_BY(mu) = 0;
};

cache& theCache() {
    static cache c;
    return c;
}

const std::string_view* findFile(std::string_view file) {
    for (const iconFile& f : kSet) {
        if (f.name == file) return f.png;
    }
    return nullptr;
}

}  // namespace

namespace internal {

base::Result<image::RGBA> DecodeIcon(std::string_view png) {
    image::RGBA img = TRY(image::DecodePNG(png));
    if (img.bounds.x0 == 0 && img.bounds.y0 == 0 && img.stride == img.W() * 4) return img;
    // A plain copy into a picture of the same bounds with rows of its own width.
    image::RGBA out = image::RGBA::New(img.bounds);
    const size_t row = static_cast<size_t>(img.W()) * 4;
    for (int y = img.bounds.y0; y < img.bounds.y1; ++y) {
        std::memcpy(out.At(img.bounds.x0, y), img.At(img.bounds.x0, y), row);
    }
    return out;
}

int SetLookups() {
    cache& c = theCache();
    base::MutexLock lock(c.mu);
    return c.lookups;
}

}  // namespace internal

std::shared_ptr<const image::RGBA> Get(std::string_view name) {
    cache& c = theCache();
    // One step under the lock: two tasks asking for one name decode it once.
    base::MutexLock lock(c.mu);
    if (auto it = c.icons.find(name); it != c.icons.end()) return it->second;
    ++c.lookups;
    std::shared_ptr<const image::RGBA> icon;
    if (const std::string_view* png = findFile(std::string(name) + ".png")) {
        if (auto img = internal::DecodeIcon(*png); img.ok()) {
            icon = std::make_shared<const image::RGBA>(std::move(img.value()));
        }
    }
    c.icons.emplace(std::string(name), icon);
    return icon;
}

}  // namespace zelko::icons
