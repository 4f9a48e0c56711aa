// Page-script regular expressions over hostile input: the input is split at its first two
// NUL bytes into a pattern, flags and a subject; the pattern is translated and compiled
// within its budget, then searched stepwise, replaced with a template, split and matched
// globally. Nothing may crash, hang or run past the engine's limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/js/heap.h"
#include "web/js/regexp.h"
#include "web/js/value.h"

using namespace zelko;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto take = [&in] {
        const size_t cut = in.find('\0');
        const std::string_view piece = in.substr(0, cut);
        in = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);
        return piece;
    };
    const std::string_view pattern = take();
    const std::string_view flags = take().substr(0, 8);
    const std::string_view subject = in;

    js::Heap heap;
    js::Ref<js::regexpVal> re = js::newRegexp(heap, pattern, flags);
    const js::Str text(subject);
    for (int i = 0; i < 4; i++) (void)js::regexpExec(heap, *re, text);
    (void)js::regexpTest(*re, subject);
    (void)js::replaceRegexp(text, *re, js::Value::String("[$&|$1|$<n>|$`]"), true, {});
    (void)js::SplitPieces(*re, subject, 1024);
    (void)js::stringMatch(heap, text, js::Value(re));
    (void)js::stringSearch(heap, text, js::Value(re));
    return 0;
}
