#pragma once

// The standard library: the installers that lay the global constructors, Math, JSON and the
// global functions into a new VM, and the member tables that member access reads from for
// the value kinds without prototype objects (arrays, strings, numbers, booleans, Map, Set,
// Date, RegExp, promises). One file per area:
//
//   lib_object.cpp  installStdlib, Object
//   lib_array.cpp   arrayMember
//   lib_string.cpp  stringMember
//   lib_number.cpp  initBuiltins (console, parseInt, parseFloat, isNaN), numberMember,
//                   boolMember
//   lib_ctor.cpp    Array, Number, String, Boolean and Symbol
//   lib_math.cpp    Math
//   lib_error.cpp   the Error family, the global functions, structured clone, throwError
//   lib_mapset.cpp  Map and Set, and installCollectionCtors
//   lib_bind.cpp    JSON, Date and RegExp bound to the VM
//   promise.cpp     promiseMember
//
// Library functions follow one convention: a native function gets the argument list only
// (a member that needs its receiver captures it when the member is read); a missing
// argument reads as undefined; a failure throws a plain object {"name", "message"} with
// throwError. Member tables return undefined for names they do not have and raise nothing
// themselves.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "web/js/value.h"

namespace zelko::js {

class VM;

// The installers installStdlib runs, in this order.
void installObjectCtor(VM& vm);
void installArrayCtor(VM& vm);
void installNumber(VM& vm);
void installMath(VM& vm);
void installStringCtor(VM& vm);
void installErrors(VM& vm);
void installCollectionCtors(VM& vm);
void installGlobalFns(VM& vm);
void installJSON(VM& vm);
// The Date and RegExp parts of installCollectionCtors.
void installDateRegExp(VM& vm);

// A function object named `name` that runs `fn`; `fn` must capture no script values (they
// would be invisible to the collector: use NewBoundNative for those).
Ref<natObj> newFnObj(VM& vm, std::string name, std::function<Value(Args)> fn);
// Sets `name` on `o` to a bare native function running `fn` (same rule for captures).
void setNative(VM& vm, Object& o, std::string_view name, std::function<Value(Args)> fn);

// The argument at `i`, undefined when it was not passed.
const Value& argAt(Args args, size_t i);
inline const Value& first(Args args) {
    return argAt(args, 0);
}

// The prefix readers of parseInt and parseFloat (lib_number.cpp).
double parseIntPrefix(std::string_view text, int64_t radix);
double parseFloatPrefix(std::string_view text);

// Throws the plain object {"name": name, "message": message} as a script throw.
[[noreturn]] void throwError(VM& vm, std::string_view name, std::string_view message);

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
