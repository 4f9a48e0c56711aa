// The object store's outside input: request paths and queries as the API reads them, and a
// bucket's history log as the as-of reads parse it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "base/time.h"
#include "core/svc/http_server.h"
#include "core/svc/morv/morv.h"
#include "storage/objstore/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zelko;
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    if (auto path = svc::internal::PathUnescape(in); path.ok()) {
        const std::string clean = svc::internal::CleanPath(*path);
        // One pass must settle the path: the result starts with a slash, and cleaning it again
        // changes nothing.
        if (clean.empty() || clean[0] != '/' || svc::internal::CleanPath(clean) != clean)
            std::abort();
    }
    (void)svc::internal::ParseAsOf(in);
    // A valid key must come back unchanged from escaping and unescaping, but one that already
    // holds a literal %2F is exempt.
    if (svc::internal::ValidMorvKey(in) && objstore::UnescapeKey(objstore::EscapeKey(in)) != in &&
        in.find("%2F") == std::string_view::npos)
        std::abort();
    (void)svc::internal::HTMLEscape(in);

    // Being static, the directory is made once per process and shared by later inputs. The
    // template is an array because mkdtemp writes the final name into it.
    static const std::string root = [] {
        char tmpl[] = "/tmp/morv_fuzz.XXXXXX";
        std::string r = ::mkdtemp(tmpl);
        ::mkdir((r + "/b").c_str(), 0755);
        return r;
    }();
    // The temporary stream closes at the end of this statement, so the log is written out before
    // the store reads it; trunc drops the previous input's bytes.
    std::ofstream(root + "/b/.undo.log", std::ios::trunc | std::ios::binary) << in;
    auto store = objstore::NewFS(root);
    (void)store->ListAsOf("b", base::Time::UnixNano(1000));
    (void)store->GetAsOf("b", "k", base::Time::UnixNano(20));
    return 0;
}
