#pragma once

// The steps of Parse, exposed for their tests.

#include <map>
#include <string>
#include <string_view>

#include "web/html/node.h"

namespace zelko::html::internal {

struct RawElement {
    bool applies = false;
    std::string_view content;  // as written, not decoded
    std::string_view rest;     // the text after the end tag
};

// The raw-text rule: `text` begins at a "<"; applies when it begins with "<" + `name` (lower
// case, byte for byte), the opening tag ends and "</" + `name` + ">" (any ASCII case) follows.
RawElement scanRawElement(std::string_view text, std::string_view name);

// The lower-cased element name of a tag text; a name beginning with "/" is an end tag.
std::string tagName(std::string_view tagText);

// Whether a tag text closes itself (" /" or a quote before the final "/").
bool selfClosed(std::string_view tagText);

// The attributes of a tag text, names lower-cased, values decoded.
std::map<std::string, std::string> parseAttrs(std::string_view tagText);

// Character references decoded as in HTML text content; unmatched ones stay as written.
std::string decodeReferences(std::string_view s);

// Text that is not valid UTF-8 taken as Latin-1 byte by byte; valid text unchanged.
std::string fixMojibake(std::string_view s);

// The words of `s` (split at runs of Unicode white space) joined by single spaces.
std::string collapseSpace(std::string_view s);

// A text run's content: fixMojibake, then decodeReferences.
std::string decodeEntities(std::string_view s);

}  // namespace zelko::html::internal
