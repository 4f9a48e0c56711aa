// The Math object.

#include "web/js/lib.h"
#include "web/js/vm.h"

namespace zelko::js {

void installMath(VM&) {}

}  // namespace zelko::js
