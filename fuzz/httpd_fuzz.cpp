// The web server's outside input: Range headers, Host headers and request paths as its
// handlers read them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/svc/httpd/httpd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zelko::svc;
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    for (const int64_t fileSize : {int64_t{0}, int64_t{1}, int64_t{4096}, int64_t{1} << 40}) {
        // A range with a negative start is let through unchecked; any other must lie inside the
        // file. At size 0 no such range can pass, since its last byte would have to be below 0.
        if (auto r = internal::ParseRange(in, fileSize); r && r->first >= 0) {
            if (r->first > r->last || r->last >= fileSize) std::abort();
        }
    }
    const std::string host = internal::HostWithoutPort(in);
    // The host must be a prefix of the input; substr clamps its length, so a longer result fails
    // too.
    if (in.substr(0, host.size()) != host) std::abort();
    for (const unsigned char c : internal::EscapePath(in)) {
        if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '&' || c == '\'')
            std::abort();
    }
    (void)internal::HasDotSegment(in);
    (void)internal::GuessContentType(in);
    return 0;
}
