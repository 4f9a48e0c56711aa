// The one filter between what a server or a page says and the user's terminal or file names.

#include "base/io.h"
#include "cli/commands/http/internal/client.h"
#include "web/js/bind/console.h"

namespace zelko::commands::http::internal {

std::string printable(std::string_view text) {
    base::StringWriter out;
    js::CleanWriter clean(out);
    if (!clean.Write(text).ok()) return "";  // a string writer fails only when memory runs out
    return out.Take();
}

}  // namespace zelko::commands::http::internal
