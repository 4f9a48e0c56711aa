/*
 * Makes the interpreter's run-time values, turns them into text, truth and numbers, and tears them
 * down. A constructor function allocates a shared record, sets its tag and fills the one payload
 * that tag selects; the conversions switch on the tag and read that payload alone. The two walks
 * through nested containers are both bounded in stack use: text by a depth limit and a set of open
 * containers, teardown by a work list.
 */
#include "platform/lang/value.h"

#include <limits>
#include <unordered_set>

#include "base/strconv.h"
#include "platform/lang/interp_internal.h"

namespace zelko::lang {

std::string_view TypeName(ValueType t) {
    static constexpr std::string_view kNames[] = {"nil",   "int", "float",    "string", "bool",
                                                  "array", "map", "function", "builtin"};
    // The enum's underlying type is int, so a tag such as -1 or 9 can arrive here and both bounds
    // are tested before indexing. The names stand in tag order; a new tag needs its name at the
    // same index.
    return t >= 0 && t < ValueType(std::size(kNames)) ? kNames[t] : "unknown";
}

Value::~Value() {
    // NOTE: a script can nest arrays a million deep; letting each level's destructor run
    // the next would exhaust the stack. Children whose last reference is here are emptied
    // into a work list first, so every destructor below runs on empty containers.
    std::vector<ValueRef> work;
    // References are moved, not copied: a copy would raise the count and hide from the test below
    // that the last owner is here.
    auto collect = [&work](Value& v) {
        for (auto& e : v.Array) work.push_back(std::move(e));
        v.Array.clear();
        for (auto& [k, e] : v.Map) work.push_back(std::move(e));
        v.Map.clear();
    };
    collect(*this);
    while (!work.empty()) {
        ValueRef v = std::move(work.back());
        work.pop_back();
        // A count above 1 means someone else still uses the value, so its children stay and just
        // this reference goes. For [[[1]]], each pass empties one level into the list before that
        // level is destroyed.
        if (v.use_count() == 1) collect(*v);
    }
}

namespace {

// `open` holds the containers on the path from the root to v, not all those met so far. An entry
// is removed on the way out, so a value found twice side by side is written in full both times.
void appendText(std::string& out, const Value& v, std::unordered_set<const Value*>& open,
                size_t limit) {
    switch (v.Type) {
        case TypeNil:
            out += "nil";
            return;
        case TypeInt:
            base::strconv::AppendInt(out, v.Int);
            return;
        case TypeFloat:
            base::strconv::AppendFloat(out, v.Float, 'g', -1);
            return;
        case TypeString:
            out += v.Str;
            return;
        case TypeBool:
            out += v.Bool ? "true" : "false";
            return;
        case TypeFunction:
            out += "<fn ";
            if (v.Fn) out += v.Fn->Name;
            out += ">";
            return;
        case TypeBuiltin:
            out += "<builtin>";
            return;
        case TypeArray:
        case TypeMap:
            break;
        default:
            out += "?";
            return;
    }
    bool isArray = v.Type == TypeArray;
    // Bounds the recursion: the text of a value nested deeper is of no use to anyone.
    constexpr size_t kMaxTextDepth = 200;
    // At the depth limit nothing is inserted, and on a repeat the entry belongs to an outer call;
    // in both cases returning without an erase keeps the set right.
    if (open.size() >= kMaxTextDepth || !open.insert(&v).second) {
        out += isArray ? "[...]" : "{...}";
        return;
    }
    out += isArray ? "[" : "{";
    bool first = true;
    // False once the text is as long as it may grow: "..." then stands for the rest.
    auto sep = [&] {
        if (out.size() >= limit) {
            out += first ? "..." : ", ...";
            return false;
        }
        if (!first) out += ", ";
        first = false;
        return true;
    };
    if (isArray) {
        for (const auto& e : v.Array) {
            if (!sep()) break;
            appendText(out, *e, open, limit);
        }
    } else {
        for (const auto& [k, e] : v.Map) {
            if (!sep()) break;
            out += k;
            out += ": ";
            appendText(out, *e, open, limit);
        }
    }
    out += isArray ? "]" : "}";
    open.erase(&v);
}

ValueRef make(ValueType t) {
    auto v = std::make_shared<Value>();
    v->Type = t;
    return v;
}

}  // namespace

std::string Value::String() const {
    return StringUpTo(kMaxTextForm);
}

std::string Value::StringUpTo(size_t limit) const {
    std::string out;
    std::unordered_set<const Value*> open;
    appendText(out, *this, open, limit);
    return out;
}

bool Value::Truthy() const {
    switch (Type) {
        case TypeNil:
            return false;
        case TypeInt:
            return Int != 0;
        case TypeFloat:
            // -0.0 compares equal to 0.0 and is false as well; NaN is unequal to everything and is
            // true.
            return Float != 0.0;
        case TypeString:
            return !Str.empty();
        case TypeBool:
            return Bool;
        case TypeArray:
            return !Array.empty();
        case TypeMap:
            return !Map.empty();
        // Functions and builtins, and also any tag outside the enum.
        default:
            return true;
    }
}

int64_t Value::ToInt() const {
    switch (Type) {
        case TypeInt:
            return Int;
        case TypeBool:
            return Bool ? 1 : 0;
        case TypeFloat:
            return internal::FloatToInt(Float);
        default:
            return 0;
    }
}

double Value::ToFloat() const {
    switch (Type) {
        case TypeInt:
            // Rounds once an int needs more than 53 bits: 9007199254740993 becomes
            // 9007199254740992.0.
            return double(Int);
        case TypeFloat:
            return Float;
        case TypeBool:
            return Bool ? 1.0 : 0.0;
        default:
            return 0.0;
    }
}

// Casting a double outside the int64_t range is undefined in C++, so the range is tested first.
// NaN fails both comparisons and ends at the last return. The smallest int is therefore ambiguous:
// it is also the true result for -2^63.
int64_t internal::FloatToInt(double f) {
    // -2^63 is exact as a double; 2^63 is the first value past the range.
    if (f >= -9223372036854775808.0 && f < 9223372036854775808.0) return int64_t(f);
    return std::numeric_limits<int64_t>::min();
}

// Allocated on the first call and never deleted, so the reference stays valid even while static
// objects are being destroyed. A default Value already has the nil tag.
const ValueRef& Nil() {
    static const ValueRef* nil = new ValueRef(std::make_shared<Value>());
    return *nil;
}

ValueRef IntVal(int64_t v) {
    auto r = make(TypeInt);
    r->Int = v;
    return r;
}
ValueRef FloatVal(double v) {
    auto r = make(TypeFloat);
    r->Float = v;
    return r;
}
ValueRef StringVal(std::string v) {
    auto r = make(TypeString);
    r->Str = std::move(v);
    return r;
}
ValueRef BoolVal(bool v) {
    auto r = make(TypeBool);
    r->Bool = v;
    return r;
}
// The elements are shared, not cloned: ArrayVal({a, a}) holds one record twice, and a change to a
// shows in both places.
ValueRef ArrayVal(std::vector<ValueRef> v) {
    auto r = make(TypeArray);
    r->Array = std::move(v);
    return r;
}
ValueRef MapVal(std::map<std::string, ValueRef> v) {
    auto r = make(TypeMap);
    r->Map = std::move(v);
    return r;
}
ValueRef FuncVal(std::shared_ptr<FuncDef> fn) {
    auto r = make(TypeFunction);
    r->Fn = std::move(fn);
    return r;
}
ValueRef BuiltinVal(BuiltinFn fn) {
    auto r = make(TypeBuiltin);
    r->Builtin = std::move(fn);
    return r;
}

}  // namespace zelko::lang
