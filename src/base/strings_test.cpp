#include "base/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelko::base::strings {
namespace {

TEST(ToLowerASCII, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"ABC xyz 09", "abc xyz 09"},
        {"@[`{", "@[`{"},          // the bytes beside A-Z and a-z
        {"Ä É İ ΣΑ", "Ä É İ ΣΑ"},  // non-ASCII stays, byte for byte
        {std::string("A\0B\xff", 4), std::string("a\0b\xff", 4)},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(ToLowerASCII(in), want) << in;
}

TEST(EqualFoldASCII, Table) {
    struct Case {
        std::string a, b;
        bool want;
    };
    const std::vector<Case> cases = {
        {"", "", true},
        {"Content-Type", "content-type", true},
        {"NONE", "none", true},
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
        {"[", "{", false},
        {"Ä", "ä", false},  // no Unicode folding
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EqualFoldASCII(c.a, c.b), c.want) << c.a << " ~ " << c.b;
        EXPECT_EQ(EqualFoldASCII(c.b, c.a), c.want) << c.b << " ~ " << c.a;
    }
}

TEST(Join, Table) {
    struct Case {
        std::vector<std::string> parts;
        std::string sep, want;
    };
    const std::vector<Case> cases = {
        {{}, " ", ""},
        {{"a"}, " ", "a"},
        {{"a", "b", "c"}, " ", "a b c"},
        {{"a", "b"}, ", ", "a, b"},
        {{"a", "b"}, "", "ab"},
        // Empty parts keep their separators.
        {{"", "a"}, " ", " a"},
        {{"a", "", "b"}, " ", "a  b"},
        {{"", ""}, ":", ":"},
    };
    for (const Case& c : cases) EXPECT_EQ(Join(c.parts, c.sep), c.want) << c.want;
}

}  // namespace
}  // namespace zelko::base::strings
