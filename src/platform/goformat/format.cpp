#include "platform/goformat/goformat.h"

#include "platform/goformat/internal/syntax.h"

namespace zelko::goformat {

base::Result<std::string> Format(std::string_view src) {
    internal::LineTable lines(src);
    internal::Tree tree;
    TRY(internal::Parse(src, lines, tree));
    std::string out = internal::Print(src, lines, tree);
    // Only text that parses again may replace the source.
    internal::LineTable outLines(out);
    internal::Tree check;
    auto reparsed = internal::Parse(out, outLines, check);
    if (!reparsed.ok()) {
        return base::Error::New("goformat: the formatted text does not parse: " + reparsed.error().Message(),
                                base::ErrorCode::Internal);
    }
    return out;
}

}  // namespace zelko::goformat
