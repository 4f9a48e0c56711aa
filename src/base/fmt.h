#pragma once

// The system's printf-style formatting, one implementation for all output.
//
// %v is the default form: lists "[a b]", maps "map[k:v]" with sorted keys, errors their
// message, durations "1.5s", empty optionals and nullptr "<nil>", types with a String()
// member through it. %+v is %v; %#v quotes strings, writes unsigned integers in 0x hex and
// lists and maps with their type ("[]int{1, 2}").
// Integers: %d %b %o %O %x %X %c %q %U. Floats: %e %E %f %F %g %G. Strings: %s %q %x %X.
// Bool: %t. Pointers: %p. %w: an Error, printed as %v (Errorf keeps it as the cause). %%.
// Flags + - # 0 and space; width and precision, also `*` from an int argument. Widths count
// code points, not bytes; a precision cuts strings in code points. Verbs apply to the
// elements of lists and maps. Misuse prints a mark instead of failing: "%!d(string=hi)",
// "%!d(MISSING)", "%!(EXTRA int=1, string=a)", "%!z(int=5)", "%!(NOVERB)".
//
// `char` is a byte and prints as a number; `char32_t` is a code point and prints as the
// character under %v, %s and %c, as a number under %d.

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace zelko::base {

namespace internal {

struct FmtArg;

// Receives the elements of a list or the entries of a map while it is formatted.
class FmtSink {
  public:
    virtual void Item(const FmtArg& item) = 0;
    virtual void Entry(const FmtArg& key, const FmtArg& value) = 0;

  protected:
    ~FmtSink() = default;
};

// One argument, type-erased; it borrows the value, which outlives the formatting call.
struct FmtArg {
    enum class Kind : uint8_t {
        Nil,
        Bool,
        Int,
        Uint,
        Float,
        String,
        Rune,
        Error,
        Pointer,
        Duration,
        List,
        Map,
        Stringer,
    };
    struct Str {
        const char* data;
        size_t size;
    };
    struct Container {
        const void* obj;
        void (*visit)(const void* obj, FmtSink& sink);
        void (*type_name)(std::string& out);
    };
    struct Custom {
        const void* obj;
        void (*string)(const void* obj, std::string& out);
    };

    Kind kind = Kind::Nil;
    uint8_t bits = 64;           // floats: 32 or 64, for the shortest form
    const char* type = "<nil>";  // name in misuse marks (containers: see type_name)
    union {
        bool b;
        int64_t i;
        uint64_t u;
        double f;
        char32_t r;
        const void* p;
        Str s;
        const base::Error* err;
        Container c;
        Custom x;
    };

    FmtArg() : u(0) {}
};

template <typename T>
FmtArg MakeFmtArg(const T& v);

template <typename T>
concept FmtHasString = requires(const T& t) {
    { t.String() } -> std::convertible_to<std::string>;
};

template <typename T>
concept FmtIsMap = requires(const T& t) {
    typename T::key_type;
    typename T::mapped_type;
    t.begin();
    t.end();
};

template <typename T>
concept FmtIsRange = requires(const T& t) {
    std::begin(t);
    std::end(t);
};

template <typename T>
struct FmtIsOptional : std::false_type {};
template <typename T>
struct FmtIsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct FmtIsDuration : std::false_type {};
template <typename R, typename P>
struct FmtIsDuration<std::chrono::duration<R, P>> : std::true_type {};

template <typename T>
constexpr const char* FmtIntName() {
    if constexpr (std::is_same_v<T, bool>) return "bool";
    if constexpr (std::is_same_v<T, char> || std::is_same_v<T, unsigned char>) return "uint8";
    if constexpr (std::is_signed_v<T>) {
        if constexpr (std::is_same_v<T, int>) return "int";
        if constexpr (sizeof(T) == 1) return "int8";
        if constexpr (sizeof(T) == 2) return "int16";
        if constexpr (sizeof(T) == 4) return "int32";
        return "int64";
    } else {
        if constexpr (std::is_same_v<T, unsigned>) return "uint";
        if constexpr (sizeof(T) == 2) return "uint16";
        if constexpr (sizeof(T) == 4) return "uint32";
        return "uint64";
    }
}

// The name of a non-container T in misuse marks.
template <typename T>
constexpr const char* FmtScalarName() {
    if constexpr (std::is_same_v<T, char32_t>)
        return "rune";
    else if constexpr (std::is_enum_v<T>)
        return FmtIntName<std::underlying_type_t<T>>();
    else if constexpr (std::is_integral_v<T>)
        return FmtIntName<T>();
    else if constexpr (std::is_floating_point_v<T>)
        return sizeof(T) == sizeof(float) ? "float32" : "float64";
    else if constexpr (std::is_same_v<T, std::nullptr_t>)
        return "<nil>";
    else if constexpr (std::is_same_v<T, base::Error>)
        return "error";
    else if constexpr (FmtIsDuration<T>::value)
        return "duration";
    else if constexpr (std::is_convertible_v<const T&, std::string_view>)
        return "string";
    else if constexpr (FmtHasString<T>)
        return "object";
    else
        return "pointer";
}

// The name of T in misuse marks ("int", "[]string", "map[string]int").
template <typename T>
void FmtAppendTypeName(std::string& out);

template <typename C>
void FmtVisitList(const void* obj, FmtSink& sink) {
    using E = std::iter_value_t<decltype(std::begin(std::declval<const C&>()))>;
    for (auto&& e : *static_cast<const C*>(obj)) {
        const E& elem = e;
        sink.Item(MakeFmtArg(elem));
    }
}

template <typename C>
void FmtVisitMap(const void* obj, FmtSink& sink) {
    for (const auto& [k, v] : *static_cast<const C*>(obj)) sink.Entry(MakeFmtArg(k), MakeFmtArg(v));
}

template <typename T>
void FmtCallString(const void* obj, std::string& out) {
    out += static_cast<const T*>(obj)->String();
}

template <typename T>
FmtArg MakeFmtArg(const T& v) {
    FmtArg a;
    a.type = FmtScalarName<T>();
    if constexpr (std::is_same_v<T, bool>) {
        a.kind = FmtArg::Kind::Bool;
        a.b = v;
    } else if constexpr (std::is_same_v<T, char32_t>) {
        a.kind = FmtArg::Kind::Rune;
        a.r = v;
    } else if constexpr (std::is_enum_v<T>) {
        a = MakeFmtArg(static_cast<std::underlying_type_t<T>>(v));
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char>) {
        a.kind = FmtArg::Kind::Int;
        a.i = v;
    } else if constexpr (std::is_integral_v<T>) {
        a.kind = FmtArg::Kind::Uint;
        a.u = static_cast<std::make_unsigned_t<T>>(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        a.kind = FmtArg::Kind::Float;
        a.bits = sizeof(T) == sizeof(float) ? 32 : 64;
        a.f = static_cast<double>(v);
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        // Nil.
    } else if constexpr (std::is_same_v<T, char*> || std::is_same_v<T, const char*>) {
        if (v != nullptr) a = MakeFmtArg(std::string_view(v));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view> && !std::is_array_v<T>) {
        std::string_view s = v;
        a.kind = FmtArg::Kind::String;
        a.s = {s.data(), s.size()};
    } else if constexpr (std::is_array_v<T> &&
                         std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>) {
        // A string literal or char buffer: up to its first NUL.
        size_t n = 0;
        while (n < std::extent_v<T> && v[n] != '\0') ++n;
        a = MakeFmtArg(std::string_view(v, n));
    } else if constexpr (std::is_same_v<T, base::Error>) {
        a.kind = FmtArg::Kind::Error;
        a.err = &v;
    } else if constexpr (FmtIsDuration<T>::value) {
        a.kind = FmtArg::Kind::Duration;
        a.i = std::chrono::duration_cast<std::chrono::nanoseconds>(v).count();
    } else if constexpr (FmtIsOptional<T>::value) {
        if (v.has_value()) a = MakeFmtArg(*v);
    } else if constexpr (FmtHasString<T>) {
        a.kind = FmtArg::Kind::Stringer;
        a.x = {&v, &FmtCallString<T>};
    } else if constexpr (std::is_pointer_v<T>) {
        a.kind = FmtArg::Kind::Pointer;
        a.p = reinterpret_cast<const void*>(v);
    } else if constexpr (FmtIsMap<T>) {
        a.kind = FmtArg::Kind::Map;
        a.c = {&v, &FmtVisitMap<T>, &FmtAppendTypeName<T>};
    } else if constexpr (FmtIsRange<T>) {
        a.kind = FmtArg::Kind::List;
        a.c = {&v, &FmtVisitList<T>, &FmtAppendTypeName<T>};
    } else {
        static_assert(sizeof(T) == 0, "Sprintf: no text form for this type; give it String()");
    }
    return a;
}

template <typename T>
void FmtAppendTypeName(std::string& out) {
    if constexpr (FmtIsMap<T>) {
        out += "map[";
        FmtAppendTypeName<std::remove_cv_t<typename T::key_type>>(out);
        out += ']';
        FmtAppendTypeName<std::remove_cv_t<typename T::mapped_type>>(out);
    } else if constexpr (FmtIsRange<T> && !std::is_convertible_v<const T&, std::string_view> &&
                         !FmtHasString<T>) {
        out += "[]";
        FmtAppendTypeName<std::iter_value_t<decltype(std::begin(std::declval<const T&>()))>>(out);
    } else if constexpr (FmtIsOptional<T>::value) {
        FmtAppendTypeName<typename T::value_type>(out);
    } else {
        out += FmtScalarName<T>();
    }
}

// The one implementation behind Sprintf and Errorf. When `wrapped` is not null, it receives
// the first Error consumed by %w.
void AppendFormat(std::string& out, std::string_view format, const FmtArg* args, size_t n,
                  const base::Error** wrapped);
// Behind Sprint (line = false) and Sprintln (line = true).
void AppendPrint(std::string& out, const FmtArg* args, size_t n, bool line);
Error MakeErrorf(std::string text, const base::Error* wrapped);

}  // namespace internal

template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
    std::string out;
    if constexpr (sizeof...(Args) == 0) {
        internal::AppendFormat(out, format, nullptr, 0, nullptr);
    } else {
        const internal::FmtArg argv[] = {internal::MakeFmtArg(args)...};
        internal::AppendFormat(out, format, argv, sizeof...(Args), nullptr);
    }
    return out;
}

// An error whose text is Sprintf's; the Error consumed by the first %w becomes its cause
// (and gives it its code), so Is() finds it through the chain.
template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
    std::string out;
    const base::Error* wrapped = nullptr;
    if constexpr (sizeof...(Args) == 0) {
        internal::AppendFormat(out, format, nullptr, 0, &wrapped);
    } else {
        const internal::FmtArg argv[] = {internal::MakeFmtArg(args)...};
        internal::AppendFormat(out, format, argv, sizeof...(Args), &wrapped);
    }
    return internal::MakeErrorf(std::move(out), wrapped);
}

// The operands in their default form, a blank between two operands when neither is a string.
template <typename... Args>
std::string Sprint(const Args&... args) {
    std::string out;
    if constexpr (sizeof...(Args) > 0) {
        const internal::FmtArg argv[] = {internal::MakeFmtArg(args)...};
        internal::AppendPrint(out, argv, sizeof...(Args), false);
    }
    return out;
}

// The operands in their default form, blanks between all of them, a line end after.
template <typename... Args>
std::string Sprintln(const Args&... args) {
    std::string out;
    if constexpr (sizeof...(Args) == 0) {
        out += '\n';
    } else {
        const internal::FmtArg argv[] = {internal::MakeFmtArg(args)...};
        internal::AppendPrint(out, argv, sizeof...(Args), true);
    }
    return out;
}

}  // namespace zelko::base
