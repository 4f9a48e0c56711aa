#pragma once
// The canonical layout of Go source files.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zelko::goformat {

// Parses `src` as one Go source file and prints it in the canonical layout. A file that
// does not parse gives an error whose text names the line and column; the result is
// produced in memory and is returned only when it parses again.
[[nodiscard]] base::Result<std::string> Format(std::string_view src);

}  // namespace zelko::goformat
