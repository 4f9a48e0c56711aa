#pragma once

// The member tables of the value kinds that member access reads from (arrays, strings,
// numbers, booleans, Map, Set, Date, RegExp, promises). Each returns the member `name` of the
// value, or undefined; none raises a script error.

#include <string_view>

#include "web/js/value.h"

namespace zelko::js {

class VM;

Value arrayMember(VM& vm, const Ref<Array>& a, std::string_view name);
Value stringMember(VM& vm, const Value& s, std::string_view name);
Value numberMember(VM& vm, std::string_view name, const Value& n);
Value boolMember(VM& vm, std::string_view name, bool b);
Value mapMember(VM& vm, const Ref<mapVal>& m, std::string_view name);
Value setMember_(VM& vm, const Ref<setVal>& s, std::string_view name);
Value dateMember(VM& vm, const Ref<dateVal>& d, std::string_view name);
Value regexpMember(VM& vm, const Ref<regexpVal>& r, std::string_view name);
Value promiseMember(VM& vm, const Ref<promiseVal>& p, std::string_view name);

}  // namespace zelko::js
