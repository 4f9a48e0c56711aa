/*
 * Picks a picture's decoder by matching its first bytes against one process-wide table, then runs
 * it under the caller's pixel limit. Sniffing and decoding share the same lookup, so both name the
 * same format while the table is unchanged. The table's mutex is held for lookup and registration
 * but not while a decoder runs.
 */
#include "graphics/image/registry.h"

#include <vector>

#include "base/fmt.h"
#include "base/thread_annotations.h"

namespace zelko::image {

namespace {

struct format {
    std::string name;
    std::string magic;
    DecodeFunc decode = nullptr;
    BoundsFunc bounds = nullptr;
};

struct registry {
    base::Mutex mu;
    std::vector<format> formats GUARDED_BY(mu);  // in registration order
};

// Built on the first call and never freed, so it stays usable while other statics are destroyed.
registry& formats() {
    static registry* r = [] {
        auto* reg = new registry;
        base::MutexLock lock(reg->mu);
        reg->formats.push_back({"png", "\x89PNG\r\n\x1a\n", DecodePNG, PNGBounds});
        reg->formats.push_back({"jpeg", "\xff\xd8\xff", DecodeJPEG, JPEGBounds});
        reg->formats.push_back({"gif", "GIF8?a", DecodeGIF, GIFBounds});
        return reg;
    }();
    return *r;
}

bool matches(std::string_view magic, std::string_view bytes) {
    if (bytes.size() < magic.size()) {
        return false;
    }
    for (size_t i = 0; i < magic.size(); i++) {
        // A '?' in the magic accepts any byte: "GIF8?a" takes both GIF87a and GIF89a.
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
            // Returned as a copy, because a later registration may overwrite the entry or move the
            // vector's storage once the lock is gone.
            return f;
        }
    }
    return {};
}

base::Result<void> withinLimit(const Rect& r, int64_t maxPixels) {
    // Widened before multiplying: 100000 × 100000 would overflow a 32-bit int. A picture exactly
    // at the limit passes.
    const int64_t w = r.Dx(), h = r.Dy();
    if (w * h > maxPixels) {
        return base::Error::New(
            base::Sprintf("image: picture of %dx%d is over the limit of %d pixels", w, h,
                          maxPixels),
            base::ErrorCode::OutOfRange);
    }
    return {};
}

}  // namespace

void RegisterFormat(std::string_view name, std::string_view magic, DecodeFunc decode,
                    BoundsFunc bounds) {
    registry& r = formats();
    base::MutexLock lock(r.mu);
    for (auto& f : r.formats) {
        if (f.name == name) {
            // Replaced in place, so the format keeps its turn in the first-match search.
            f.magic = std::string(magic);
            f.decode = decode;
            f.bounds = bounds;
            return;
        }
    }
    r.formats.push_back({std::string(name), std::string(magic), decode, bounds});
}

std::string SniffFormat(std::string_view bytes) {
    return find(bytes).name;
}

base::Result<Decoded> Decode(std::string_view bytes, int64_t maxPixels) {
    format f = find(bytes);
    if (f.decode == nullptr) {
        return base::Error::New("image: unknown format", base::ErrorCode::NotFound);
    }
    if (f.bounds != nullptr) {
        const Rect claimed = TRY(f.bounds(bytes));
        TRY(withinLimit(claimed, maxPixels));
    }
    Decoded d{TRY(f.decode(bytes)), f.name};
    TRY(withinLimit(d.img.bounds, maxPixels));
    return d;
}

}  // namespace zelko::image
