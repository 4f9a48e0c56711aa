// A stand-in for the to-do list's rendering while its file is not in this tree: weak, so that
// the real one takes its place as soon as it is.

#include <string>
#include <vector>

#include "cli/commands/brol/internal/brol.h"

namespace zelko::commands::brol {

__attribute__((weak)) std::string renderTodos(const std::vector<brolTodo>& todos) {
    std::string out;
    for (const brolTodo& t : todos) out += "[" + t.Status + "] " + t.Content + "\n";
    return out;
}

}  // namespace zelko::commands::brol
