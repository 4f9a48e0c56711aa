// The library's set-up and the Object constructor.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "web/js/lib.h"
#include "web/js/vm.h"

namespace zelko::js {

void VM::installStdlib() {
    installObjectCtor(*this);
    installArrayCtor(*this);
    installNumber(*this);
    installMath(*this);
    installStringCtor(*this);
    installErrors(*this);
    installCollectionCtors(*this);
    installGlobalFns(*this);
    installJSON(*this);
}

const Value& argAt(Args args, size_t i) {
    static const Value undefined;
    return i < args.size() ? args[i] : undefined;
}

Ref<natObj> newFnObj(VM& vm, std::string name, std::function<Value(Args)> fn) {
    Ref<natObj> f = vm.heap().New<natObj>();
    f->name = std::move(name);
    f->call = Value(NewNative(vm.heap(), std::move(fn)));
    return f;
}

void setNative(VM& vm, Object& o, std::string_view name, std::function<Value(Args)> fn) {
    o.Set(name, Value(NewNative(vm.heap(), std::move(fn))));
}

void installObjectCtor(VM&) {}

}  // namespace zelko::js
