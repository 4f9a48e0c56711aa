#include "platform/goformat/goformat.h"

#include "platform/goformat/internal/syntax.h"

namespace zelko::goformat {

base::Result<std::string> Format(std::string_view src) {
    internal::LineTable lines(src);
    internal::Tree tree;
    TRY(internal::Parse(src, lines, tree));
    return internal::AcceptIfParses(internal::Print(src, lines, tree));
}

namespace internal {

base::Result<std::string> AcceptIfParses(std::string out) {
    LineTable outLines(out);
    Tree check;
    auto reparsed = Parse(out, outLines, check);
    if (!reparsed.ok()) {
        return base::Error::New(
            "goformat: the formatted text does not parse: " + reparsed.error().Message(),
            base::ErrorCode::Internal);
    }
    return out;
}

}  // namespace internal

}  // namespace zelko::goformat
