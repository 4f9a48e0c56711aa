#include "platform/install/installer.h"

#include <gtest/gtest.h>

#include <string>

namespace zelko::install {
namespace {

TEST(SetupState, BoundToTheInstalledDisk) {
    const std::string saved =
        "{\n  \"schema\": 1,\n  \"machine_id\": \"LIVE-1\",\n  \"owner\": \"bob\"\n}";
    EXPECT_EQ(RebindState(saved, "LIVE-1", "ABCD-EF"),
              "{\n  \"schema\": 1,\n  \"machine_id\": \"ABCD-EF\",\n  \"owner\": \"bob\"\n}");
    EXPECT_EQ(RebindState(saved, "", "ABCD-EF"), saved);
    EXPECT_EQ(RebindState(saved, "OTHER", "ABCD-EF"), saved);
    EXPECT_EQ(RebindState(saved, "LIVE-1", "LIVE-1"), saved);
}

}  // namespace
}  // namespace zelko::install
