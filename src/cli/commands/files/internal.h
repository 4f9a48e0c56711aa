#pragma once

// The rows of the package's other files; Rows() (files.cpp) joins them after its own.

#include <vector>

#include "cli/shell/command.h"

namespace zelko::commands::files::internal {

std::vector<shell::Command> treeRows();  // tree.cpp
std::vector<shell::Command> tarRows();   // tar.cpp

}  // namespace zelko::commands::files::internal
