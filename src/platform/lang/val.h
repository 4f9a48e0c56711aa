#pragma once
// How the evaluator carries a value: small values inline, the rest by their shared record.

#include <cstdint>
#include <string>

#include "platform/lang/value.h"

namespace zelko::lang::internal {

// Two tags no script value has: a frame slot whose scope has not defined its name (yet),
// and the result of a step that stopped (a return, break, continue, throw or failure, whose
// reason the interpreter holds).
inline constexpr ValueType kUnset = ValueType(-1);
inline constexpr ValueType kStop = ValueType(-2);

// A value as the evaluator carries it: nil, ints, floats and bools inline, every other value
// by its shared record. A `ref` is set exactly when the tag is none of those four (or the
// two above), so an int is never boxed here and a record never holds an inline tag.
struct Val {
    ValueType type = kUnset;
    union {
        int64_t i = 0;
        double f;
        bool b;
    };
    ValueRef ref;

    Val() = default;
    // Copies of inline values are the common case: the record is only touched when there
    // is one.
    Val(const Val& o) : type(o.type), i(o.i) {
        if (o.ref) ref = o.ref;
    }
    Val(Val&& o) noexcept = default;
    Val& operator=(const Val& o) {
        if (this == &o) return *this;
        type = o.type;
        i = o.i;
        if (o.ref || ref) ref = o.ref;
        return *this;
    }
    Val& operator=(Val&& o) noexcept = default;
    ~Val() = default;

    bool stopped() const { return type == kStop; }
    bool set() const { return type != kUnset; }
};

inline Val NilV() {
    Val v;
    v.type = TypeNil;
    return v;
}
inline Val IntV(int64_t x) {
    Val v;
    v.type = TypeInt;
    v.i = x;
    return v;
}
inline Val FloatV(double x) {
    Val v;
    v.type = TypeFloat;
    v.f = x;
    return v;
}
inline Val BoolV(bool x) {
    Val v;
    v.type = TypeBool;
    v.b = x;
    return v;
}
inline Val StopV() {
    Val v;
    v.type = kStop;
    return v;
}

// A record as the evaluator carries it, and back. Boxing shares the small ints and the
// two bools; nil is the shared nil value.
Val Unbox(const ValueRef& r);
Val Unbox(ValueRef&& r);
ValueRef Box(const Val& v);

// The conversions and the text form of Value, for carried values.
bool Truthy(const Val& v);
int64_t ToInt(const Val& v);
double ToFloat(const Val& v);
// The integer part the arithmetic uses: the int, 1 or 0 for a bool, 0 for any other tag.
int64_t IntPart(const Val& v);
void AppendText(std::string& out, const Val& v);
std::string Text(const Val& v);

}  // namespace zelko::lang::internal
