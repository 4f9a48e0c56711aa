#pragma once

// The HTTP client's commands, registered beside httpd in the family's rows.

#include <string>
#include <string_view>

#include "cli/commands/command.h"

namespace zelko::commands::http::internal {

// `text` from a server or a page without its control characters (C0 but line feed and
// tab, DEL, and C1 as characters or lone bytes), as a page's console output is passed on: a
// page's text and addresses, an answer's header lines and the file names taken from an
// address send no escape sequences to the user's terminal.
std::string printable(std::string_view text);

// curl: one request with a chosen method, body and headers; the answer printed or saved.
void cmdCurl(CommandContext& ctx);
// wget: one GET saved to a file of the tree.
void cmdWget(CommandContext& ctx);
// vorun (web): the text browser; a page, its numbered links, and one command per line.
void cmdVorun(CommandContext& ctx);
// cmdVorun with its words given, for a caller that has them apart from the context.
void runVorun(CommandContext& ctx, const Args& args);

}  // namespace zelko::commands::http::internal
