// The Array, Number, String, Boolean and Symbol constructors.

#include "web/js/lib.h"
#include "web/js/vm.h"

namespace zelko::js {

void installArrayCtor(VM&) {}
void installNumber(VM&) {}
void installStringCtor(VM&) {}

}  // namespace zelko::js
