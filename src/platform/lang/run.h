#pragma once
// Running a buffer of Tarvesh source with what it prints captured, for the editors.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lang/interp.h"

namespace zelko::lang {

struct RunOutput {
    std::string text;  // what the script printed, then the error's message on failure
    bool ok = false;
};

// How long runBuffer lets a script run before it stops it, so a script that never ends
// cannot hang the editor that runs it.
constexpr std::chrono::seconds kRunBufferTimeLimit{60};

// Tokenizes, parses and runs `source` in a fresh interpreter whose standard output goes to
// a pipe drained beside the run; the process's own standard output is never replaced. The
// run stops after kRunBufferTimeLimit.
RunOutput runBuffer(std::string_view source);
// The same under the given limits (an interrupt flag the caller sets, a step or time bound).
RunOutput runBuffer(std::string_view source, const RunLimits& limits);
// runBuffer of the lines joined with "\n".
RunOutput RunBuffer(const std::vector<std::string>& lines);

namespace internal {
// runBuffer with `prepare` called on the fresh interpreter before the run.
RunOutput RunCaptured(std::string_view source, const RunLimits& limits,
                      const std::function<void(Interpreter&)>& prepare);
}  // namespace internal

}  // namespace zelko::lang
