/*
 * Pins how text content is decoded: character references first, then the Latin-1 repair, then the
 * two chained. Most checks run a table of inputs and expected UTF-8 bytes through one internal
 * function and quote the input on failure. The sort check on the entity table backs the reference
 * checks, because names are found by binary search in that table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "web/html/dump_testing.h"
#include "web/html/internal/entities.h"
#include "web/html/internal/steps.h"

namespace zelko::html {
namespace {

using testing::Quote;

// A sample of the named references, with and without ';', followed by more letters, the legacy
// forms among them: gen_entities.py writes it beside the table from the same source.
TEST(Entities, NamedReferencesMatchTheTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
#include "web/html/testdata/entity_cases.inc"
    };
    // Guards against an empty or cut-short include, with which the loop would pass having checked
    // little or nothing.
    ASSERT_GT(cases.size(), 100u);
    for (const auto& [text, decoded] : cases) {
        EXPECT_EQ(internal::decodeReferences(text), decoded) << Quote(text);
    }
}

// std::lower_bound needs this order, by the same byte comparison; an entry out of place could
// leave listed names undecoded.
TEST(Entities, TableIsSortedForSearch) {
    EXPECT_TRUE(std::is_sorted(
        internal::kEntities.begin(), internal::kEntities.end(),
        [](const internal::Entity& a, const internal::Entity& b) { return a.name < b.name; }));
}

TEST(Entities, References) {
    // "&notit;" is tried as "notit;" and shortened from the end until "not" matches, which leaves
    // "it;". A long digit run saturates at 0x110000, which is no valid rune and so gives U+FFFD.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"&#233;", "\xC3\xA9"},
        {"&#xE9;", "\xC3\xA9"},
        {"&#Xe9", "\xC3\xA9"},
        {"&#233x", "\xC3\xA9x"},
        {"&#65&#66;", "AB"},
        {"&#128;", "\xE2\x82\xAC"},
        {"&#x9F;", "\xC5\xB8"},
        {"&#x81;", "\xC2\x81"},
        {"&#0;", "\xEF\xBF\xBD"},
        {"&#xD800;", "\xEF\xBF\xBD"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#x110000;", "\xEF\xBF\xBD"},
        {"&#99999999999999999999999;", "\xEF\xBF\xBD"},
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#xg", "&#xg"},
        {"&", "&"},
        {"a&b c", "a&b c"},
        {"&&amp;", "&&"},
        {"&amp;amp;", "&amp;"},
        {"&AMP;", "&"},
        {"&notit;", "\xC2\xACit;"},
        {"&notin;", "\xE2\x88\x89"},
        {"&copy2",
         "\xC2\xA9"
         "2"},
        {"&zwj", "&zwj"},
        {"&nosuch;", "&nosuch;"},
        {"&lt;b&gt;", "<b>"},
    };
    for (const auto& [text, decoded] : cases) {
        EXPECT_EQ(internal::decodeReferences(text), decoded) << Quote(text);
    }
}

TEST(Entities, LatinOneRepair) {
    // A real U+FFFD decodes with size 3 and is copied; only an error of size 1 is repaired, so
    // 0xFF becomes C3 BF.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"caf\xE9", "caf\xC3\xA9"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xEF\xBF\xBD\xFF", "\xEF\xBF\xBD\xC3\xBF"},
        {"a\xC3", "a\xC3\x83"},
        {"\x80\x9F", "\xC2\x80\xC2\x9F"},
        // An encoded surrogate is no valid sequence: each byte is repaired.
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"", ""},
    };
    for (const auto& [text, fixed] : cases) {
        EXPECT_EQ(internal::fixMojibake(text), fixed) << Quote(text);
    }
}

TEST(Entities, TextRunsRepairThenDecode) {
    EXPECT_EQ(internal::decodeEntities("caf\xE9&amp;"), "caf\xC3\xA9&");
    EXPECT_EQ(internal::decodeEntities("&#233;\xE9"), "\xC3\xA9\xC3\xA9");
    // A raw byte 0x80 would become U+0080, but the reference is read through kWindows1252 and
    // gives U+20AC.
    EXPECT_EQ(internal::decodeEntities("&#x80;"), "\xE2\x82\xAC");
}

}  // namespace
}  // namespace zelko::html
