#include "platform/lang/builtins.h"

namespace zelko::lang {

// Filled in with the built-in set; until then an interpreter starts with an empty global
// scope.
void RegisterBuiltins(Env&, BuiltinHost&) {}

}  // namespace zelko::lang
