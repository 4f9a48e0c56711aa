#pragma once

// JSON: a byte-exact encoder (the streaming Writer and records described once with
// ZELKO_JSON_FIELDS) and a decoder whose error texts name the first fault of the input.
//
// Encoding: members in the order the record declares them; `<` `>` `&` as \u003c \u003e
// \u0026, U+2028 and U+2029 escaped, other control characters as \n \r \t or \u00XX,
// invalid UTF-8 bytes as U+FFFD; integers in plain decimal, floats in the shortest form that
// reads back (exponent only below 1e-6 or from 1e21); map keys in byte order.
//
// Decoding: unknown keys are ignored; a key matches a field exactly, else without regard to
// case; a JSON null leaves a field as it is (an optional becomes empty); a value of the wrong
// kind fails with "json: cannot unmarshal string into value of type int64".
//
// A type of another package gets a JSON form of its own by declaring, beside it,
//   void EncodeJSON(json::Writer&, const T&);
//   Result<void> DecodeJSON(const json::Value&, T&);   // never sees a null
// (found by argument-dependent lookup); such a value is never "empty" for OmitEmpty.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zelko::base::json {

class Value;
struct Member;
namespace internal {
class Parser;
}

// Nesting deeper than this many arrays and objects is refused by the decoder.
inline constexpr size_t kMaxDepth = 10000;

// A JSON text embedded unchanged (not re-quoted) in the output, such as the argument of a
// message. On output it is checked and compacted; empty is written as null.
class RawJSON {
  public:
    RawJSON() = default;
    RawJSON(std::string text) : text_(std::move(text)) {}
    RawJSON(std::string_view text) : text_(text) {}
    RawJSON(const char* text) : text_(text) {}

    const std::string& str() const { return text_; }
    bool empty() const { return text_.empty(); }
    size_t size() const { return text_.size(); }
    bool operator==(const RawJSON&) const = default;

  private:
    std::string text_;
};

// Streaming encoder. Commas and colons are placed by the writer; the caller keeps the calls
// balanced. The first failure (a NaN, an infinity, raw text that is not JSON) is kept and
// reported by Finish.
class Writer {
  public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The key of the next member of the open object.
    void Key(std::string_view key);
    void String(std::string_view s);
    void Int(int64_t v);
    void Uint(uint64_t v);
    // NaN and infinities fail the writer ("json: unsupported value: NaN").
    void Double(double v);
    void Float(float v);
    void Bool(bool v);
    void Null();
    // One already-encoded JSON value, compacted; text that is not exactly one JSON value
    // fails the writer.
    void Raw(std::string_view json);

    // Records a failure; only the first one is kept.
    void Fail(Error err);
    bool ok() const { return !err_.has_value(); }
    // The text written so far (possibly incomplete).
    const std::string& Text() const { return out_; }
    // The whole text, or the first failure.
    Result<std::string> Finish() &&;

  private:
    void beforeValue();

    std::string out_;
    bool needComma_ = false;
    std::optional<Error> err_;
};

enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

// A decoded JSON value. Numbers keep their decimal text; objects keep their members in the
// order they were read or set (SortKeys puts them in byte order).
class Value {
  public:
    Value();
    ~Value();
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;

    static Value Bool(bool b);
    static Value Int(int64_t v);
    static Value Uint(uint64_t v);
    // Fails for NaN and infinities.
    static Result<Value> Double(double v);
    static Value String(std::string s);
    static Value Array();
    static Value Object();

    Kind kind() const { return kind_; }
    bool IsNull() const { return kind_ == Kind::Null; }
    bool IsBool() const { return kind_ == Kind::Bool; }
    bool IsNumber() const { return kind_ == Kind::Number; }
    bool IsString() const { return kind_ == Kind::String; }
    bool IsArray() const { return kind_ == Kind::Array; }
    bool IsObject() const { return kind_ == Kind::Object; }

    // False unless this is the literal true.
    bool AsBool() const { return kind_ == Kind::Bool && bool_; }
    // A string's content or a number's decimal text; empty for the other kinds.
    const std::string& Text() const { return text_; }
    // The number as an integer or float; fails with the decoder's type-mismatch texts when
    // this is not a number or the number does not fit.
    Result<int64_t> AsInt64() const;
    Result<uint64_t> AsUint64() const;
    Result<double> AsDouble() const;

    // Elements of an array (empty for other kinds).
    const std::vector<Value>& Items() const { return items_; }
    std::vector<Value>& Items() { return items_; }
    // Members of an object (empty for other kinds).
    const std::vector<Member>& Members() const;
    std::vector<Member>& Members();
    // The member named exactly `key`, or nullptr.
    const Value* Find(std::string_view key) const;
    Value* Find(std::string_view key);

    // Sets a member (replacing one of the same key); a value of another kind becomes an
    // empty object first.
    void Set(std::string key, Value v);
    // Appends an element; a value of another kind becomes an empty array first.
    void Push(Value v);
    // Puts the members of this object and of every object inside it in byte order of keys.
    void SortKeys();

    // Same kind and content; numbers compare by their text.
    bool operator==(const Value& other) const;

  private:
    friend class internal::Parser;

    Kind kind_ = Kind::Null;
    bool bool_ = false;
    std::string text_;
    std::vector<Value> items_;
    std::vector<Member> members_;
    // Where the value stood in the text it was parsed from; equal when it was not parsed.
    size_t begin_ = 0;
    size_t end_ = 0;
};

struct Member {
    std::string key;
    Value value;
    bool operator==(const Member& other) const = default;
};

// Parses one JSON text (white space around it allowed, nothing else). Fails with Malformed
// and the decoder's text: "unexpected end of JSON input", "invalid character 'x' looking for
// beginning of value", "invalid character '[' exceeded max depth", ...
Result<Value> Parse(std::string_view text);
// Where the string literal whose content starts at `from` ends: the offset of its closing
// quote (one that no odd run of backslashes escapes), or s.size() when it has none.
size_t StringLiteralEnd(std::string_view s, size_t from);
// Checks that `text` is one JSON text, with the same errors as Parse.
Result<void> Validate(std::string_view text);
// `json` (one valid JSON text) indented: each element on its own line starting with `prefix`
// and one `indent` per level; the first line has no prefix; empty arrays and objects stay
// "[]" and "{}".
Result<std::string> Indent(std::string_view json, std::string_view prefix, std::string_view indent);

// Options of a described field (see ZELKO_JSON_FIELDS).
namespace field_options {
enum Option : unsigned {
    // Left out when 0, false, "", an empty list or map, an empty optional or empty RawJSON.
    OmitEmpty = 1,
    // An empty list or map is written as null instead of [] or {}.
    EmptyAsNull = 2,
    // A std::string or std::vector<uint8_t> is written as standard padded base64 text.
    Base64 = 4,
};
// The fields of this described member appear at the top level of the record; a field of
// the outer record with the same key hides the inner one.
struct EmbedTag {};
inline constexpr EmbedTag Embed{};
}  // namespace field_options
using namespace field_options;

namespace internal {

template <typename T>
struct Tag {};

template <auto Ptr>
struct FieldDesc {
    const char* key;
    unsigned options;
};
template <auto Ptr>
struct EmbedDesc {};

template <typename... F>
struct RecordDesc {
    const char* name;
    std::tuple<F...> fields;
};

template <auto Ptr, typename... O>
constexpr FieldDesc<Ptr> MakeField(const char* key, O... options) {
    static_assert((std::is_same_v<O, Option> && ...),
                  "field options are OmitEmpty, EmptyAsNull, Base64");
    return {key, (0u | ... | static_cast<unsigned>(options))};
}
template <auto Ptr>
constexpr EmbedDesc<Ptr> MakeField(EmbedTag) {
    return {};
}
template <typename... F>
constexpr RecordDesc<F...> MakeRecord(const char* name, F... fields) {
    return {name, {fields...}};
}

// What a decoder needs besides the value: the text it was parsed from, for RawJSON fields.
struct DecodeContext {
    std::string_view source;
};

// One field of a record's flattened table, with its embedded records' fields inlined.
struct FlatField {
    std::string_view key;
    unsigned options;
    int depth;
    bool visible;
    void (*encode)(Writer&, const void* record, unsigned options);
    Result<void> (*decode)(const Value&, void* record, unsigned options, const DecodeContext&);
    bool (*empty)(const void* record);
};

struct RecordTable {
    std::string_view name;
    std::vector<FlatField> fields;
};

// Marks the fields hidden by shallower ones of the same key.
void FinishTable(RecordTable& table);
void EncodeRecord(Writer& w, const RecordTable& table, const void* record);
Result<void> DecodeRecord(const Value& v, const RecordTable& table, void* record,
                          const DecodeContext& ctx);

void EncodeValue(Writer& w, const Value& v);
void EncodeRaw(Writer& w, const RawJSON& raw);
void EncodeBase64(Writer& w, std::string_view bytes);
RawJSON RawOf(const Value& v, const DecodeContext& ctx);
Result<void> DecodeBase64(const Value& v, std::string& out);
Result<void> DecodeBase64(const Value& v, std::vector<uint8_t>& out);
Result<std::string> MarshalIndentText(Result<std::string> compact, std::string_view prefix,
                                      std::string_view indent);

// Unmarshal into a string, which moves the parsed text into `out` rather than copying it: a
// whole file may travel as one string.
Result<void> UnmarshalString(std::string_view text, std::string& out);
// "json: cannot unmarshal <what> into value of type <type>".
Error TypeError(std::string_view what, std::string_view type);
// "string", "number", "object", "array", "bool" or "null".
std::string_view KindName(const Value& v);
Result<void> DecodeSigned(const Value& v, int64_t& out, int64_t min, int64_t max,
                          std::string_view type);
Result<void> DecodeUnsigned(const Value& v, uint64_t& out, uint64_t max, std::string_view type);
Result<void> DecodeFloat(const Value& v, double& out, bool is32, std::string_view type);

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename T, typename C, typename A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

template <typename T>
concept Described = requires {
    zelkoJsonRecord(Tag<T>{});
};
template <typename T>
concept Hooked = requires(Writer& w, const T& v, const Value& j, T& out) {
    EncodeJSON(w, v);
    { DecodeJSON(j, out) } -> std::same_as<Result<void>>;
};

template <typename T>
constexpr bool kUnsupported = false;

template <typename C, typename M>
C classOf(M C::*);
template <typename C, typename M>
M memberOf(M C::*);

template <auto P, auto... Rest, typename C>
decltype(auto) walk(C& obj) {
    if constexpr (sizeof...(Rest) == 0)
        return (obj.*P);
    else
        return walk<Rest...>(obj.*P);
}

template <typename T>
std::string TypeName() {
    if constexpr (std::is_same_v<T, bool>)
        return "bool";
    else if constexpr (std::is_integral_v<T>)
        return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
    else if constexpr (std::is_same_v<T, double>)
        return "float64";
    else if constexpr (std::is_same_v<T, float>)
        return "float32";
    else if constexpr (std::is_same_v<T, std::string>)
        return "string";
    else if constexpr (IsVector<T>::value)
        return "[]" + TypeName<typename T::value_type>();
    else if constexpr (IsStringMap<T>::value)
        return "map[string]" + TypeName<typename T::mapped_type>();
    else if constexpr (IsOptional<T>::value)
        return TypeName<typename T::value_type>();
    else if constexpr (Described<T>)
        return zelkoJsonRecord(Tag<T>{}).name;
    else
        return "value";
}

template <typename T>
void Encode(Writer& w, const T& v, unsigned options);
template <typename T>
Result<void> Decode(const Value& j, T& out, unsigned options, const DecodeContext& ctx);
template <typename T>
bool IsEmpty(const T& v);

template <typename Outer, auto... Path>
void encodeAt(Writer& w, const void* record, unsigned options) {
    Encode(w, walk<Path...>(*static_cast<const Outer*>(record)), options);
}
template <typename Outer, auto... Path>
Result<void> decodeAt(const Value& j, void* record, unsigned options, const DecodeContext& ctx) {
    return Decode(j, walk<Path...>(*static_cast<Outer*>(record)), options, ctx);
}
template <typename Outer, auto... Path>
bool emptyAt(const void* record) {
    return IsEmpty(walk<Path...>(*static_cast<const Outer*>(record)));
}

template <typename Outer, auto... Path>
struct TableBuilder {
    template <auto Ptr>
    static void add(RecordTable& t, int depth, const FieldDesc<Ptr>& f) {
        t.fields.push_back(FlatField{f.key, f.options, depth, true, &encodeAt<Outer, Path..., Ptr>,
                                     &decodeAt<Outer, Path..., Ptr>,
                                     &emptyAt<Outer, Path..., Ptr>});
    }
    template <auto Ptr>
    static void add(RecordTable& t, int depth, const EmbedDesc<Ptr>&) {
        using Inner = decltype(memberOf(Ptr));
        static_assert(Described<Inner>, "an embedded member must be a described record");
        TableBuilder<Outer, Path..., Ptr>::addAll(t, depth + 1, zelkoJsonRecord(Tag<Inner>{}));
    }
    template <typename Rec>
    static void addAll(RecordTable& t, int depth, const Rec& rec) {
        std::apply([&](const auto&... f) { (add(t, depth, f), ...); }, rec.fields);
    }
};

template <typename T>
const RecordTable& TableOf() {
    static const RecordTable table = [] {
        RecordTable t;
        auto rec = zelkoJsonRecord(Tag<T>{});
        t.name = rec.name;
        TableBuilder<T>::addAll(t, 0, rec);
        FinishTable(t);
        return t;
    }();
    return table;
}

template <typename T>
void Encode(Writer& w, const T& v, unsigned options) {
    if constexpr (Hooked<T>) {
        EncodeJSON(w, v);
    } else if constexpr (std::is_same_v<T, bool>) {
        w.Bool(v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        w.Int(v);
    } else if constexpr (std::is_integral_v<T>) {
        w.Uint(v);
    } else if constexpr (std::is_same_v<T, float>) {
        w.Float(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        w.Double(static_cast<double>(v));
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (options & Base64)
            EncodeBase64(w, v);
        else
            w.String(v);
    } else if constexpr (std::is_same_v<T, RawJSON>) {
        EncodeRaw(w, v);
    } else if constexpr (std::is_same_v<T, Value>) {
        EncodeValue(w, v);
    } else if constexpr (IsVector<T>::value) {
        using E = typename T::value_type;
        if constexpr (std::is_same_v<E, uint8_t>) {
            if (options & Base64) {
                EncodeBase64(w,
                             std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
                return;
            }
        }
        if (v.empty() && (options & EmptyAsNull)) {
            w.Null();
            return;
        }
        w.BeginArray();
        for (const auto& e : v) Encode<E>(w, e, 0);
        w.EndArray();
    } else if constexpr (IsStringMap<T>::value) {
        if (v.empty() && (options & EmptyAsNull)) {
            w.Null();
            return;
        }
        w.BeginObject();
        for (const auto& [k, e] : v) {
            w.Key(k);
            Encode(w, e, 0);
        }
        w.EndObject();
    } else if constexpr (IsOptional<T>::value) {
        if (v)
            Encode(w, *v, options);
        else
            w.Null();
    } else if constexpr (Described<T>) {
        EncodeRecord(w, TableOf<T>(), &v);
    } else {
        static_assert(kUnsupported<T>, "no JSON form: describe the type with ZELKO_JSON_FIELDS");
    }
}

template <typename T>
bool IsEmpty(const T& v) {
    if constexpr (Hooked<T> || Described<T>)
        return false;
    else if constexpr (std::is_arithmetic_v<T>)
        return v == T{};
    else if constexpr (std::is_same_v<T, Value>)
        return v.IsNull();
    else if constexpr (IsOptional<T>::value)
        return !v.has_value();
    else
        return v.empty();
}

template <typename T>
Result<void> Decode(const Value& j, T& out, unsigned options, const DecodeContext& ctx) {
    if constexpr (std::is_same_v<T, Value>) {
        out = j;
        return {};
    } else if constexpr (std::is_same_v<T, RawJSON>) {
        out = RawOf(j, ctx);
        return {};
    } else if constexpr (IsOptional<T>::value) {
        if (j.IsNull()) {
            out.reset();
            return {};
        }
        if (!out) out.emplace();
        return Decode(j, *out, options, ctx);
    } else {
        if (j.IsNull()) return {};
        if constexpr (Hooked<T>) {
            return DecodeJSON(j, out);
        } else if constexpr (std::is_same_v<T, bool>) {
            if (!j.IsBool()) return TypeError(KindName(j), "bool");
            out = j.AsBool();
            return {};
        } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
            int64_t v = 0;
            TRY(DecodeSigned(j, v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                             TypeName<T>()));
            out = static_cast<T>(v);
            return {};
        } else if constexpr (std::is_integral_v<T>) {
            uint64_t v = 0;
            TRY(DecodeUnsigned(j, v, std::numeric_limits<T>::max(), TypeName<T>()));
            out = static_cast<T>(v);
            return {};
        } else if constexpr (std::is_floating_point_v<T>) {
            double v = 0;
            TRY(DecodeFloat(j, v, std::is_same_v<T, float>, TypeName<T>()));
            out = static_cast<T>(v);
            return {};
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (options & Base64) return DecodeBase64(j, out);
            if (!j.IsString()) return TypeError(KindName(j), "string");
            out = j.Text();
            return {};
        } else if constexpr (IsVector<T>::value) {
            using E = typename T::value_type;
            if constexpr (std::is_same_v<E, uint8_t>) {
                if (options & Base64) return DecodeBase64(j, out);
            }
            if (!j.IsArray()) return TypeError(KindName(j), TypeName<T>());
            out.clear();
            out.reserve(j.Items().size());
            for (const Value& item : j.Items()) {
                E e{};
                TRY(Decode(item, e, 0, ctx));
                out.push_back(std::move(e));
            }
            return {};
        } else if constexpr (IsStringMap<T>::value) {
            if (!j.IsObject()) return TypeError(KindName(j), TypeName<T>());
            for (const Member& m : j.Members()) {
                typename T::mapped_type e{};
                TRY(Decode(m.value, e, 0, ctx));
                out.insert_or_assign(m.key, std::move(e));
            }
            return {};
        } else if constexpr (Described<T>) {
            if (!j.IsObject()) return TypeError(KindName(j), TypeName<T>());
            return DecodeRecord(j, TableOf<T>(), &out, ctx);
        } else {
            static_assert(kUnsupported<T>,
                          "no JSON form: describe the type with ZELKO_JSON_FIELDS");
        }
    }
}

}  // namespace internal

// Encodes any supported value into a writer (for EncodeJSON hooks of composite types).
template <typename T>
void Encode(Writer& w, const T& v) {
    internal::Encode(w, v, 0);
}
// Decodes a parsed value into `out` (for DecodeJSON hooks of composite types).
template <typename T>
Result<void> Decode(const Value& v, T& out) {
    return internal::Decode(v, out, 0, internal::DecodeContext{});
}

// The compact JSON text of `v`; fails only for NaN, infinities and RawJSON that is not JSON.
template <typename T>
Result<std::string> Marshal(const T& v) {
    Writer w;
    internal::Encode(w, v, 0);
    return std::move(w).Finish();
}
// As Marshal, then Indent.
template <typename T>
Result<std::string> MarshalIndent(const T& v, std::string_view prefix, std::string_view indent) {
    return internal::MarshalIndentText(Marshal(v), prefix, indent);
}

// Parses `text` and decodes it into `out`; syntax errors come before type errors. On a type
// error `out` may be partly filled.
template <typename T>
Result<void> Unmarshal(std::string_view text, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        return internal::UnmarshalString(text, out);
    } else {
        Value v = TRY(Parse(text));
        return internal::Decode(v, out, 0, internal::DecodeContext{text});
    }
}
template <typename T>
Result<T> Unmarshal(std::string_view text) {
    T out{};
    TRY(Unmarshal(text, out));
    return out;
}

}  // namespace zelko::base::json

// Describes a record once for both encoding and decoding; use it after the struct, in the
// struct's own namespace. Each entry is (member, "key", options...) or (member, Embed):
//   ZELKO_JSON_FIELDS(Msg, (TxID, "tx"), (Ordinal, "op"), (Err, "err", OmitEmpty))
#define ZELKO_JSON_FIELDS(T, ...)                                                         \
    [[maybe_unused]] inline auto zelkoJsonRecord(::zelko::base::json::internal::Tag<T>) { \
        using namespace ::zelko::base::json::field_options;                               \
        return ::zelko::base::json::internal::MakeRecord(                                 \
            #T, ZELKO_JSON_FOR_EACH(ZELKO_JSON_ENTRY, T, __VA_ARGS__));                   \
    }

#define ZELKO_JSON_UNPAREN(...) __VA_ARGS__
#define ZELKO_JSON_ENTRY(T, e) ZELKO_JSON_ENTRY_I(T, ZELKO_JSON_UNPAREN e)
#define ZELKO_JSON_ENTRY_I(T, ...) ZELKO_JSON_ENTRY_II(T, __VA_ARGS__)
#define ZELKO_JSON_ENTRY_II(T, m, ...) ::zelko::base::json::internal::MakeField<&T::m>(__VA_ARGS__)

#define ZELKO_JSON_PARENS ()
#define ZELKO_JSON_EXPAND(...) \
    ZELKO_JSON_EXPAND3(ZELKO_JSON_EXPAND3(ZELKO_JSON_EXPAND3(ZELKO_JSON_EXPAND3(__VA_ARGS__))))
#define ZELKO_JSON_EXPAND3(...) \
    ZELKO_JSON_EXPAND2(ZELKO_JSON_EXPAND2(ZELKO_JSON_EXPAND2(ZELKO_JSON_EXPAND2(__VA_ARGS__))))
#define ZELKO_JSON_EXPAND2(...) \
    ZELKO_JSON_EXPAND1(ZELKO_JSON_EXPAND1(ZELKO_JSON_EXPAND1(ZELKO_JSON_EXPAND1(__VA_ARGS__))))
#define ZELKO_JSON_EXPAND1(...) __VA_ARGS__
#define ZELKO_JSON_FOR_EACH(m, T, ...) \
    __VA_OPT__(ZELKO_JSON_EXPAND(ZELKO_JSON_FOR_EACH_STEP(m, T, __VA_ARGS__)))
#define ZELKO_JSON_FOR_EACH_STEP(m, T, e, ...) \
    m(T, e) __VA_OPT__(, ZELKO_JSON_FOR_EACH_AGAIN ZELKO_JSON_PARENS(m, T, __VA_ARGS__))
#define ZELKO_JSON_FOR_EACH_AGAIN() ZELKO_JSON_FOR_EACH_STEP
