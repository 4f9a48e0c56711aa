#pragma once

// The optional external asset files: where they live and how many bytes of them are
// installed. Only their sizes are used; nothing reads their contents.

#include <cstdint>
#include <string>

namespace zelko::data {

// ZELKO_DATA_DIR when it is set and not empty, else "data/assets" (against the working
// directory).
std::string DataDir();

// The summed sizes of the asset files found in DataDir(), symbolic links followed; a file
// that is missing or cannot be queried adds nothing, so none present gives 0.
int64_t DataSize();

}  // namespace zelko::data
