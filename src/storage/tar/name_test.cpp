/*
 * Runs CheckName over a table of names and compares the elements and the three flags for each. The
 * rows pair plain names with rooted, climbing and backslash ones, so a change to one rule shows up
 * beside the others.
 */
#include "storage/tar/name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelko::tar {
namespace {

TEST(CheckName, Table) {
    struct Case {
        std::string member;
        std::vector<std::string> elems;
        bool absolute, climbs, backslash;
    };
    // "a/..b/c.." pins that only an element equal to ".." climbs, and "..\\x" that a backslash
    // separates nothing: it stays one element.
    const std::vector<Case> cases = {
        {"x", {"x"}, false, false, false},
        {"a/b/c", {"a", "b", "c"}, false, false, false},
        {"./a//b/", {"a", "b"}, false, false, false},
        {"a/./b/..", {"a"}, false, true, false},
        {"../x", {"x"}, false, true, false},
        {"../../etc/passwd", {"etc", "passwd"}, false, true, false},
        {"a/../../b", {"b"}, false, true, false},
        {"a/..b/c..", {"a", "..b", "c.."}, false, false, false},
        {"/x", {"x"}, true, false, false},
        {"//x/../y", {"y"}, true, true, false},
        {"/", {}, true, false, false},
        {"", {}, false, false, false},
        {".", {}, false, false, false},
        {"..", {}, false, true, false},
        {"a/..", {}, false, true, false},
        {"a\\b", {"a\\b"}, false, false, true},
        {"..\\x", {"..\\x"}, false, false, true},
    };
    for (const Case& c : cases) {
        // All rows share the expectations below, so the trace is what names the failing member.
        SCOPED_TRACE(c.member);
        const Name n = CheckName(c.member);
        EXPECT_EQ(n.elems, c.elems);
        EXPECT_EQ(n.absolute, c.absolute);
        EXPECT_EQ(n.climbs, c.climbs);
        EXPECT_EQ(n.backslash, c.backslash);
    }
}

}  // namespace
}  // namespace zelko::tar
