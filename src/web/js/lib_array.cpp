// The member table of arrays.

#include <string_view>

#include "web/js/convert.h"
#include "web/js/lib.h"
#include "web/js/vm.h"

namespace zelko::js {

Value arrayMember(VM&, const Ref<Array>& a, std::string_view name) {
    if (name == "length") return Value::Num(static_cast<double>(a->Elems.size()));
    if (a->Extra) {
        if (const Value* v = a->Extra->Find(name)) return *v;
    }
    const int64_t i = indexName(name, a->Elems.size());
    return i >= 0 ? a->Elems[static_cast<size_t>(i)] : Value();
}

}  // namespace zelko::js
