// The Error family, the global functions and structured clone.

#include <string_view>

#include "web/js/lib.h"
#include "web/js/vm.h"

namespace zelko::js {

void throwError(VM& vm, std::string_view name, std::string_view message) {
    Ref<Object> e = vm.heap().New<Object>();
    e->Set("name", Value::String(name));
    e->Set("message", Value::String(message));
    throw jsThrow{Value(e)};
}

void installErrors(VM&) {}
void installGlobalFns(VM&) {}

}  // namespace zelko::js
