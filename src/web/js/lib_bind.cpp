// JSON, Date and RegExp bound to the VM: the globals, the member tables of Date and RegExp
// values, and the VM's side of JSONHost.

#include <string_view>
#include <utility>

#include "web/js/date.h"
#include "web/js/json.h"
#include "web/js/lib.h"
#include "web/js/regexp.h"
#include "web/js/vm.h"

namespace zelko::js {

Value VM::GetMember(const Value& v, std::string_view name) {
    return getMember(v, name);
}

Value VM::Call(const Value& fn, const Value* self, Args args) {
    return self != nullptr ? callWithThis(fn, *self, args) : callValue(fn, args);
}

void VM::Throw(Value v) {
    throw jsThrow{std::move(v)};
}

void VM::StringTooLong() {
    throw jsFault{ErrStringLength()};
}

void installJSON(VM& vm) {
    installJSON(vm.global(), vm);
}

void installDateRegExp(VM& vm) {
    vm.global().set("Date", Value(NewDateCtor(vm.heap())));
    vm.global().set("RegExp", Value(NewRegexpCtor(vm.heap())));
}

Value dateMember(VM& vm, const Ref<dateVal>& d, std::string_view name) {
    return dateMember(vm.heap(), d, name);
}

Value regexpMember(VM& vm, const Ref<regexpVal>& r, std::string_view name) {
    return regexpMember(vm.heap(), r, name);
}

}  // namespace zelko::js
