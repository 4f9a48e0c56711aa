// The member table of strings. Strings are byte strings: every length, index and offset here
// counts bytes of UTF-8, and a member that cuts text may cut inside a character. The members
// that take a pattern ("match", "matchAll", "search", "split" and "replace"/"replaceAll" with
// a RegExp) go to regexp.h.
//
// Every member that builds a text keeps it within kMaxStringLength: "repeat" and the pads
// decide the size before building and give up silently, as scripts expect of them; the
// others raise the string-length fault as soon as the text would grow past the limit, so no
// call allocates more than the limit however the arguments multiply.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"
#include "web/js/convert.h"
#include "web/js/lib.h"
#include "web/js/regexp.h"
#include "web/js/vm.h"

namespace zelko::js {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kMaxLen = static_cast<int64_t>(kMaxStringLength);

// An argument taken as an integer: truncated, INT64_MIN for NaN, the infinities and
// everything beyond the 64-bit range.
int64_t intArg(Args args, size_t i) {
    return toInteger(toNum(argAt(args, i)));
}

Value num(int64_t n) {
    return Value::Num(static_cast<double>(n));
}

// Appends `s` unless the text would grow past the limit, which raises the string-length
// fault before anything is allocated.
void appendChecked(std::string& out, std::string_view s) {
    if (s.size() > kMaxStringLength - std::min(out.size(), kMaxStringLength))
        throw jsFault{ErrStringLength()};
    out.append(s);
}

// The bytes of the UTF-8 character that starts `s`: an invalid byte is a character of one.
size_t charLen(std::string_view s) {
    return static_cast<size_t>(std::max(base::utf8::DecodeRune(s).size, 1));
}

// The member's view of its text; strings never change, so the view stays valid while the
// function holding the Str lives.
struct self {
    VM& vm;
    const Str& str;
    std::string_view text() const { return str.view(); }
    int64_t len() const { return static_cast<int64_t>(str.size()); }
    std::string_view sub(int64_t from, int64_t to) const {
        return text().substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
    }
};

using memberFn = Value (*)(const self& s, Args args);

// Positions and characters.

Value at(const self& s, Args args) {
    const int64_t i = normIdx(intArg(args, 0), s.len());
    return i >= 0 && i < s.len() ? byteChar(s.text(), static_cast<size_t>(i)) : Value();
}

Value charAt(const self& s, Args args) {
    const int64_t i = intArg(args, 0);
    return i >= 0 && i < s.len() ? byteChar(s.text(), static_cast<size_t>(i)) : Value::String("");
}

Value charCodeAt(const self& s, Args args) {
    const int64_t i = intArg(args, 0);
    if (i < 0 || i >= s.len()) return Value::Num(kNaN);
    return Value::Num(static_cast<unsigned char>(s.text()[static_cast<size_t>(i)]));
}

Value codePointAt(const self& s, Args args) {
    const int64_t i = intArg(args, 0);
    if (i < 0 || i >= s.len()) return Value::Num(kNaN);
    // An invalid sequence, or a byte inside a character, decodes to U+FFFD.
    return Value::Num(base::utf8::DecodeRune(s.text().substr(static_cast<size_t>(i))).rune);
}

// Searching.

Value indexOf(const self& s, Args args) {
    const std::string search = toStr(argAt(args, 0));
    const int64_t from = args.size() < 2 ? 0 : clampIdx(intArg(args, 1), s.len());
    const size_t at = s.text().find(search, static_cast<size_t>(from));
    return at == std::string_view::npos ? num(-1) : num(static_cast<int64_t>(at));
}

Value lastIndexOf(const self& s, Args args) {
    const size_t at = s.text().rfind(toStr(argAt(args, 0)));
    return at == std::string_view::npos ? num(-1) : num(static_cast<int64_t>(at));
}

Value includes(const self& s, Args args) {
    return Value::Bool(s.text().find(toStr(argAt(args, 0))) != std::string_view::npos);
}

Value startsWith(const self& s, Args args) {
    const std::string search = toStr(argAt(args, 0));
    const int64_t from = args.size() < 2 ? 0 : clampIdx(intArg(args, 1), s.len());
    return Value::Bool(s.text().substr(static_cast<size_t>(from)).starts_with(search));
}

Value endsWith(const self& s, Args args) {
    return Value::Bool(s.text().ends_with(toStr(argAt(args, 0))));
}

Value localeCompare(const self& s, Args args) {
    // Byte order; string_view compares bytes as unsigned, as memcmp does.
    const int c = s.text().compare(toStr(argAt(args, 0)));
    return num(c < 0 ? -1 : (c > 0 ? 1 : 0));
}

// Cutting.

Value slice(const self& s, Args args) {
    const auto [from, to] = sliceBounds(args, s.len());
    return Value::String(s.sub(from, to));
}

Value substring(const self& s, Args args) {
    int64_t from = clampIdx(intArg(args, 0), s.len());
    int64_t to =
        args.size() < 2 || args[1].isUndefined() ? s.len() : clampIdx(intArg(args, 1), s.len());
    if (from > to) std::swap(from, to);
    return Value::String(s.sub(from, to));
}

Value substr(const self& s, Args args) {
    const int64_t from = clampIdx(normIdx(intArg(args, 0), s.len()), s.len());
    const int64_t room = s.len() - from;
    const int64_t count = args.size() < 2 ? room : std::clamp<int64_t>(intArg(args, 1), 0, room);
    return Value::String(s.sub(from, from + count));
}

// Building.

Value concat(const self& s, Args args) {
    Str out = s.str;
    for (const Value& a : args) out = s.vm.concat(std::move(out), toStr(a));
    return Value(std::move(out));
}

// `unit` repeated and cut to exactly `size` bytes (the cut may fall inside a character);
// `unit` is not empty. The text doubles itself, so a large result takes few appends.
std::string repeatTo(std::string_view unit, size_t size) {
    std::string out;
    out.reserve(size);
    out.append(unit.substr(0, std::min(unit.size(), size)));
    while (out.size() < size) out.append(out, 0, std::min(out.size(), size - out.size()));
    return out;
}

Value repeat(const self& s, Args args) {
    const int64_t count = intArg(args, 0);
    if (count <= 0 || s.len() == 0) return Value::String("");
    // count * length > limit, without forming the product.
    if (count > kMaxLen / s.len()) return Value::String("");
    return Value::String(repeatTo(s.text(), static_cast<size_t>(count * s.len())));
}

// The text padded to the target length at the front or the back; unchanged when it is long
// enough already, the target is over the limit or the filler is empty.
enum class padSide { kStart, kEnd };

Value pad(const self& s, Args args, padSide side) {
    const int64_t target = intArg(args, 0);
    const std::string filler = args.size() < 2 ? std::string(" ") : toStr(args[1]);
    if (filler.empty() || target <= s.len() || target > kMaxLen) return Value(s.str);
    std::string fill = repeatTo(filler, static_cast<size_t>(target - s.len()));
    if (side == padSide::kStart) {
        fill.append(s.text());
        return Value::String(fill);
    }
    std::string out(s.text());
    out.append(fill);
    return Value::String(out);
}

Value padStart(const self& s, Args args) {
    return pad(s, args, padSide::kStart);
}

Value padEnd(const self& s, Args args) {
    return pad(s, args, padSide::kEnd);
}

// Case. A text of ASCII bytes changes only its letters; any other text is decoded, and its
// invalid bytes come out as U+FFFD. Simple case mappings can lengthen a character, and
// U+FFFD is three bytes, so the result is held to the limit as it grows.
template <char32_t (*Map)(char32_t)>
Value mapCase(const self& s, Args) {
    const std::string_view t = s.text();
    std::string out;
    out.reserve(t.size());
    const bool ascii = std::all_of(t.begin(), t.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        for (char c : t) out += static_cast<char>(Map(static_cast<unsigned char>(c)));
        return Value::String(out);
    }
    for (size_t i = 0; i < t.size();) {
        const base::utf8::Decoded d = base::utf8::DecodeRune(t.substr(i));
        base::utf8::AppendRune(out, Map(d.rune));
        if (out.size() > kMaxStringLength) throw jsFault{ErrStringLength()};
        i += static_cast<size_t>(d.size);
    }
    return Value::String(out);
}

Value toLowerCase(const self& s, Args args) {
    return mapCase<base::unicode::ToLower>(s, args);
}

Value toUpperCase(const self& s, Args args) {
    return mapCase<base::unicode::ToUpper>(s, args);
}

Value itself(const self& s, Args) {
    return Value(s.str);
}

// Trimming. `trim` takes every White_Space character; the one-ended trims only the blanks.

bool isWhiteSpace(char32_t r) {
    return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0 || r == 0x1680 ||
           (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F ||
           r == 0x205F || r == 0x3000;
}

bool isBlank(char32_t r) {
    return r == 0x20 || r == 0x09 || r == 0x0A || r == 0x0D || r == 0x0C || r == 0x0B || r == 0xA0;
}

enum class trimEnds { kStart, kEnd, kBoth };

// An invalid byte decodes to U+FFFD, which is in neither set, so it is never trimmed.
std::string_view trimmed(std::string_view t, bool (*space)(char32_t), trimEnds ends) {
    size_t from = 0;
    if (ends != trimEnds::kEnd) {
        while (from < t.size()) {
            const base::utf8::Decoded d = base::utf8::DecodeRune(t.substr(from));
            if (!space(d.rune)) break;
            from += static_cast<size_t>(d.size);
        }
    }
    if (ends == trimEnds::kStart) return t.substr(from);
    // Characters are found from the front; the text ends after the last one kept.
    size_t to = from;
    for (size_t i = from; i < t.size();) {
        const base::utf8::Decoded d = base::utf8::DecodeRune(t.substr(i));
        i += static_cast<size_t>(d.size);
        if (!space(d.rune)) to = i;
    }
    return t.substr(from, to - from);
}

Value trim(const self& s, Args) {
    return Value::String(trimmed(s.text(), isWhiteSpace, trimEnds::kBoth));
}

Value trimStart(const self& s, Args) {
    return Value::String(trimmed(s.text(), isBlank, trimEnds::kStart));
}

Value trimEnd(const self& s, Args) {
    return Value::String(trimmed(s.text(), isBlank, trimEnds::kEnd));
}

// Patterns.

Value match(const self& s, Args args) {
    return stringMatch(s.vm.heap(), s.str, argAt(args, 0));
}

Value matchAll(const self& s, Args args) {
    return stringMatchAll(s.vm.heap(), s.str, argAt(args, 0));
}

Value search(const self& s, Args args) {
    return num(stringSearch(s.vm.heap(), s.str, argAt(args, 0)));
}

// The pieces of `text` around a non-empty separator, or one per UTF-8 character for an empty
// one (an invalid byte a piece of U+FFFD), at most `max` of them.
std::vector<Value> splitText(std::string_view text, std::string_view sep, size_t max) {
    std::vector<Value> out;
    if (sep.empty()) {
        for (size_t i = 0; i < text.size() && out.size() < max;) {
            const base::utf8::Decoded d = base::utf8::DecodeRune(text.substr(i));
            if (d.rune == base::utf8::kRuneError && d.size == 1) {
                out.push_back(Value::String("\xEF\xBF\xBD"));
            } else {
                out.push_back(Value::String(text.substr(i, static_cast<size_t>(d.size))));
            }
            i += static_cast<size_t>(d.size);
        }
        return out;
    }
    size_t from = 0;
    while (out.size() < max) {
        const size_t at = text.find(sep, from);
        if (at == std::string_view::npos) {
            out.push_back(Value::String(text.substr(from)));
            break;
        }
        out.push_back(Value::String(text.substr(from, at - from)));
        from = at + sep.size();
    }
    return out;
}

Value split(const self& s, Args args) {
    Heap& heap = s.vm.heap();
    const Value& sep = argAt(args, 0);
    if (sep.isUndefined()) return NewArray(heap, {Value(s.str)});
    if (const regexpVal* re = sep.as<regexpVal>()) return stringSplitRegexp(heap, s.str, *re, args);
    // The pieces stop at the limit, and at kMaxIterItems as every list the library makes
    // from a text does, so a short limit on a long text builds only what it keeps.
    size_t max = static_cast<size_t>(kMaxIterItems);
    if (args.size() > 1 && !args[1].isUndefined()) {
        const int64_t limit = intArg(args, 1);
        if (limit >= 0 && limit < kMaxIterItems) max = static_cast<size_t>(limit);
    }
    return NewArray(heap, splitText(s.text(), toStr(sep), max));
}

// replaceLiteral: up to `count` occurrences of `pattern` (-1: all), found left to right
// without overlap, replaced by `repl`, whose "$" patterns are expanded per occurrence.
std::string replaceLiteral(std::string_view text, std::string_view pattern, std::string_view repl,
                           int64_t count) {
    std::string out;
    const bool expand = repl.find('$') != std::string_view::npos;
    if (pattern.empty()) {
        // With "$" patterns the empty pattern replaces nothing; without them it stands in
        // front of the text, and for all occurrences also after every character.
        if (expand) return std::string(text);
        appendChecked(out, repl);
        if (count == 1) {
            appendChecked(out, text);
            return out;
        }
        for (size_t i = 0; i < text.size();) {
            const size_t n = charLen(text.substr(i));
            appendChecked(out, text.substr(i, n));
            appendChecked(out, repl);
            i += n;
        }
        return out;
    }
    size_t from = 0;
    for (int64_t done = 0; count < 0 || done < count; ++done) {
        const size_t at = text.find(pattern, from);
        if (at == std::string_view::npos) break;
        appendChecked(out, text.substr(from, at - from));
        if (expand) {
            // The occurrence is the only group: "$&", "$0" and "$00" insert it, "$1" and up
            // stay as written, and "$<name>" has no group to name, so it inserts nothing.
            const RegexpMatch m{
                {static_cast<int64_t>(at), static_cast<int64_t>(at + pattern.size())}};
            if (!expandReplacement(repl, text, m, {}, &out)) throw jsFault{ErrStringLength()};
        } else {
            appendChecked(out, repl);
        }
        from = at + pattern.size();
    }
    appendChecked(out, text.substr(from));
    return out;
}

// replaceFuncLiteral: the first occurrence of `pattern` (every one with `all`) replaced by
// the text of fn(occurrence, byte offset, whole text).
std::string replaceFuncLiteral(VM& vm, const Str& subject, std::string_view pattern,
                               const Value& fn, bool all) {
    const std::string_view text = subject.view();
    if (pattern.empty()) return std::string(text);
    std::string out;
    size_t from = 0;
    while (true) {
        const size_t at = text.find(pattern, from);
        if (at == std::string_view::npos) break;
        appendChecked(out, text.substr(from, at - from));
        const Value args[] = {Value::String(pattern), num(static_cast<int64_t>(at)),
                              Value(subject)};
        appendChecked(out, toStr(vm.callValue(fn, args)));
        from = at + pattern.size();
        if (!all) break;
    }
    appendChecked(out, text.substr(from));
    return out;
}

enum class replaceMode { kFirst, kAll };

Value replaceMember(const self& s, Args args, replaceMode mode) {
    const Value& pattern = argAt(args, 0);
    const Value& replacement = argAt(args, 1);
    const bool all = mode == replaceMode::kAll;
    if (const regexpVal* re = pattern.as<regexpVal>()) {
        VM& vm = s.vm;
        std::optional<std::string> out =
            replaceRegexp(s.str, *re, replacement, all || regexpGlobal(*re),
                          [&vm](const Value& fn, Args a) { return vm.callValue(fn, a); });
        if (!out) throw jsFault{ErrStringLength()};
        return Value::String(*out);
    }
    const std::string literal = toStr(pattern);
    if (isCallable(replacement)) {
        return Value::String(replaceFuncLiteral(s.vm, s.str, literal, replacement, all));
    }
    return Value::String(replaceLiteral(s.text(), literal, toStr(replacement), all ? -1 : 1));
}

Value replace(const self& s, Args args) {
    return replaceMember(s, args, replaceMode::kFirst);
}

Value replaceAll(const self& s, Args args) {
    return replaceMember(s, args, replaceMode::kAll);
}

struct member {
    std::string_view name;
    memberFn fn;
};

constexpr member kMembers[] = {
    {"at", at},
    {"charAt", charAt},
    {"charCodeAt", charCodeAt},
    {"codePointAt", codePointAt},
    {"concat", concat},
    {"endsWith", endsWith},
    {"includes", includes},
    {"indexOf", indexOf},
    {"lastIndexOf", lastIndexOf},
    {"localeCompare", localeCompare},
    {"match", match},
    {"matchAll", matchAll},
    {"normalize", itself},
    {"padEnd", padEnd},
    {"padStart", padStart},
    {"repeat", repeat},
    {"replace", replace},
    {"replaceAll", replaceAll},
    {"search", search},
    {"slice", slice},
    {"split", split},
    {"startsWith", startsWith},
    {"substr", substr},
    {"substring", substring},
    {"toLowerCase", toLowerCase},
    {"toLocaleLowerCase", toLowerCase},
    {"toUpperCase", toUpperCase},
    {"toLocaleUpperCase", toUpperCase},
    {"toString", itself},
    {"valueOf", itself},
    {"trim", trim},
    {"trimStart", trimStart},
    {"trimLeft", trimStart},
    {"trimEnd", trimEnd},
    {"trimRight", trimEnd},
};

}  // namespace

Value stringMember(VM& vm, const Value& s, std::string_view name) {
    if (name == "length") return Value::Num(static_cast<double>(s.str().size()));
    for (const member& m : kMembers) {
        if (m.name != name) continue;
        // The function keeps the string itself (strings hold no references the collector
        // needs to see) and the VM, which outlives every function made in its heap.
        VM* const owner = &vm;
        return Value(NewNative(vm.heap(), [owner, str = s.strHandle(), fn = m.fn](Args args) {
            return fn(self{*owner, str}, args);
        }));
    }
    const int64_t i = signedIndexName(name, s.str().size());
    return i >= 0 ? byteChar(s.str(), static_cast<size_t>(i)) : Value();
}

}  // namespace zelko::js
