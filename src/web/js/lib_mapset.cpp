// Map and Set: their constructors and member tables.

#include <string_view>

#include "web/js/lib.h"
#include "web/js/vm.h"

namespace zelko::js {

void installCollectionCtors(VM& vm) {
    installDateRegExp(vm);
}

Value mapMember(VM&, const Ref<mapVal>& m, std::string_view name) {
    if (name == "size") return Value::Num(static_cast<double>(m->size()));
    if (m->extraProps) return m->extraProps->Get(name);
    return Value();
}

Value setMember_(VM&, const Ref<setVal>& s, std::string_view name) {
    if (name == "size") return Value::Num(static_cast<double>(s->size()));
    return Value();
}

}  // namespace zelko::js
