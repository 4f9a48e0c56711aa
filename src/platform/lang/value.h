#pragma once
// The Tarvesh run-time value: one tagged record for every value a script makes or sees.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelko::lang {

struct Node;
struct Value;
namespace internal {
struct FnCode;
}

// Values are shared by reference; a reference is never empty (absence is Nil()).
using ValueRef = std::shared_ptr<Value>;
// A native function: arguments in, one value out, no error.
using BuiltinFn = std::function<ValueRef(const std::vector<ValueRef>&)>;

// A script function: made when a definition is evaluated, it refers to that node's own
// parameter and body lists, which outlive it.
struct FuncDef {
    std::string Name;  // empty for an anonymous function
    const std::vector<std::string>* Params = nullptr;
    const std::vector<Node>* Body = nullptr;
    // The body as the interpreter that made the function loaded it; a function without it
    // gives nil when called.
    std::shared_ptr<const internal::FnCode> Code;
};

enum ValueType : int {
    TypeNil = 0,
    TypeInt = 1,
    TypeFloat = 2,
    TypeString = 3,
    TypeBool = 4,
    TypeArray = 5,
    TypeMap = 6,
    TypeFunction = 7,
    TypeBuiltin = 8,
};

// "nil", "int", ... as the tag's name, "unknown" for any other tag.
std::string_view TypeName(ValueType t);

// Only the payload the tag names is meaningful. Arrays and maps change after they are made;
// every other value keeps its payload for life. Arrays and maps may hold themselves, so
// whoever owns a set of values breaks their cycles; tearing down a deeply nested value
// does not recurse.
struct Value {
    ValueType Type = TypeNil;
    int64_t Int = 0;
    double Float = 0;
    std::string Str;
    bool Bool = false;
    std::vector<ValueRef> Array;
    std::map<std::string, ValueRef> Map;  // walked in key order
    std::shared_ptr<FuncDef> Fn;
    BuiltinFn Builtin;

    Value() = default;
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    ~Value();

    // The text form: nil, decimal ints, shortest round-trip floats ("1e+06", "+Inf"),
    // strings bare (also inside containers), "[a, b]", "{k: v}", "<fn name>", "<builtin>".
    // A container met again inside itself, or nested deeper than the text form follows, is
    // written "[...]" or "{...}". Containers that share their parts can stand for a text far
    // larger than memory (a = [a, a], forty times over): past kMaxTextForm bytes the elements
    // left are written "...".
    std::string String() const;
    // The same with another bound in place of kMaxTextForm.
    std::string StringUpTo(size_t limit) const;
    // Whether a condition holds: false for nil, 0, 0.0 (NaN holds), "", false, [] and {}.
    bool Truthy() const;
    // Numbers and bools as numbers; every other tag, strings included, is 0. A float is
    // truncated toward zero, and NaN or one outside the 64-bit range is the smallest int.
    int64_t ToInt() const;
    double ToFloat() const;
};

// How long the text form of a container grows before the rest is cut to "...".
inline constexpr size_t kMaxTextForm = size_t{64} << 20;

// The one shared nil value; nothing ever modifies it.
const ValueRef& Nil();

ValueRef IntVal(int64_t v);
ValueRef FloatVal(double v);
ValueRef StringVal(std::string v);
ValueRef BoolVal(bool v);
ValueRef ArrayVal(std::vector<ValueRef> v);
ValueRef MapVal(std::map<std::string, ValueRef> v);
ValueRef FuncVal(std::shared_ptr<FuncDef> fn);
ValueRef BuiltinVal(BuiltinFn fn);

}  // namespace zelko::lang
