#include "platform/lang/run.h"

namespace zelko::lang {

// Replaced by the interpreter's run; until then nothing runs.
RunOutput runBuffer(std::string_view) { return {"run: the interpreter is not built yet", false}; }

RunOutput RunBuffer(const std::vector<std::string>& lines) {
    std::string src;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) src += '\n';
        src += lines[i];
    }
    return runBuffer(src);
}

}  // namespace zelko::lang
