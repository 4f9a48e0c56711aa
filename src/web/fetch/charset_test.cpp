/*
 * Checks how page bytes become UTF-8, first through DecodeHTML as a whole and then through the two
 * functions that find a charset name. The first table covers the order of precedence: header, meta
 * tag, then the bytes themselves. The second pins down the parsing of names, including malformed
 * headers and tags.
 */
#include <gtest/gtest.h>

#include "web/fetch/fetch.h"
#include "web/fetch/internal/internal.h"

namespace zelko::fetch {
namespace {

TEST(DecodeHTMLTest, Charsets) {
    // Longer than the 1024-byte window, so a meta tag placed after it lies outside the scan.
    const std::string padding(1100, ' ');
    // A lone \xe9 is invalid UTF-8 but a letter in Windows-1252, so its fate shows which way was
    // taken: kept as it is under declared UTF-8, turned into \xc3\xa9 otherwise. Where valid UTF-8
    // is declared as ascii or latin1, its two bytes are converted one by one and \xc3\xa9 becomes
    // \xc3\x83\xc2\xa9.
    const struct {
        std::string body;
        const char* contentType;
        std::string want;
    } cases[] = {
        {"caf\xe9", "text/html; charset=ISO-8859-1", "caf\xc3\xa9"},
        {"caf\xe9", "text/html; charset=\" Latin1 \"", "caf\xc3\xa9"},
        {"\x80\x93\x9f", "text/html;charset=windows-1252", "\xe2\x82\xac\xe2\x80\x9c\xc5\xb8"},
        {"caf\xe9", "text/html; charset=utf-8", "caf\xe9"},
        {"caf\xc3\xa9", "text/html; charset=ascii", "caf\xc3\x83\xc2\xa9"},
        // no usable charset: valid UTF-8 stays, anything else is Windows-1252
        {"caf\xc3\xa9", "", "caf\xc3\xa9"},
        {"caf\xe9", "", "caf\xc3\xa9"},
        {"caf\xe9", "text/html; charset=koi8-r", "caf\xc3\xa9"},
        {"caf\xe9", "not a media type; charset=utf-8", "caf\xc3\xa9"},
        // a meta charset when the header has none
        {"<META http-equiv=x content='text/html; charset=utf-8'>\xe9", "text/html",
         "<META http-equiv=x content='text/html; charset=utf-8'>\xe9"},
        {"<meta charset = ' UTF-8'>\xe9", "", "<meta charset = ' UTF-8'>\xe9"},
        {"<meta charset=latin1><p>\xc3\xa9", "", "<meta charset=latin1><p>\xc3\x83\xc2\xa9"},
        // the header wins over the page
        {"<meta charset=utf-8>\xe9", "text/html; charset=latin1", "<meta charset=utf-8>\xc3\xa9"},
        // past the first 1024 bytes no meta counts
        {padding + "<meta charset=utf-8>\xe9", "", padding + "<meta charset=utf-8>\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeHTML(c.body, c.contentType), c.want) << c.body;
}

TEST(CharsetTest, ContentTypeAndMeta) {
    const struct {
        const char* text;
        const char* contentType;
        const char* meta;
    } cases[] = {
        {"", "", ""},
        {"text/html; charset=UTF-8", "utf-8", ""},
        {"text/html; q=1; charset=\"a\\\"b\"", "a\"b", ""},
        {"text/html; charset", "", ""},
        {"text/html; charset=", "", ""},
        {"text/html charset=utf-8", "", ""},
        {"<meta charset=\"x\" charset='y-2_z'>", "", "y-2_z"},
        {"<meta>charset=nope", "", ""},
        {"<metacharset=x>", "", ""},
        {"<meta a charset=b><meta charset=c>", "", "b"},
        {"<meta a><meta http-equiv charset=Shift_JIS>", "", "shift_jis"},
    };
    // Both functions get the same text, so the table also shows that a header value yields no meta
    // charset and a tag no header charset.
    for (const auto& c : cases) {
        EXPECT_EQ(internal::charsetOf(c.text), c.contentType) << c.text;
        EXPECT_EQ(internal::metaCharset(c.text), c.meta) << c.text;
    }
}

}  // namespace
}  // namespace zelko::fetch
