/*
 * Turns script values into numbers, text, booleans and indexes, compares them, and lists their
 * items and keys. The functions keep no state between calls and build on a few base steps: toNum
 * feeds the integer, index and comparison helpers, toStr feeds printing and mixed comparisons, and
 * protoLink feeds both instanceOf and enumKeys. Input that does not fit gives a fallback such as
 * NaN, 0, -1 or an empty list. Data that a script can make cyclic or huge meets a cap:
 * kMaxStrDepth and kMaxStringLength for text, kMaxProtoChain for prototype walks, kMaxIterItems
 * for claimed lengths.
 */
#include "web/js/convert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>
#include <typeinfo>
#include <unordered_set>

#include "base/strconv.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace zelko::js {

namespace strconv = base::strconv;

// Truncates toward zero, so -2.7 gives -2. INT64_MIN doubles as the answer for NaN, both
// infinities and magnitudes out of range, so a huge positive input also comes back negative and
// callers must expect that.
int64_t toInteger(double d) {
    // 2 to the 63rd is exact as a double; every double in [-2^63, 2^63) truncates into
    // range. The negated test also catches NaN.
    constexpr double kLimit = 9223372036854775808.0;
    if (!(d >= -kLimit && d < kLimit)) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

namespace {

// Reads a string the way a numeric conversion does: blank text is 0, " 12 " is 12, "0x1F" is 31,
// and text that does not parse is NaN.
double parseNumber(std::string_view text) {
    const std::string_view s = base::unicode::TrimSpace(text);
    if (s.empty()) return 0;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        const std::string_view digits = s.substr(2);
        // The empty check matters because all_of is true for no characters; without it a bare "0x"
        // would pass as hex.
        const bool hex = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        });
        if (!hex) return std::numeric_limits<double>::quiet_NaN();
        auto r = strconv::ParseUint(digits, 16);
        if (!r.ok()) return std::numeric_limits<double>::quiet_NaN();
        return static_cast<double>(r.value());
    }
    auto r = strconv::ParseFloat(s);
    if (!r.ok()) return std::numeric_limits<double>::quiet_NaN();
    return r.value();
}

}  // namespace

// Kinds without a numeric reading, undefined and arrays among them, count as 0 and not NaN; only
// strings and numbers can yield NaN here. A kInt beyond 2^53 may be rounded on its way to double.
double toNum(const Value& v) {
    switch (v.kind()) {
        case Kind::kNumber:
            return v.number();
        case Kind::kInt:
            return static_cast<double>(v.integer());
        case Kind::kString:
            return parseNumber(v.str());
        case Kind::kBool:
            return v.boolean() ? 1 : 0;
        default:
            return 0;
    }
}

std::string numText(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    const bool whole = std::trunc(d) == d;
    // The bound keeps the cast to int64_t in range. Negative zero also passes here and prints as
    // "0", since the integer has no sign to keep.
    if (whole && std::fabs(d) < 1e15) return strconv::Itoa(static_cast<int64_t>(d));

    // The shortest digits that read back as d, and the decimal exponent of the first.
    const std::string e = strconv::FormatFloat(d, 'e', -1);
    const size_t epos = e.find('e');
    // Collects the mantissa digits without sign and point, so 12.34, formatted as 1.234e+01,
    // leaves "1234" and exponent 1.
    std::string digits;
    for (size_t i = 0; i < epos; ++i) {
        if (e[i] >= '0' && e[i] <= '9') digits += e[i];
    }
    const int exp = static_cast<int>(strconv::LeadingInt(e.substr(epos + 1)).value_or(0));

    std::string out = d < 0 ? "-" : "";
    if (whole) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exp < 0 ? "e-" : "e+";
        const int mag = exp < 0 ? -exp : exp;
        if (mag < 10) out += '0';
        out += strconv::Itoa(mag);
        return out;
    }
    // The exponent places the first digit: for 0.00015 the digits are "15" and exp is -4, so three
    // zeros go between the point and the digits.
    if (exp < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exp - 1), '0');
        out += digits;
        return out;
    }
    // A number with a fraction has more shortest digits than integer digits (else those
    // digits would read back as a whole number); the padding only guards the slices below.
    const size_t intDigits = static_cast<size_t>(exp) + 1;
    if (digits.size() <= intDigits) digits.append(intDigits - digits.size() + 1, '0');
    // With digits "1234" and exp 1, intDigits is 2 and the slices give "12", the point, and "34".
    out.append(digits, 0, intDigits);
    out += '.';
    out.append(digits, intDigits);
    return out;
}

namespace {

// One toStr, with the arrays on the way down so that an array met again inside itself, or
// nested too deep, is cut short as "[...]".
class strBuilder {
  public:
    // Appends v to out_, calling itself for nested arrays, which therefore flatten: [1, [2, 3]]
    // gives "1,2,3". Other values go to toStr, which comes back to this class only for arrays, so
    // the two cannot call each other without end.
    void Add(const Value& v) {
        if (out_.size() > kMaxStringLength) return;
        const Array* a = v.as<Array>();
        if (a == nullptr) {
            out_ += toStr(v);
            return;
        }
        // path_ holds just the arrays now being written, not all those seen. An array that
        // contains itself after a 1 gives "1,[...]", while [a, a] writes a twice because the first
        // visit has already been popped.
        if (path_.size() >= static_cast<size_t>(kMaxStrDepth) ||
            std::find(path_.begin(), path_.end(), a) != path_.end()) {
            out_ += "[...]";
            return;
        }
        path_.push_back(a);
        for (size_t i = 0; i < a->Elems.size() && out_.size() <= kMaxStringLength; ++i) {
            if (i > 0) out_ += ',';
            const Value& e = a->Elems[i];
            // An undefined element adds no text but keeps its comma, so [1, undefined, 2] gives
            // "1,,2".
            if (!e.isUndefined()) Add(e);
        }
        // Must match the push above; an array left on the path would later show as "[...]" when it
        // appears again beside itself.
        path_.pop_back();
    }
    // Add checks the size before it appends, so the last piece may run past the limit and is cut
    // here. The text is moved out, so the builder is good for one call.
    std::string Take() {
        if (out_.size() > kMaxStringLength) out_.resize(kMaxStringLength);
        return std::move(out_);
    }

  private:
    std::string out_;
    std::vector<const Array*> path_;
};

}  // namespace

// Arrays are the only kind whose contents are shown; other objects give a fixed text by kind and
// no script code is run to find it. The switch has no default, which lets a compiler warn when a
// new Kind is not handled.
std::string toStr(const Value& v) {
    switch (v.kind()) {
        case Kind::kUndefined:
            return "undefined";
        case Kind::kNumber:
            return numText(v.number());
        case Kind::kInt:
            return strconv::Itoa(v.integer());
        case Kind::kString:
            return std::string(v.str());
        case Kind::kBool:
            return v.boolean() ? "true" : "false";
        case Kind::kObject:
        case Kind::kHost:
            return "[object Object]";
        case Kind::kArray: {
            strBuilder b;
            b.Add(v);
            return b.Take();
        }
        case Kind::kFunction:
        case Kind::kNative:
            return "function () {}";
        case Kind::kAccessor:
            return "[object Accessor]";
        case Kind::kMap:
            return "[object Map]";
        case Kind::kSet:
            return "[object Set]";
        case Kind::kDate:
            return "[object Date]";
        case Kind::kRegExp:
            return "[object RegExp]";
        case Kind::kPromise:
            return "[object Promise]";
    }
    return "undefined";
}

// Zero, NaN, the empty string, false and undefined are falsy. Everything else is truthy, including
// the string "0" and an empty array.
bool isTruthy(const Value& v) {
    switch (v.kind()) {
        case Kind::kUndefined:
            return false;
        case Kind::kNumber:
            return v.number() != 0 && !std::isnan(v.number());
        case Kind::kInt:
            return v.integer() != 0;
        case Kind::kString:
            return !v.str().empty();
        case Kind::kBool:
            return v.boolean();
        default:
            return true;
    }
}

std::string_view typeName(const Value& v) {
    switch (v.kind()) {
        case Kind::kUndefined:
        case Kind::kAccessor:
            return "undefined";
        case Kind::kNumber:
        case Kind::kInt:
            return "number";
        case Kind::kString:
            return "string";
        case Kind::kBool:
            return "boolean";
        case Kind::kFunction:
        case Kind::kNative:
            return "function";
        default:
            return "object";
    }
}

// Keeps the low 32 bits of the truncated value, so -1 gives 4294967295. A finite value outside the
// 64-bit range becomes INT64_MIN in toInteger, whose low 32 bits are 0.
uint32_t toUint32(const Value& v) {
    const double d = toNum(v);
    if (std::isnan(d) || std::isinf(d)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(toInteger(d)));
}

int32_t toInt32(const Value& v) {
    // Two's complement reading of the low 32 bits, without an out-of-range conversion.
    const uint32_t u = toUint32(v);
    // For example 4294967295 is above INT32_MAX, so 2^32 is subtracted in 64 bits and the result
    // is -1.
    return u <= INT32_MAX ? static_cast<int32_t>(u)
                          : static_cast<int32_t>(static_cast<int64_t>(u) - (int64_t{1} << 32));
}

// Counts a negative index from the end: -2 with length 5 gives 3. The result can still be negative
// or beyond n, which is why sliceBounds passes it on to clampIdx.
int64_t normIdx(int64_t i, int64_t n) {
    // INT64_MIN plus a length stays far below zero; no overflow for any n >= 0.
    return i < 0 ? i + n : i;
}

int64_t clampIdx(int64_t i, int64_t n) {
    return i < 0 ? 0 : (i > n ? n : i);
}

// Gives a range with 0 <= start <= end <= n. With n = 5, the single argument -2 gives {3, 5}.
std::pair<int64_t, int64_t> sliceBounds(Args args, int64_t n) {
    auto bound = [n](const Value& v) { return clampIdx(normIdx(toInteger(toNum(v)), n), n); };
    const int64_t start = args.empty() ? 0 : bound(args[0]);
    int64_t end = args.size() < 2 ? n : bound(args[1]);
    // Crossed bounds become an empty range, so (4, 1) on length 5 gives {4, 4} and end - start is
    // never negative.
    if (end < start) end = start;
    return {start, end};
}

namespace {

bool numeric(const Value& v) {
    return v.kind() == Kind::kNumber || v.kind() == Kind::kInt;
}

bool primitive(const Value& v) {
    return numeric(v) || v.isString() || v.isBool();
}

}  // namespace

// Gives byte i as a one-character string, reading the byte as a code point from 0 to 255. The
// caller must keep i below s.size().
Value byteChar(std::string_view s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return Value::String(std::string_view(&s[i], 1));
    // Bytes from 0x80 up need two bytes in UTF-8: 0xE9 splits into 0xC0 | 3 and 0x80 | 0x29, which
    // is C3 A9.
    const char two[2] = {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
    return Value::String(std::string_view(two, 2));
}

// Reads a property name as a position below size, or gives -1. Signs are refused and leading zeros
// are accepted, so "007" is 7 when size is above 7.
int64_t indexName(std::string_view name, size_t size) {
    // Eighteen digits stay below 10^18 and so fit int64_t, which lets the loop multiply without an
    // overflow check.
    if (name.empty() || name.size() > 18) return -1;
    int64_t v = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return static_cast<uint64_t>(v) < size ? v : -1;
}

// Like indexName, but takes one leading sign and text of any length. With size 5, "+2" gives 2,
// "-0" gives 0, and "-1" and "5" give -1.
int64_t signedIndexName(std::string_view name, size_t size) {
    bool negative = false;
    if (!name.empty() && (name[0] == '+' || name[0] == '-')) {
        negative = name[0] == '-';
        name.remove_prefix(1);
    }
    if (name.empty()) return -1;
    uint64_t v = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return -1;
        // Beyond the size the exact value no longer matters, so it stops growing there and
        // cannot overflow.
        if (v < size) v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v >= size || (negative && v != 0)) return -1;
    return static_cast<int64_t>(v);
}

// Equality without conversion between types. kInt and kNumber count as one type and are compared
// as doubles, so the integer 1 equals 1.0 and NaN does not equal itself.
bool strictEq(const Value& a, const Value& b) {
    switch (a.kind()) {
        case Kind::kUndefined:
            return b.isUndefined();
        case Kind::kNumber:
        case Kind::kInt:
            return numeric(b) && toNum(a) == toNum(b);
        case Kind::kString:
            return b.isString() && a.str() == b.str();
        case Kind::kBool:
            return b.isBool() && a.boolean() == b.boolean();
        // The library's kinds compare by identity too: a Map, Set, Date, RegExp or promise
        // equals itself, which is what its use as a key and every library lookup rely on.
        case Kind::kObject:
        case Kind::kArray:
        case Kind::kFunction:
        case Kind::kMap:
        case Kind::kSet:
        case Kind::kDate:
        case Kind::kRegExp:
        case Kind::kPromise:
            return a.kind() == b.kind() && a.cell() == b.cell();
        case Kind::kHost: {
            // Host objects are equal when their dynamic type and Identity() agree, so two separate
            // cells can count as the same object. y is null when b is of another kind, and that
            // test must come before typeid dereferences it.
            const PropObject* x = a.as<PropObject>();
            const PropObject* y = b.as<PropObject>();
            return y != nullptr && typeid(*x) == typeid(*y) && x->Identity() == y->Identity();
        }
        default:
            return false;
    }
}

// Undefined equals only undefined. Two primitives compare as text if both are strings and as
// numbers otherwise, so "1" equals 1. Two non-primitives go by strictEq, and a mixed pair compares
// by toStr, so [1, 2] equals "1,2".
bool looseEq(const Value& a, const Value& b) {
    if (a.isUndefined() || b.isUndefined()) return a.isUndefined() && b.isUndefined();
    const bool pa = primitive(a), pb = primitive(b);
    if (pa && pb) {
        if (a.isString() && b.isString()) return a.str() == b.str();
        return toNum(a) == toNum(b);
    }
    if (!pa && !pb) return strictEq(a, b);
    return toStr(a) == toStr(b);
}

// Differs from strictEq only for numbers, where NaN matches NaN; 0 and -0 are equal in both.
bool sameValueZero(const Value& a, const Value& b) {
    if (numeric(a) && numeric(b)) {
        const double x = toNum(a), y = toNum(b);
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    return strictEq(a, b);
}

bool sameObject(const Object* a, const Object* b) {
    return a == b;
}

bool isObjectish(const Value& v) {
    switch (v.kind()) {
        case Kind::kObject:
        case Kind::kFunction:
        case Kind::kAccessor:
        case Kind::kArray:
        case Kind::kHost:
        case Kind::kRegExp:
        case Kind::kMap:
        case Kind::kPromise:
        case Kind::kDate:
        case Kind::kSet:
            return true;
        default:
            return false;
    }
}

bool isCallable(const Value& v) {
    return v.kind() == Kind::kFunction || v.kind() == Kind::kNative;
}

namespace {

// The own property "prototype" of a function object when it is a plain object.
const Object* ownPrototype(const natObj& f) {
    if (!f.props) return nullptr;
    const Value* p = f.props->Find("prototype");
    return p == nullptr ? nullptr : p->as<Object>();
}

// The prototype link is stored as an ordinary "__proto__" entry, so a script can make a cycle with
// it. Loops that follow it need a step limit. A link to something other than a plain object ends
// the chain.
const Object* protoLink(const Object& o) {
    const Value* p = o.Find("__proto__");
    return p == nullptr ? nullptr : p->as<Object>();
}

}  // namespace

// For a function this is the object in its own "prototype" property. Kinds with neither form, such
// as arrays and Maps, have no link, so instanceOf is false for them.
const Object* protoOf(const Value& v) {
    if (const Object* plain = v.as<Object>()) return protoLink(*plain);
    if (const natObj* f = v.as<natObj>()) return ownPrototype(*f);
    return nullptr;
}

// Walks the links from v and compares each object with ctor's prototype. With C extending B
// extending A, an instance of C reaches A.prototype at the third comparison. A right side that is
// no function, or has no prototype object, gives false and does not throw.
bool instanceOf(const Value& v, const Value& ctor) {
    const natObj* c = ctor.as<natObj>();
    if (c == nullptr || !isObjectish(v)) return false;
    const Object* target = ownPrototype(*c);
    if (target == nullptr) return false;
    const Object* o = protoOf(v);
    for (int i = 0; i < kMaxProtoChain && o != nullptr; ++i) {
        if (sameObject(o, target)) return true;
        o = protoLink(*o);
    }
    return false;
}

namespace {

std::string decimal(int64_t i) {
    return strconv::Itoa(i);
}

// The decimal text of i in `buf`, for lookups that need no string of their own.
std::string_view decimalView(int64_t i, char (&buf)[24]) {
    // 24 bytes hold any int64_t, which needs at most 20 characters with its sign. The view points
    // into the caller's buffer, so the next call with that buffer overwrites it.
    const auto r = std::to_chars(buf, buf + sizeof buf, i);
    return std::string_view(buf, static_cast<size_t>(r.ptr - buf));
}

// The n of a "length" value, with at most kMaxIterItems taken.
int64_t iterCount(const Value& length) {
    // toInteger maps NaN and out-of-range lengths to INT64_MIN, so they count as 0 here, as
    // negative lengths do.
    const int64_t n = toInteger(toNum(length));
    return n <= 0 ? 0 : std::min(n, kMaxIterItems);
}

}  // namespace

// Lists the items an array pattern or spread would take from v, at most limit of them; kinds
// without items give an empty list. The limit also bounds the reads: a host claiming length 1e15,
// read with limit 3, gets one read for the length and three for positions.
std::vector<Value> iterate(Heap& heap, const Value& v, size_t limit) {
    // Holds off collection for the whole call, since the entry arrays made below for a Map are at
    // first reachable only from `out`.
    Heap::NoCollect hold(heap);
    std::vector<Value> out;
    // The count a "length" value gives, within the limit.
    auto lengthCount = [limit](const Value& length) {
        return static_cast<size_t>(
            std::min(static_cast<uint64_t>(iterCount(length)), static_cast<uint64_t>(limit)));
    };
    switch (v.kind()) {
        case Kind::kArray: {
            const std::vector<Value>& e = v.as<Array>()->Elems;
            // The whole-array case comes first so that begin() + limit below can never pass the
            // end.
            if (limit >= e.size()) return e;
            return std::vector<Value>(e.begin(), e.begin() + static_cast<ptrdiff_t>(limit));
        }
        case Kind::kString: {
            std::string_view s = v.str();
            while (!s.empty() && out.size() < limit) {
                const base::utf8::Decoded d = base::utf8::DecodeRune(s);
                // Size 1 tells a malformed byte from a genuine replacement character in the text,
                // which takes three bytes. Either way the loop moves on by d.size, so one bad byte
                // costs one item.
                if (d.rune == base::utf8::kRuneError && d.size == 1) {
                    out.push_back(Value::String("\xEF\xBF\xBD"));
                } else {
                    out.push_back(Value::String(s.substr(0, static_cast<size_t>(d.size))));
                }
                s.remove_prefix(static_cast<size_t>(d.size));
            }
            return out;
        }
        case Kind::kMap: {
            const mapVal& m = *v.as<mapVal>();
            out.reserve(std::min(m.size(), limit));
            for (size_t i = 0; i < m.keys.slots() && out.size() < limit; ++i) {
                // Removed entries can still occupy a slot, so alive() filters them out. vals is
                // indexed by slot like keys, not by the count of live entries; the two must stay
                // in step.
                if (m.keys.alive(i)) out.push_back(NewArray(heap, {m.keys.at(i), m.vals[i]}));
            }
            return out;
        }
        case Kind::kSet: {
            const keyList& keys = v.as<setVal>()->keys;
            out.reserve(std::min(keys.size(), limit));
            for (size_t i = 0; i < keys.slots() && out.size() < limit; ++i) {
                if (keys.alive(i)) out.push_back(keys.at(i));
            }
            return out;
        }
        case Kind::kObject: {
            const Object& o = *v.as<Object>();
            const Value* length = o.Find("length");
            // A plain object without "length" is treated as having no items, even if it has keys
            // like "0".
            if (length == nullptr) return out;
            const size_t n = lengthCount(*length);
            out.reserve(n);
            char buf[24];
            // Positions that the object lacks still take a place: {length: 2, 0: 'x'} gives 'x'
            // and undefined.
            for (size_t i = 0; i < n; ++i) {
                out.push_back(o.Get(decimalView(static_cast<int64_t>(i), buf)));
            }
            return out;
        }
        case Kind::kHost: {
            PropObject& h = *v.as<PropObject>();
            auto [length, found] = h.GetProp("length");
            if (!found) return out;
            const size_t n = lengthCount(length);
            out.reserve(n);
            char buf[24];
            for (size_t i = 0; i < n; ++i) {
                out.push_back(h.GetProp(decimalView(static_cast<int64_t>(i), buf)).first);
            }
            return out;
        }
        default:
            return out;
    }
}

namespace {

// The value of a key that reads as a decimal integer (optional sign, digits, within 64
// bits, leading zeros allowed).
bool integerKey(std::string_view k, int64_t* out) {
    std::string_view digits = k;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // Parses k with its sign still on. Digits too large for 64 bits fail here, and ownKeys then
    // orders such a key as text.
    auto r = strconv::ParseInt(k, 10);
    if (!r.ok()) return false;
    *out = r.value();
    return true;
}

}  // namespace

// Own keys without "__proto__", integer keys first by value and the others by bytes: {b, a, 10, 2}
// gives 2, 10, a, b.
std::vector<Str> ownKeys(const Object& o) {
    struct key {
        // Points into o.props, so the object must not change until the keys have been copied out
        // below.
        const Str* text;
        bool isInt;
        int64_t n;
    };
    std::vector<key> keys;
    keys.reserve(o.props.size());
    for (const PropMap::Entry& e : o.props.entries()) {
        if (e.key.view() == "__proto__") continue;
        key x{&e.key, false, 0};
        x.isInt = integerKey(e.key.view(), &x.n);
        keys.push_back(x);
    }
    std::sort(keys.begin(), keys.end(), [](const key& a, const key& b) {
        if (a.isInt != b.isInt) return a.isInt;
        if (a.isInt) return a.n < b.n;
        return a.text->view() < b.text->view();
    });
    std::vector<Str> out;
    out.reserve(keys.size());
    for (const key& k : keys) out.push_back(*k.text);
    return out;
}

namespace {

bool byBytes(const Str& a, const Str& b) {
    return a.view() < b.view();
}

}  // namespace

// The keys a for-in loop would visit, in an order that depends on the kind. Kinds not listed, Sets
// among them, give none.
std::vector<Str> enumKeys(const Value& v) {
    std::vector<Str> out;
    switch (v.kind()) {
        case Kind::kObject: {
            std::unordered_set<std::string_view> seen;
            const Object* o = v.as<Object>();
            for (int level = 0; level < kMaxProtoChain && o != nullptr; ++level) {
                for (Str& k : ownKeys(*o)) {
                    // A key found nearer to the object hides the same key further up the chain.
                    // "constructor" is skipped at each level, so the link a class prototype
                    // carries does not show up in loops.
                    if (k.view() == "constructor" || seen.count(k.view()) != 0) continue;
                    out.push_back(std::move(k));
                    // The view stays valid: `out` keeps the record.
                    seen.insert(out.back().view());
                }
                o = protoLink(*o);
            }
            // This sort covers the whole chain and goes by bytes alone, so the integer order from
            // ownKeys is lost: "10" comes before "2".
            std::sort(out.begin(), out.end(), byBytes);
            return out;
        }
        case Kind::kFunction: {
            const natObj& f = *v.as<natObj>();
            if (!f.props) return out;
            for (const PropMap::Entry& e : f.props->props.entries()) {
                const std::string_view k = e.key.view();
                // Leaves out the two link properties; what remains are members set on the
                // function, such as a class's statics.
                if (k != "prototype" && k != "__proto__") out.push_back(e.key);
            }
            std::sort(out.begin(), out.end(), byBytes);
            return out;
        }
        case Kind::kArray: {
            const size_t n = v.as<Array>()->Elems.size();
            out.reserve(n);
            for (size_t i = 0; i < n; ++i) out.emplace_back(decimal(static_cast<int64_t>(i)));
            return out;
        }
        case Kind::kString: {
            // Counts code points, not bytes, so 'hé' gives "0" and "1", matching the items iterate
            // yields for valid text.
            const size_t n = base::utf8::RuneCount(v.str());
            out.reserve(n);
            for (size_t i = 0; i < n; ++i) out.emplace_back(decimal(static_cast<int64_t>(i)));
            return out;
        }
        case Kind::kMap: {
            const mapVal& m = *v.as<mapVal>();
            out.reserve(m.size());
            for (size_t i = 0; i < m.keys.slots(); ++i) {
                // Map keys appear as text in slot order and are not sorted.
                if (m.keys.alive(i)) out.emplace_back(toStr(m.keys.at(i)));
            }
            return out;
        }
        default:
            return out;
    }
}

// googletest finds this by argument-dependent lookup and uses it in failure messages. The type
// name comes first so that "number 3" and "string 3" can be told apart.
void PrintTo(const Value& v, std::ostream* os) {
    *os << typeName(v) << ' ' << toStr(v);
}

}  // namespace zelko::js
