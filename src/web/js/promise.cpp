// Promises.

#include <string_view>

#include "web/js/lib.h"
#include "web/js/vm.h"

namespace zelko::js {

Value promiseMember(VM&, const Ref<promiseVal>&, std::string_view) {
    return Value();
}

}  // namespace zelko::js
