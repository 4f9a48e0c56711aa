// The Array, Number, String, Boolean and Symbol constructors with their static members, and
// the globals NaN, Infinity and isFinite.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "web/js/convert.h"
#include "web/js/lib.h"
#include "web/js/scope.h"
#include "web/js/vm.h"

namespace zelko::js {

namespace {

bool isNumber(const Value& v) {
    return v.kind() == Kind::kNumber || v.kind() == Kind::kInt;
}

// The array Array(n) makes: n undefined elements, or none when n read as an unsigned
// number is past the growth bound (so also for negative, NaN and infinite lengths).
Value arrayOfLength(Heap& heap, double len) {
    const auto n = static_cast<uint64_t>(toInteger(len));
    if (n > static_cast<uint64_t>(kMaxArrayGrowth)) return NewArray(heap);
    return NewArray(heap, std::vector<Value>(static_cast<size_t>(n)));
}

// Array.from: the items of `iterate`, each replaced by mapFn(item, index) when a function is
// given.
Value arrayFrom(VM& vm, Args args) {
    std::vector<Value> items = iterate(vm.heap(), argAt(args, 0));
    const Value& mapFn = argAt(args, 1);
    if (isCallable(mapFn)) {
        for (size_t i = 0; i < items.size(); ++i) {
            const Value call[2] = {items[i], Value::Num(static_cast<double>(i))};
            items[i] = vm.callValue(mapFn, call);
        }
    }
    return NewArray(vm.heap(), std::move(items));
}

void installArrayStatics(VM& vm, Object& statics) {
    setNative(vm, statics, "isArray",
              [](Args args) { return Value::Bool(argAt(args, 0).kind() == Kind::kArray); });
    setNative(vm, statics, "of", [&vm](Args args) {
        return NewArray(vm.heap(), std::vector<Value>(args.begin(), args.end()));
    });
    setNative(vm, statics, "from", [&vm](Args args) { return arrayFrom(vm, args); });
}

void installNumberStatics(VM& vm, Object& statics) {
    statics.Set("MAX_SAFE_INTEGER", Value::Num(9007199254740991.0));
    statics.Set("MIN_SAFE_INTEGER", Value::Num(-9007199254740991.0));
    statics.Set("MAX_VALUE", Value::Num(std::numeric_limits<double>::max()));
    statics.Set("MIN_VALUE", Value::Num(std::numeric_limits<double>::denorm_min()));
    statics.Set("EPSILON", Value::Num(std::nextafter(1.0, 2.0) - 1.0));
    statics.Set("POSITIVE_INFINITY", Value::Num(std::numeric_limits<double>::infinity()));
    statics.Set("NEGATIVE_INFINITY", Value::Num(-std::numeric_limits<double>::infinity()));
    statics.Set("NaN", Value::Num(std::numeric_limits<double>::quiet_NaN()));

    // The tests take numbers only; nothing is converted.
    setNative(vm, statics, "isInteger", [](Args args) {
        const Value& v = argAt(args, 0);
        if (!isNumber(v)) return Value::Bool(false);
        const double d = toNum(v);
        return Value::Bool(std::isfinite(d) && d == std::trunc(d));
    });
    setNative(vm, statics, "isSafeInteger", [](Args args) {
        const Value& v = argAt(args, 0);
        if (!isNumber(v)) return Value::Bool(false);
        const double d = toNum(v);
        return Value::Bool(d == std::trunc(d) && std::fabs(d) <= 9007199254740991.0);
    });
    setNative(vm, statics, "isFinite", [](Args args) {
        const Value& v = argAt(args, 0);
        return Value::Bool(isNumber(v) && std::isfinite(toNum(v)));
    });
    setNative(vm, statics, "isNaN", [](Args args) {
        const Value& v = argAt(args, 0);
        return Value::Bool(isNumber(v) && std::isnan(toNum(v)));
    });
    setNative(vm, statics, "parseFloat",
              [](Args args) { return Value::Num(parseFloatPrefix(toStr(argAt(args, 0)))); });
    // Unlike the global parseInt, any radix goes on unchanged (0 still chooses by the text).
    setNative(vm, statics, "parseInt", [](Args args) {
        const int64_t radix = args.size() > 1 ? toInteger(toNum(args[1])) : 0;
        return Value::Num(parseIntPrefix(toStr(argAt(args, 0)), radix));
    });
}

// String.fromCharCode and String.fromCodePoint: each argument's low 32 bits as a signed code
// point in UTF-8, U+FFFD for one that is no Unicode scalar value.
Value fromCodes(Args args) {
    std::string out;
    for (const Value& v : args) {
        const auto low = static_cast<uint32_t>(static_cast<uint64_t>(toInteger(toNum(v))));
        const auto cp = static_cast<int32_t>(low);
        base::utf8::AppendRune(out, cp < 0 ? base::utf8::kRuneError : static_cast<char32_t>(cp));
        if (out.size() > kMaxStringLength) throw jsFault{ErrStringLength()};
    }
    return Value::String(out);
}

// String.raw: each piece's text, then the substitution after it when one was passed. The
// pieces are the "raw" list of a template's strings array, else the first argument's items.
Value stringRaw(VM& vm, Args args) {
    if (args.empty()) return Value::String("");
    std::vector<Value> pieces;
    const Array* strings = args[0].as<Array>();
    const Value* raw = strings != nullptr && strings->Extra ? strings->Extra->Find("raw") : nullptr;
    if (raw != nullptr && raw->kind() == Kind::kArray) {
        pieces = raw->as<Array>()->Elems;
    } else {
        pieces = iterate(vm.heap(), args[0]);
    }
    std::string out;
    auto append = [&out](const Value& v) {
        out += toStr(v);
        if (out.size() > kMaxStringLength) throw jsFault{ErrStringLength()};
    };
    for (size_t i = 0; i < pieces.size(); ++i) {
        append(pieces[i]);
        if (i + 1 < args.size()) append(args[i + 1]);
    }
    return Value::String(out);
}

// The symbol with `description`: "@@symbol:" and its text.
Value symbolFor(VM& vm, const Value& description) {
    return Value(vm.concat(Str("@@symbol:"), toStr(description)));
}

}  // namespace

void installArrayCtor(VM& vm) {
    Ref<natObj> array = newFnObj(vm, "Array", [&vm](Args args) {
        if (args.size() == 1 && isNumber(args[0])) return arrayOfLength(vm.heap(), toNum(args[0]));
        return NewArray(vm.heap(), std::vector<Value>(args.begin(), args.end()));
    });
    installArrayStatics(vm, array->EnsureProps(vm.heap()));
    vm.global().set("Array", Value(array));
}

void installNumber(VM& vm) {
    Ref<natObj> number = newFnObj(
        vm, "Number", [](Args args) { return Value::Num(args.empty() ? 0 : toNum(args[0])); });
    installNumberStatics(vm, number->EnsureProps(vm.heap()));
    vm.global().set("Number", Value(number));
    vm.global().set("NaN", Value::Num(std::numeric_limits<double>::quiet_NaN()));
    vm.global().set("Infinity", Value::Num(std::numeric_limits<double>::infinity()));
    // Unlike Number.isFinite, the global converts its argument first.
    vm.global().set("isFinite", Value(NewNative(vm.heap(), [](Args args) {
                        return Value::Bool(std::isfinite(toNum(argAt(args, 0))));
                    })));
}

void installStringCtor(VM& vm) {
    Ref<natObj> string = newFnObj(vm, "String", [](Args args) {
        return args.empty() ? Value::String("") : Value::String(toStr(args[0]));
    });
    Object& statics = string->EnsureProps(vm.heap());
    setNative(vm, statics, "fromCharCode", fromCodes);
    setNative(vm, statics, "fromCodePoint", fromCodes);
    setNative(vm, statics, "raw", [&vm](Args args) { return stringRaw(vm, args); });
    vm.global().set("String", Value(string));

    vm.global().set("Boolean", Value(newFnObj(vm, "Boolean", [](Args args) {
                        return Value::Bool(!args.empty() && isTruthy(args[0]));
                    })));

    Ref<natObj> symbol =
        newFnObj(vm, "Symbol", [&vm](Args args) { return symbolFor(vm, argAt(args, 0)); });
    Object& symbols = symbol->EnsureProps(vm.heap());
    symbols.Set("iterator", Value::String("@@iterator"));
    symbols.Set("asyncIterator", Value::String("@@asyncIterator"));
    setNative(vm, symbols, "for", [&vm](Args args) { return symbolFor(vm, argAt(args, 0)); });
    vm.global().set("Symbol", Value(symbol));
}

}  // namespace zelko::js
