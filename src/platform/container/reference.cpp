#include "platform/container/reference.h"

#include "base/fmt.h"

namespace zelko::container {

namespace {

bool lowerAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool word(char c) {
    return lowerAlnum(c) || (c >= 'A' && c <= 'Z') || c == '_';
}

// One path component: alphanumeric runs joined by ".", "_", "__" or any run of "-".
bool component(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const size_t run = i;
        while (i < s.size() && lowerAlnum(s[i])) ++i;
        if (i == run) return false;  // a separator at the start, the end or next to another
        if (i == s.size()) return true;
        const size_t sep = i;
        while (i < s.size() && !lowerAlnum(s[i])) ++i;
        const std::string_view between = s.substr(sep, i - sep);
        const bool dashes = between.find_first_not_of('-') == std::string_view::npos;
        if (between != "." && between != "_" && between != "__" && !dashes) return false;
        if (i == s.size()) return false;
    }
    return !s.empty();
}

}  // namespace

base::Result<Reference> ParseReference(std::string_view ref) {
    auto bad = [&](std::string_view why) {
        return base::Error::New(base::Sprintf("invalid reference %q: %s", ref, why),
                                base::ErrorCode::InvalidArgument);
    };
    const size_t colon = ref.find(':');
    Reference r;
    r.name = std::string(ref.substr(0, colon));
    r.tag = colon == std::string_view::npos ? "latest" : std::string(ref.substr(colon + 1));
    if (r.name.empty()) return bad("empty name");
    if (r.name.size() > 255) return bad("name longer than 255 characters");
    for (size_t start = 0;;) {
        const size_t slash = r.name.find('/', start);
        if (!component(std::string_view(r.name).substr(start, slash - start)))
            return bad("name components are lower-case letters and digits joined by . _ __ or -");
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (r.tag.empty() || r.tag.size() > 128) return bad("a tag has 1 to 128 characters");
    if (!word(r.tag[0])) return bad("a tag begins with a letter, digit or _");
    for (char c : r.tag)
        if (!word(c) && c != '.' && c != '-') return bad("a tag holds letters, digits, _ . and -");
    r.repository = r.name.find('/') == std::string::npos ? "library/" + r.name : r.name;
    return r;
}

}  // namespace zelko::container
