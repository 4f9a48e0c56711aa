/*
 * Feeds one input to the JSON code, the TZif reader and the POSIX time zone rule parser in turn,
 * so bytes that one refuses still reach the next. JSON that parses must survive being written,
 * indented and parsed again, and is also tried against a struct of mixed fields. Zone data or a
 * rule that parses is then asked about times far apart.
 */
#include <cstdint>
#include <string>
#include "base/json.h"
#include "base/tz.h"
using namespace zelko::base;
struct R {
    std::string a;
    int64_t b = 0;
    std::vector<double> c;
    json::RawJSON d;
    std::map<std::string, uint8_t> e;
};
ZELKO_JSON_FIELDS(R, (a, "a"), (b, "b"), (c, "c"), (d, "d", OmitEmpty), (e, "e"))
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view s(reinterpret_cast<const char*>(data), size);
    auto v = json::Parse(s);
    auto ok = json::Validate(s);
    if (v.ok() != ok.ok()) __builtin_trap();
    if (v.ok()) {
        auto m = json::Marshal(v.value());
        if (!m.ok()) __builtin_trap();
        auto again = json::Parse(m.value());
        if (!again.ok()) __builtin_trap();
        auto m2 = json::Marshal(again.value());
        // Output is compared with output, not with the input: the writer's first text must already
        // be its final form.
        if (m2.value() != m.value()) __builtin_trap();
        auto ind = json::Indent(s, "\t", "  ");
        if (!ind.ok()) __builtin_trap();
        auto back = json::Parse(ind.value());
        if (!back.ok()) __builtin_trap();
        R r;
        if (json::Unmarshal(s, r).ok()) {
            auto mm = json::Marshal(r);
            (void)mm;
        }
    }
    auto z = tz::ZoneData::ParseTZif("f", s);
    if (z.ok()) {
        for (int64_t t :
             {INT64_MIN, int64_t(-1) << 40, int64_t(0), int64_t(1) << 33, INT64_MAX / 2})
            (void)z.value().Lookup(t);
    }
    auto r = tz::PosixRule::Parse(s);
    if (r.ok()) {
        for (int64_t t : {int64_t(0), int64_t(4102444800), int64_t(-1) << 35})
            (void)r.value().Lookup(t);
    }
    return 0;
}
