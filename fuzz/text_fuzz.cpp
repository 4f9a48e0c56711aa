// The text parsers of base: whatever the input, no crash, and what parses reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/strconv.h"
#include "base/utf8.h"

using namespace zelko::base;

static void check(bool ok) {
    if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view s(reinterpret_cast<const char*>(data), size);

    // The value is compared, not the text, since one duration can be spelled in several ways.
    if (auto d = ParseDuration(s); d.ok()) {
        auto back = ParseDuration(FormatDuration(*d));
        check(back.ok() && *back == *d);
    }
    // Base 0 lets the input choose its base; the formatted text is decimal, so it is read back
    // with base 10.
    if (auto v = strconv::ParseInt(s, 0); v.ok()) {
        auto back = strconv::ParseInt(strconv::FormatInt(*v), 10);
        check(back.ok() && *back == *v);
    }
    (void)strconv::ParseUintSaturating(s, 0);
    // NaN is unequal to itself, so `*f == *f` keeps it out of a round trip it could never pass.
    if (auto f = strconv::ParseFloat(s); f.ok() && *f == *f) {
        auto back = strconv::ParseFloat(strconv::FormatFloat(*f, 'g', -1));
        check(back.ok() && *back == *f);
    }
    if (auto u = strconv::Unquote(s); u.ok()) {
        auto back = strconv::Unquote(strconv::Quote(*u));
        // Text that is not valid UTF-8 need only unquote again, not come back equal.
        check(back.ok() && (*back == *u || !utf8::Valid(*u)));
    }
    std::string fixed = utf8::ToValid(s);
    check(utf8::Valid(fixed));
    return 0;
}
