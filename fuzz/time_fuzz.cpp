/*
 * Reads eight bytes as a Unix second and the rest as text, which serves as both format layout and
 * date input, and traps when a round trip through RFC 3339 or Berlin civil time fails.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include "base/time.h"
using namespace zelko::base;
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    int64_t sec;
    memcpy(&sec, data, 8);
    sec %= 400000000000LL;
    std::string_view s(reinterpret_cast<const char*>(data + 8), size - 8);
    static Zone berlin = MUST(LoadZone("Europe/Berlin"));
    // The remainder keeps the sign, so second -5 also passes -5 nanoseconds.
    Time t = Time::Unix(sec, sec % 1000000000);
    (void)Format(t, berlin, s);
    auto p = ParseRFC3339(s);
    if (p.ok()) {
        auto back = ParseRFC3339(FormatRFC3339Nano(p.value()));
        if (!back.ok() || !(back.value() == p.value())) __builtin_trap();
    }
    auto q = ParseRFC1123(s);
    if (q.ok()) (void)FormatRFC1123(q.value(), berlin);
    CivilTime c = Civil(t, berlin);
    Time d = Date(c.year, c.month, c.day, c.hour, c.minute, c.second, c.nanosecond, berlin);
    // A clock change can repeat or skip a local time, so up to two hours' difference passes.
    if (d.Unix() - t.Unix() > 7200 || t.Unix() - d.Unix() > 7200) __builtin_trap();
    return 0;
}
