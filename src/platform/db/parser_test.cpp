#include "platform/db/parser.h"

#include <gtest/gtest.h>

namespace zelko::db {
namespace {
TEST(Parse, Smoke) { ASSERT_TRUE(Parse("SELECT 1 FROM t").ok()); }
}  // namespace
}  // namespace zelko::db
