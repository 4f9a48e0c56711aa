#pragma once

// The HTTP client's commands, registered beside httpd in the family's rows.

#include <string>
#include <string_view>

#include "cli/commands/command.h"

namespace zelko::commands::http::internal {

// curl: one request with a chosen method, body and headers; the answer printed or saved.
void cmdCurl(CommandContext& ctx);
// wget: one GET saved to a file of the tree.
void cmdWget(CommandContext& ctx);
// vorun (web): the text browser; a page, its numbered links, and one command per line.
void cmdVorun(CommandContext& ctx);
// cmdVorun with its words given, for a caller that has them apart from the context.
void runVorun(CommandContext& ctx, const Args& args);
// The host of an address with its port when it has one ("host:port"); "unknown" when the
// address does not parse or has no host.
std::string vorunOrigin(std::string_view address);
// The file that keeps an origin's localStorage: its ":" and "/" made "_", under
// /etc/nuvel/localstorage/.
std::string vorunLocalStoragePath(std::string_view origin);

}  // namespace zelko::commands::http::internal
