#pragma once

// The text filters: grep, wc, head, tail, sort, uniq, cut, tr, tee, xargs and rev.

#include <cstdint>
#include <vector>

#include "cli/commands/command.h"

namespace zelko::commands::text {

// The registry's rows of the text filters, in the order the help lists them.
std::vector<Command> Rows();

// The line count head and tail take from their arguments: 10 unless set, never below 0.
int64_t headCount(const Args& args);

}  // namespace zelko::commands::text
