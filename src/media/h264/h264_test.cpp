/*
 * Checks String's name for one slice type and its fallback for value 7.
 */
#include "media/h264/h264.h"

#include <gtest/gtest.h>

#include "base/testing.h"

namespace zelko::h264 {
namespace {

TEST(SliceTypeTest, Names) {
    EXPECT_EQ(String(SliceType::P), "P");
    EXPECT_EQ(String(static_cast<SliceType>(7)), "?");
}

}  // namespace
}  // namespace zelko::h264
