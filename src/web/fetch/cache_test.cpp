/*
 * Runs parseCacheControl over a table of Cache-Control values and compares the parsed age and
 * flags with what the row expects.
 */
#include <gtest/gtest.h>

#include "web/fetch/internal/internal.h"

namespace zelko::fetch::internal {
namespace {

TEST(ParseCacheControlTest, Directives) {
    using std::chrono::seconds;
    // Zero, negative, quoted and unreadable ages leave hasMaxAge false, and such a directive does
    // not undo an earlier good one: "max-age=60, max-age=0" stays at 60, while a later 120
    // replaces it. The last row expects a cap of 9223372036, the whole seconds that fit in a
    // signed 64-bit count of nanoseconds.
    const struct {
        const char* value;
        int64_t maxAge;
        bool hasMaxAge, noStore, noCache;
    } cases[] = {
        {"", 0, false, false, false},
        {"max-age=60", 60, true, false, false},
        {" MAX-AGE=60 , public", 60, true, false, false},
        {"max-age=0", 0, false, false, false},
        {"max-age=-1", 0, false, false, false},
        {"max-age=abc", 0, false, false, false},
        {"max-age=\"60\"", 0, false, false, false},
        {"max-age=60, max-age=0", 60, true, false, false},
        {"max-age=60, max-age=120", 120, true, false, false},
        {"max-age=60, no-store", 60, true, true, false},
        {"No-Cache", 0, false, false, true},
        {"no-cache, max-age=600", 600, true, false, true},
        {"no-cache=\"Set-Cookie\"", 0, false, false, false},
        {"private, must-revalidate, s-maxage=9", 0, false, false, false},
        {"max-age=99999999999999999999", 0, false, false, false},
        {"max-age=9223372036854775807", 9223372036, true, false, false},
    };
    for (const auto& c : cases) {
        const auto cc = parseCacheControl(c.value);
        EXPECT_EQ(cc.maxAge, seconds(c.maxAge)) << c.value;
        EXPECT_EQ(cc.hasMaxAge, c.hasMaxAge) << c.value;
        EXPECT_EQ(cc.noStore, c.noStore) << c.value;
        EXPECT_EQ(cc.noCache, c.noCache) << c.value;
    }
}

}  // namespace
}  // namespace zelko::fetch::internal
