#pragma once

// The page texts, in registration order, split over two files to keep each readable.

#include <vector>

#include "platform/man/man.h"

namespace zelko::man::internal {

// ls through type.
std::vector<Page> filePages();
// basename through sync.
std::vector<Page> systemPages();

}  // namespace zelko::man::internal
