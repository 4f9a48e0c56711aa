// The methods of strings, arrays and maps. Wrong or missing arguments never fail: each
// method falls back to a plain answer; only a name the type lacks is an error.

#include <algorithm>

#include "base/fmt.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "platform/lang/compare.h"
#include "platform/lang/interp.h"
#include "platform/lang/interp_internal.h"

namespace zelko::lang {

using internal::Bool;
using internal::Int;

namespace {

using Args = std::vector<ValueRef>;

// The argument's string payload; any other argument, or none, is the empty text.
const std::string& argText(const Args& args, size_t i) {
    static const std::string* empty = new std::string();
    return i < args.size() && args[i]->Type == TypeString ? args[i]->Str : *empty;
}

}  // namespace

ValueRef Interpreter::stringMethod(const ValueRef& recv, const std::string& name,
                                   const Args& args) {
    const std::string& s = recv->Str;
    if (name == "len") return Int(static_cast<int64_t>(s.size()));
    if (name == "trim") return StringVal(std::string(base::unicode::TrimSpace(s)));
    if (name == "lower") return StringVal(base::unicode::ToLower(s));
    if (name == "upper") return StringVal(base::unicode::ToUpper(s));
    if (name == "split") {
        const std::string sep = args.empty() ? std::string(" ") : argText(args, 0);
        std::vector<ValueRef> out;
        if (sep.empty()) {
            for (size_t i = 0; i < s.size();) {
                const size_t n = internal::CharLen(s, i);
                out.push_back(StringVal(s.substr(i, n)));
                i += n;
            }
        } else {
            size_t from = 0;
            for (size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + sep.size())
                out.push_back(StringVal(s.substr(from, at - from)));
            out.push_back(StringVal(s.substr(from)));
        }
        return ArrayVal(std::move(out));
    }
    if (name == "bytes") {
        std::vector<ValueRef> out;
        out.reserve(s.size());
        for (unsigned char c : s) out.push_back(Int(c));
        return ArrayVal(std::move(out));
    }
    if (name == "chars") return ArrayVal(internal::Chars(s));
    if (name == "index") {
        if (args.empty()) return Int(-1);
        const size_t at = s.find(argText(args, 0));
        return Int(at == std::string::npos ? -1 : static_cast<int64_t>(at));
    }
    if (name == "repeat") {
        if (args.empty()) return recv;
        const int64_t count = args[0]->ToInt();
        // A negative count, like zero, gives the empty string.
        if (count <= 0 || s.empty()) return StringVal("");
        if (static_cast<uint64_t>(count) > kMaxStringBytes / s.size()) {
            lengthAllowed(kMaxStringBytes + 1, kMaxStringBytes, "string");
            return nullptr;
        }
        return StringVal(internal::Repeat(s, static_cast<size_t>(count)));
    }
    if (name == "replace") {
        if (args.size() < 2) return recv;
        const std::string& from = argText(args, 0);
        const std::string& to = argText(args, 1);
        std::string out;
        if (from.empty()) {
            out += to;
            for (size_t i = 0; i < s.size();) {
                const size_t n = internal::CharLen(s, i);
                out.append(s, i, n);
                out += to;
                if (out.size() > kMaxStringBytes) break;
                i += n;
            }
        } else {
            size_t pos = 0;
            for (size_t at; (at = s.find(from, pos)) != std::string::npos; pos = at + from.size()) {
                out.append(s, pos, at - pos);
                out += to;
                if (out.size() > kMaxStringBytes) break;
            }
            if (pos <= s.size()) out.append(s, pos, std::string::npos);
        }
        return boundedString(std::move(out));
    }
    if (name == "contains")
        return Bool(!args.empty() && s.find(argText(args, 0)) != std::string::npos);
    if (name == "starts_with") return Bool(!args.empty() && s.starts_with(argText(args, 0)));
    if (name == "ends_with") return Bool(!args.empty() && s.ends_with(argText(args, 0)));
    return fail(base::Sprintf("string has no method '%s'", name));
}

ValueRef Interpreter::arrayMethod(const ValueRef& recv, const std::string& name, const Args& args) {
    std::vector<ValueRef>& a = recv->Array;
    if (name == "len") return Int(static_cast<int64_t>(a.size()));
    if (name == "push") {
        if (!lengthAllowed(a.size() + args.size(), kMaxArrayLen, "array")) return nullptr;
        a.insert(a.end(), args.begin(), args.end());
        return recv;
    }
    if (name == "pop") {
        if (a.empty()) return Nil();
        ValueRef v = std::move(a.back());
        a.pop_back();
        return v;
    }
    if (name == "shift") {
        if (a.empty()) return Nil();
        ValueRef v = std::move(a.front());
        a.erase(a.begin());
        return v;
    }
    if (name == "slice") {
        const auto len = static_cast<int64_t>(a.size());
        int64_t start = args.size() > 0 ? args[0]->ToInt() : 0;
        int64_t end = args.size() > 1 ? args[1]->ToInt() : len;
        start = std::max<int64_t>(start, 0);
        end = std::min(end, len);
        // A start beyond the end, or a negative end, gives the empty array.
        if (start >= end) return ArrayVal({});
        return ArrayVal(std::vector<ValueRef>(a.begin() + start, a.begin() + end));
    }
    if (name == "join") {
        const std::string& sep = argText(args, 0);
        std::string out;
        for (size_t i = 0; i < a.size(); ++i) {
            if (i) out += sep;
            out += a[i]->String();
            if (out.size() > kMaxStringBytes) break;
        }
        return boundedString(std::move(out));
    }
    if (name == "map" || name == "filter") {
        if (args.empty() || args[0]->Type != TypeFunction || !args[0]->Fn) return recv;
        const ValueRef fn = args[0];
        const std::vector<ValueRef> items = a;  // the calls walk what `a` holds now
        std::vector<ValueRef> out;
        Args one(1);
        for (const ValueRef& e : items) {
            one[0] = e;
            ValueRef r = callFunc(*fn->Fn, one);
            if (!r) return nullptr;
            if (name == "map")
                out.push_back(std::move(r));
            else if (r->Truthy())
                out.push_back(e);
        }
        return ArrayVal(std::move(out));
    }
    if (name == "reduce") {
        if (args.size() < 2 || args[0]->Type != TypeFunction || !args[0]->Fn) return Nil();
        const ValueRef fn = args[0];
        const std::vector<ValueRef> items = a;
        ValueRef acc = args[1];
        for (const ValueRef& e : items) {
            acc = callFunc(*fn->Fn, {acc, e});
            if (!acc) return nullptr;
        }
        return acc;
    }
    if (name == "reverse") return ArrayVal(std::vector<ValueRef>(a.rbegin(), a.rend()));
    if (name == "contains") {
        if (args.empty()) return Bool(false);
        for (const ValueRef& e : a)
            if (ValEqual(*e, *args[0])) return Bool(true);
        return Bool(false);
    }
    return fail(base::Sprintf("array has no method '%s'", name));
}

ValueRef Interpreter::mapMethod(const ValueRef& recv, const std::string& name, const Args& args) {
    auto& m = recv->Map;
    if (name == "len") return Int(static_cast<int64_t>(m.size()));
    if (name == "has") return Bool(!args.empty() && m.count(args[0]->String()) > 0);
    if (name == "keys") {
        std::vector<ValueRef> out;
        out.reserve(m.size());
        for (const auto& [k, v] : m) out.push_back(StringVal(k));
        return ArrayVal(std::move(out));
    }
    if (name == "values") {
        std::vector<ValueRef> out;
        out.reserve(m.size());
        for (const auto& [k, v] : m) out.push_back(v);
        return ArrayVal(std::move(out));
    }
    if (name == "merge") {
        if (args.empty() || args[0]->Type != TypeMap || args[0] == recv) return recv;
        if (!lengthAllowed(m.size() + args[0]->Map.size(), kMaxArrayLen, "map")) return nullptr;
        for (const auto& [k, v] : args[0]->Map) m[k] = v;
        return recv;
    }
    if (name == "delete") {
        if (!args.empty()) m.erase(args[0]->String());
        return recv;
    }
    return fail(base::Sprintf("map has no method '%s'", name));
}

}  // namespace zelko::lang
