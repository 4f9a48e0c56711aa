// Page layout over hostile pages with their style elements: no crash, no undefined behaviour,
// boxes that stay within the tree depth bound, and hit tests anywhere. Nothing reaches the
// network: the base's scheme is never fetched, pictures fail at once, and the target runs in a
// network namespace of its own so that absolute sheet and video URLs in the input fail too.

#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "web/html/parse.h"
#include "web/layout/layout.h"

using namespace zelko;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0 && unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "layout_fuzz: no network namespace; absolute URLs may be fetched\n");
    }
    return 0;
}

namespace {

size_t boxDepth(const layout::Box& root) {
    size_t deepest = 0;
    std::vector<std::pair<const layout::Box*, size_t>> stack{{&root, 1}};
    while (!stack.empty()) {
        auto [b, d] = stack.back();
        stack.pop_back();
        if (d > deepest) deepest = d;
        for (const auto& c : b->Children) stack.push_back({c.get(), d + 1});
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    html::NodePtr root = html::Parse(text);
    auto cache =
        layout::ImageCache::NewSync({}, [](const std::string&) -> base::Result<image::RGBA> {
            return base::Error::New("fuzz: no pictures");
        });
    layout::SheetMap sheets;
    for (int64_t width : {800, 37}) {
        layout::Document doc =
            layout::Layout(*root, "zfuzz://page/", width, 600, cache.get(), &sheets);
        if (!doc.Root || doc.Height != doc.Root->H) __builtin_trap();
        // Each level of layout adds at most a box and a container box.
        if (boxDepth(*doc.Root) > 2 * layout::kMaxLayoutDepth + 4) __builtin_trap();
        for (auto [x, y] : {std::pair<int64_t, int64_t>{0, 0},
                            {5, 5},
                            {width / 2, 30},
                            {width - 1, 599},
                            {-3, 100},
                            {INT64_MAX, INT64_MIN}}) {
            const layout::Hit h = doc.HitTest(x, y);
            if (h.Found == (h.Href.empty() && !h.Field)) __builtin_trap();
        }
    }
    return 0;
}
