#pragma once

// The operations every part of the interpreter and of the script library applies to values:
// conversions to number, string, boolean, type name and integer, the equality and instanceof
// tests, the bounds of slice-like methods, and the three ways a value is taken apart into
// items or keys. None of them raises a script error or fails: every value converts to
// something. A host's 64-bit integer (Kind::kInt) takes part as the number it stands for:
// its own decimal text, and its double in every comparison.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/js/heap.h"
#include "web/js/value.h"

namespace zelko::js {

// The one conversion of a double to an integer count or index: truncated toward zero; NaN,
// both infinities and everything outside the signed 64-bit range give INT64_MIN, which
// callers clamp to 0 or treat as out of range.
int64_t toInteger(double d);

double toNum(const Value& v);
std::string toStr(const Value& v);
// toStr of a number.
std::string numText(double d);
bool isTruthy(const Value& v);
// As isTruthy, a boolean (what a comparison gives a test) answered with no call.
inline bool truthy(const Value& v) {
    return v.isBool() ? v.boolean() : isTruthy(v);
}
// The typeof text.
std::string_view typeName(const Value& v);

// toNum; NaN and the infinities give 0; otherwise the low 32 bits of toInteger.
uint32_t toUint32(const Value& v);
// The low 32 bits of toUint32 read as a signed number.
int32_t toInt32(const Value& v);

// A negative index counts from the end of a length n.
int64_t normIdx(int64_t i, int64_t n);
// i clamped into 0 to n.
int64_t clampIdx(int64_t i, int64_t n);
// The (start, end) of a slice-like method's arguments over a length n, 0 <= start <= end <= n.
std::pair<int64_t, int64_t> sliceBounds(Args args, int64_t n);

// The byte at `i` of `s` as a one-character string: the UTF-8 text of the code point whose
// value is the byte.
Value byteChar(std::string_view s, size_t i);
// `name` as a plain decimal index (digits only) below `size`, or -1.
int64_t indexName(std::string_view name, size_t size);
// `name` read as a base-10 integer (an optional sign, then digits only) that lies in
// 0..size-1, or -1: "01" and "+1" name 1 and "-0" names 0, while "1.0" and " 1" name none.
// How the member tables of arrays and strings read an index name.
int64_t signedIndexName(std::string_view name, size_t size);

bool strictEq(const Value& a, const Value& b);
bool looseEq(const Value& a, const Value& b);
// Numbers are equal as doubles or when both are NaN; every other pair as strictEq.
bool sameValueZero(const Value& a, const Value& b);
// The same plain object, or both absent.
bool sameObject(const Object* a, const Object* b);
bool instanceOf(const Value& v, const Value& ctor);
// Where instanceOf starts: a plain object's "__proto__" when that is a plain object, a
// function object's own "prototype" when that is one; null for every other value.
const Object* protoOf(const Value& v);
// A plain object, function object, accessor, array, host object, RegExp, Map, promise, Date
// or Set.
bool isObjectish(const Value& v);
// A function object or a native function.
bool isCallable(const Value& v);

// What for-of loops and spread see; Map entries become new arrays made in `heap`. With a
// `limit`, only the first that many items, and the others are never made (an array pattern
// reads no further than its last element).
std::vector<Value> iterate(Heap& heap, const Value& v, size_t limit = SIZE_MAX);
// The own keys of a plain object but "__proto__": decimal integer keys first by value, then
// the rest by bytes. The keys share the object's strings.
std::vector<Str> ownKeys(const Object& o);
// What for-in loops see.
std::vector<Str> enumKeys(const Value& v);

// How tests print a value: its kind's typeof text and its toStr.
void PrintTo(const Value& v, std::ostream* os);

// Bounds that keep hostile values cheap.
inline constexpr int64_t kMaxIterItems = 4194304;  // items iterate makes from a "length"
inline constexpr int kMaxProtoChain = 100;         // objects a prototype walk visits
inline constexpr int kMaxStrDepth = 64;            // arrays nested in one toStr
// The longest string a script may build; toStr of an array stops there.
inline constexpr size_t kMaxStringLength = 8 * 1024 * 1024;

}  // namespace zelko::js
