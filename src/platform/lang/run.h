#pragma once
// Running a buffer of Tarvesh source with what it prints captured, for the editors.

#include <string>
#include <string_view>
#include <vector>

namespace zelko::lang {

struct RunOutput {
    std::string text;  // what the script printed, then the error's message on failure
    bool ok = false;
};

// Tokenizes, parses and runs `source` in a fresh interpreter whose standard output goes to
// a pipe drained beside the run; the process's own standard output is never replaced.
RunOutput runBuffer(std::string_view source);
// runBuffer of the lines joined with "\n".
RunOutput RunBuffer(const std::vector<std::string>& lines);

}  // namespace zelko::lang
