#include "platform/container/reference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/container/store.h"

namespace zelko::container {
namespace {

TEST(Reference, NamesAndTagsFollowTheRegistryGrammar) {
    struct Case {
        std::string ref;
        std::string name, tag, repository;  // empty name: refused
    };
    const std::vector<Case> cases = {
        {"alpine", "alpine", "latest", "library/alpine"},
        {"alpine:3.19", "alpine", "3.19", "library/alpine"},
        {"library/redis:7", "library/redis", "7", "library/redis"},
        {"my-org/sub_dir/app__x.y:v1.0-rc_2", "my-org/sub_dir/app__x.y", "v1.0-rc_2",
         "my-org/sub_dir/app__x.y"},
        {"a---b:_", "a---b", "_", "library/a---b"},
        {"busybox:" + std::string(128, 't'), "busybox", std::string(128, 't'), "library/busybox"},
        {"../etc", "", "", ""},
        {"a/../b", "", "", ""},
        {"/abs", "", "", ""},
        {"a//b", "", "", ""},
        {"a/", "", "", ""},
        {"Alpine", "", "", ""},
        {"a___b", "", "", ""},
        {"a.-b", "", "", ""},
        {".hidden", "", "", ""},
        {"alpine:..", "", "", ""},
        {"alpine:.x", "", "", ""},
        {"alpine:a/b", "", "", ""},
        {"alpine:", "", "", ""},
        {"alpine:" + std::string(129, 't'), "", "", ""},
        {"localhost:5000/app", "", "", ""},
        {"", "", "", ""},
        {std::string(256, 'a'), "", "", ""},
        {"a b", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ref);
        auto r = ParseReference(c.ref);
        auto dir = ImageRootfs("/store", c.ref);
        if (c.name.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().Message().rfind("invalid reference \"", 0), 0u)
                << r.error().Message();
            EXPECT_FALSE(dir.ok());
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().Message();
        EXPECT_EQ(r->name, c.name);
        EXPECT_EQ(r->tag, c.tag);
        EXPECT_EQ(r->repository, c.repository);
        ASSERT_TRUE(dir.ok());
        EXPECT_EQ(*dir, "/store/images/" + c.name + "/" + c.tag);
    }
    EXPECT_EQ(ParseReference("a/../b").error().Message(),
              "invalid reference \"a/../b\": name components are lower-case letters and digits "
              "joined by . _ __ or -");
}

}  // namespace
}  // namespace zelko::container
