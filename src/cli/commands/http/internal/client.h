#pragma once

// The HTTP client's commands, registered beside httpd in the family's rows.

#include "cli/commands/command.h"

namespace zelko::commands::http::internal {

// curl: one request with a chosen method, body and headers; the answer printed or saved.
void cmdCurl(CommandContext& ctx);
// wget: one GET saved to a file of the tree.
void cmdWget(CommandContext& ctx);

}  // namespace zelko::commands::http::internal
