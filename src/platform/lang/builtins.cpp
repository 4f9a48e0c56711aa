#include "platform/lang/builtins.h"

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/strconv.h"
#include "base/time.h"
#include "base/utf8.h"
#include "platform/lang/compare.h"
#include "platform/lang/format.h"
#include "platform/lang/interp_internal.h"

namespace zelko::lang {

namespace {

using Args = std::vector<ValueRef>;

// The text of argument `i` when it is a string; empty for any other value or none.
std::string_view textOf(const Args& a, size_t i) {
    return i < a.size() && a[i]->Type == TypeString ? std::string_view(a[i]->Str)
                                                    : std::string_view();
}

// A float truncated as ToInt does: NaN and values beyond the 64-bit range give the
// smallest int.
int64_t truncated(double f) {
    return internal::FloatToInt(f);
}

// The text forms of `values` with `sep` between two of them.
std::string joinedTexts(std::span<const ValueRef> values, std::string_view sep) {
    std::string out;
    for (size_t k = 0; k < values.size(); ++k) {
        if (k > 0) out += sep;
        out += values[k]->String();
    }
    return out;
}

// `int` of a text: an integer with its base prefix, else a float truncated, else 0.
int64_t intOfText(std::string_view s) {
    if (auto n = base::strconv::ParseInt(s, 0); n.ok()) return *n;
    if (auto f = base::strconv::ParseFloat(s); f.ok()) return truncated(*f);
    return 0;
}

// Sorts in ascending ValLess order, bottom-up by merging. ValLess is no strict weak order
// over a mix of strings and numbers, or with NaN, and std::sort can then run past the ends;
// a merge only ever compares the heads of two runs, so any answers keep it in bounds.
void mergeSort(std::vector<ValueRef>& v) {
    const size_t n = v.size();
    std::vector<ValueRef> buf(n);
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n);
            const size_t hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) buf[k++] = std::move(ValLess(*v[j], *v[i]) ? v[j++] : v[i++]);
            while (i < mid) buf[k++] = std::move(v[i++]);
            while (j < hi) buf[k++] = std::move(v[j++]);
        }
        v.swap(buf);
    }
}

// The ints from `start` toward `stop` by `step`, stop excluded, at most kMaxRangeLength.
ValueRef rangeOf(int64_t start, int64_t stop, int64_t step) {
    if (step == 0 || (step > 0 && start >= stop) || (step < 0 && start <= stop))
        return ArrayVal({});
    // Counted in unsigned arithmetic: the distance and the step may not fit in an int64.
    const uint64_t distance =
        step > 0 ? uint64_t(stop) - uint64_t(start) : uint64_t(start) - uint64_t(stop);
    const uint64_t stride = step > 0 ? uint64_t(step) : ~uint64_t(step) + 1;
    uint64_t count = distance / stride + (distance % stride != 0 ? 1 : 0);
    count = std::min<uint64_t>(count, kMaxRangeLength);
    std::vector<ValueRef> out;
    out.reserve(static_cast<size_t>(count));
    for (uint64_t k = 0; k < count; ++k)
        out.push_back(IntVal(static_cast<int64_t>(uint64_t(start) + k * uint64_t(step))));
    return ArrayVal(std::move(out));
}

// A uniform draw from [0, span), span > 0: draws below 2^64 mod span are thrown back so
// every result is equally likely.
uint64_t drawBelow(BuiltinHost& host, uint64_t span) {
    const uint64_t reject = (0 - span) % span;
    uint64_t r = host.NextRandom();
    // NOTE: a real generator rejects with a chance below one half per draw; the bound only
    // keeps a generator that repeats itself from holding the script for ever.
    for (int tries = 0; r < reject && tries < 64; ++tries) r = host.NextRandom();
    return r % span;
}

std::string reversedText(std::string_view s) {
    std::vector<char32_t> runes;
    while (!s.empty()) {
        const auto d = base::utf8::DecodeRune(s);
        runes.push_back(d.rune);
        s.remove_prefix(static_cast<size_t>(d.size));
    }
    std::string out;
    out.reserve(runes.size());
    for (auto it = runes.rbegin(); it != runes.rend(); ++it) base::utf8::AppendRune(out, *it);
    return out;
}

ValueRef splitText(std::string_view s, std::string_view sep) {
    std::vector<ValueRef> out;
    if (sep.empty()) {
        while (!s.empty()) {
            const auto len = static_cast<size_t>(base::utf8::DecodeRune(s).size);
            out.push_back(StringVal(std::string(s.substr(0, len))));
            s.remove_prefix(len);
        }
        return ArrayVal(std::move(out));
    }
    for (size_t at; (at = s.find(sep)) != std::string_view::npos; s.remove_prefix(at + sep.size()))
        out.push_back(StringVal(std::string(s.substr(0, at))));
    out.push_back(StringVal(std::string(s)));
    return ArrayVal(std::move(out));
}

// "0x" or "0b", then the digits of the magnitude, a minus sign between the two.
ValueRef prefixedDigits(const Args& a, const char* prefix, int radix) {
    const int64_t v = a.empty() ? 0 : a[0]->ToInt();
    return StringVal(prefix + base::strconv::FormatInt(v, radix));
}

// One argument's ToFloat through `f`, as a float; 0.0 without an argument.
BuiltinFn floatFn(double (*f)(double)) {
    return [f](const Args& a) { return FloatVal(a.empty() ? 0.0 : f(a[0]->ToFloat())); };
}

// One argument's ToFloat rounded by `f`, as an int the way ToInt truncates; 0 without one.
BuiltinFn roundingFn(double (*f)(double)) {
    return [f](const Args& a) { return IntVal(a.empty() ? 0 : truncated(f(a[0]->ToFloat()))); };
}

// The argument that wins against every later one by `wins`; ties keep the earlier one.
BuiltinFn choiceFn(bool (*wins)(const Value& candidate, const Value& choice)) {
    return [wins](const Args& a) {
        if (a.empty()) return Nil();
        ValueRef choice = a[0];
        for (size_t k = 1; k < a.size(); ++k)
            if (wins(*a[k], *choice)) choice = a[k];
        return choice;
    };
}

BuiltinFn printFn(BuiltinHost& host) {
    return [&host](const Args& a) {
        host.Emit(joinedTexts(a, " ") + '\n');
        return Nil();
    };
}

ValueRef intOf(const Args& a) {
    if (a.empty()) return IntVal(0);
    const Value& x = *a[0];
    switch (x.Type) {
        case TypeInt:
            return a[0];
        case TypeFloat:
        case TypeBool:
            return IntVal(x.ToInt());
        case TypeString:
            return IntVal(intOfText(x.Str));
        default:
            return IntVal(0);
    }
}

ValueRef floatOf(const Args& a) {
    if (a.empty()) return FloatVal(0.0);
    const Value& x = *a[0];
    switch (x.Type) {
        case TypeInt:
            return FloatVal(x.ToFloat());
        case TypeFloat:
            return a[0];
        case TypeString: {
            // A number beyond the float range fails the parse, as bad syntax does.
            auto f = base::strconv::ParseFloat(x.Str);
            return FloatVal(f.ok() ? *f : 0.0);
        }
        default:
            return FloatVal(0.0);
    }
}

ValueRef lenOf(const Args& a) {
    if (a.empty()) return IntVal(0);
    const Value& x = *a[0];
    switch (x.Type) {
        case TypeString:
            return IntVal(int64_t(x.Str.size()));
        case TypeArray:
            return IntVal(int64_t(x.Array.size()));
        case TypeMap:
            return IntVal(int64_t(x.Map.size()));
        default:
            return IntVal(0);
    }
}

ValueRef rangeCall(const Args& a) {
    switch (a.size()) {
        case 1:
            return rangeOf(0, a[0]->ToInt(), 1);
        case 2:
            return rangeOf(a[0]->ToInt(), a[1]->ToInt(), 1);
        case 3:
            return rangeOf(a[0]->ToInt(), a[1]->ToInt(), a[2]->ToInt());
        default:
            return ArrayVal({});
    }
}

ValueRef appendTo(const Args& a) {
    if (a.empty() || a[0]->Type != TypeArray) return Nil();
    // NOTE: values are shared, so appending changes the very array the caller holds.
    for (size_t k = 1; k < a.size(); ++k) a[0]->Array.push_back(a[k]);
    return a[0];
}

ValueRef sortedCopy(const Args& a) {
    if (a.empty() || a[0]->Type != TypeArray) return Nil();
    std::vector<ValueRef> elems = a[0]->Array;
    mergeSort(elems);
    return ArrayVal(std::move(elems));
}

ValueRef reversedCopy(const Args& a) {
    if (a.empty()) return Nil();
    const Value& x = *a[0];
    if (x.Type == TypeString) return StringVal(reversedText(x.Str));
    if (x.Type != TypeArray) return Nil();
    return ArrayVal(std::vector<ValueRef>(x.Array.rbegin(), x.Array.rend()));
}

ValueRef mapKeys(const Args& a) {
    std::vector<ValueRef> out;
    if (!a.empty() && a[0]->Type == TypeMap)
        for (const auto& [k, v] : a[0]->Map) out.push_back(StringVal(k));
    return ArrayVal(std::move(out));
}

ValueRef mapValues(const Args& a) {
    std::vector<ValueRef> out;
    if (!a.empty() && a[0]->Type == TypeMap)
        for (const auto& [k, v] : a[0]->Map) out.push_back(v);
    return ArrayVal(std::move(out));
}

ValueRef absOf(const Args& a) {
    if (a.empty()) return IntVal(0);
    const Value& x = *a[0];
    if (x.Type == TypeFloat) return FloatVal(std::fabs(x.Float));
    if (x.Type != TypeInt && x.Type != TypeBool) return IntVal(0);
    // Negated in unsigned arithmetic: the smallest int stays itself.
    const int64_t v = x.ToInt();
    return IntVal(v < 0 ? static_cast<int64_t>(~uint64_t(v) + 1) : v);
}

ValueRef powOf(const Args& a) {
    return FloatVal(a.size() < 2 ? 0.0 : std::pow(a[0]->ToFloat(), a[1]->ToFloat()));
}

ValueRef chrOf(const Args& a) {
    if (a.empty()) return StringVal("");
    // The low 32 bits as a signed code: a negative one is no character.
    const auto code = static_cast<int32_t>(static_cast<uint32_t>(a[0]->ToInt()));
    std::string out;
    base::utf8::AppendRune(out, code < 0 ? base::utf8::kRuneError : char32_t(code));
    return StringVal(std::move(out));
}

ValueRef ordOf(const Args& a) {
    const std::string_view s = textOf(a, 0);
    return IntVal(s.empty() ? 0 : static_cast<unsigned char>(s[0]));
}

ValueRef joinOf(const Args& a) {
    if (a.size() < 2 || a[0]->Type != TypeArray) return StringVal("");
    return StringVal(joinedTexts(a[0]->Array, textOf(a, 1)));
}

ValueRef splitOf(const Args& a) {
    if (a.size() < 2 || a[0]->Type != TypeString) return ArrayVal({});
    return splitText(a[0]->Str, textOf(a, 1));
}

ValueRef errorOf(const Args& a) {
    return StringVal("error: " + (a.empty() ? std::string("error") : a[0]->String()));
}

}  // namespace

void RegisterBuiltins(Env& global, BuiltinHost& host) {
    auto fn = [](BuiltinFn f) { return BuiltinVal(std::move(f)); };
    const std::pair<const char*, ValueRef> globals[] = {
        {"print", fn(printFn(host))},
        {"println", fn(printFn(host))},
        {"printf", fn([&host](const Args& a) {
             if (a.empty()) return Nil();
             const std::string text =
                 FormatValues(textOf(a, 0), std::span(a).subspan(1), BoolArgs::AsBool);
             if (!text.empty()) host.Emit(text);
             return Nil();
         })},
        {"sprint", fn([](const Args& a) { return StringVal(joinedTexts(a, " ")); })},
        {"sprintf", fn([](const Args& a) {
             if (a.empty()) return StringVal("");
             return StringVal(
                 FormatValues(textOf(a, 0), std::span(a).subspan(1), BoolArgs::AsText));
         })},
        {"int", fn(intOf)},
        {"float", fn(floatOf)},
        {"str",
         fn([](const Args& a) { return StringVal(a.empty() ? std::string() : a[0]->String()); })},
        {"bool", fn([](const Args& a) { return BoolVal(!a.empty() && a[0]->Truthy()); })},
        {"type", fn([](const Args& a) {
             return StringVal(std::string(TypeName(a.empty() ? TypeNil : a[0]->Type)));
         })},
        {"len", fn(lenOf)},
        {"range", fn(rangeCall)},
        {"append", fn(appendTo)},
        {"sort", fn(sortedCopy)},
        {"reverse", fn(reversedCopy)},
        {"keys", fn(mapKeys)},
        {"values", fn(mapValues)},
        {"abs", fn(absOf)},
        {"min",
         fn(choiceFn([](const Value& c, const Value& choice) { return ValLess(c, choice); }))},
        {"max",
         fn(choiceFn([](const Value& c, const Value& choice) { return ValLess(choice, c); }))},
        {"floor", fn(roundingFn([](double x) { return std::floor(x); }))},
        {"ceil", fn(roundingFn([](double x) { return std::ceil(x); }))},
        {"round", fn(roundingFn([](double x) { return std::round(x); }))},
        {"sqrt", fn(floatFn([](double x) { return std::sqrt(x); }))},
        {"pow", fn(powOf)},
        {"log", fn(floatFn([](double x) { return std::log(x); }))},
        {"sin", fn(floatFn([](double x) { return std::sin(x); }))},
        {"cos", fn(floatFn([](double x) { return std::cos(x); }))},
        {"tan", fn(floatFn([](double x) { return std::tan(x); }))},
        {"PI", FloatVal(3.141592653589793)},
        {"E", FloatVal(2.718281828459045)},
        {"INF", FloatVal(std::numeric_limits<double>::infinity())},
        {"random", fn([&host](const Args&) {
             // The top 53 bits: every float of the form k / 2^53, 1 itself never.
             return FloatVal(double(host.NextRandom() >> 11) * 0x1p-53);
         })},
        {"randint", fn([&host](const Args& a) {
             int64_t lo = 0, hi = 100;
             if (a.size() == 1) hi = a[0]->ToInt();
             if (a.size() >= 2) lo = a[0]->ToInt(), hi = a[1]->ToInt();
             if (lo >= hi) return IntVal(lo);
             // hi - lo may exceed the int64 range but never that of a uint64.
             const uint64_t span = uint64_t(hi) - uint64_t(lo);
             return IntVal(static_cast<int64_t>(uint64_t(lo) + drawBelow(host, span)));
         })},
        {"chr", fn(chrOf)},
        {"ord", fn(ordOf)},
        {"hex", fn([](const Args& a) { return prefixedDigits(a, "0x", 16); })},
        {"bin", fn([](const Args& a) { return prefixedDigits(a, "0b", 2); })},
        {"join", fn(joinOf)},
        {"split", fn(splitOf)},
        {"time", fn([](const Args&) { return IntVal(base::Now().Unix()); })},
        {"clock", fn([](const Args&) { return FloatVal(double(base::Now().UnixNano()) / 1e9); })},
        {"assert", fn([&host](const Args& a) {
             if (!a.empty() && a[0]->Truthy()) return Nil();
             const std::string message = a.size() >= 2 ? a[1]->String() : "assertion failed";
             host.Emit("ASSERT: " + message + '\n');
             return Nil();
         })},
        {"error", fn(errorOf)},
        {"input", fn([&host](const Args& a) {
             if (!a.empty()) host.WriteStdout(a[0]->String());
             return StringVal("");
         })},
        {"exit", fn([](const Args& a) { return IntVal(a.empty() ? 0 : a[0]->ToInt()); })},
    };
    for (const auto& [name, value] : globals) global.SetLocal(name, value);
}

}  // namespace zelko::lang
