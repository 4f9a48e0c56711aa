#include "graphics/image/registry.h"

#include <vector>

#include "base/thread_annotations.h"

namespace zelko::image {

namespace {

struct format {
    std::string name;
    std::string magic;
    DecodeFunc decode = nullptr;
};

struct registry {
    base::Mutex mu;
    std::vector<format> formats GUARDED_BY(mu);  // in registration order
};

registry& formats() {
    static registry* r = [] {
        auto* reg = new registry;
        base::MutexLock lock(reg->mu);
        reg->formats.push_back({"png", "\x89PNG\r\n\x1a\n", DecodePNG});
        reg->formats.push_back({"jpeg", "\xff\xd8\xff", DecodeJPEG});
        reg->formats.push_back({"gif", "GIF8?a", DecodeGIF});
        return reg;
    }();
    return *r;
}

bool matches(std::string_view magic, std::string_view bytes) {
    if (bytes.size() < magic.size()) {
        return false;
    }
    for (size_t i = 0; i < magic.size(); i++) {
        if (magic[i] != '?' && magic[i] != bytes[i]) {
            return false;
        }
    }
    return true;
}

// The decoder of the first format that matches, with its name.
format find(std::string_view bytes) {
    registry& r = formats();
    base::MutexLock lock(r.mu);
    for (const auto& f : r.formats) {
        if (matches(f.magic, bytes)) {
            return f;
        }
    }
    return {};
}

}  // namespace

void RegisterFormat(std::string_view name, std::string_view magic, DecodeFunc decode) {
    registry& r = formats();
    base::MutexLock lock(r.mu);
    for (auto& f : r.formats) {
        if (f.name == name) {
            f.magic = std::string(magic);
            f.decode = decode;
            return;
        }
    }
    r.formats.push_back({std::string(name), std::string(magic), decode});
}

std::string SniffFormat(std::string_view bytes) {
    return find(bytes).name;
}

base::Result<Decoded> Decode(std::string_view bytes) {
    format f = find(bytes);
    if (f.decode == nullptr) {
        return base::Error::New("image: unknown format", base::ErrorCode::NotFound);
    }
    return Decoded{TRY(f.decode(bytes)), f.name};
}

}  // namespace zelko::image
