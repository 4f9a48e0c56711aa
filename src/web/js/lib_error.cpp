// The Error family, the global functions and structured clone.

#include <array>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/encoding.h"
#include "base/unicode.h"
#include "web/js/convert.h"
#include "web/js/lib.h"
#include "web/js/scope.h"
#include "web/js/vm.h"

namespace zelko::js {

void throwError(VM& vm, std::string_view name, std::string_view message) {
    Ref<Object> e = vm.heap().New<Object>();
    e->Set("name", Value::String(name));
    e->Set("message", Value::String(message));
    throw jsThrow{Value(e)};
}

namespace {

Value firstArg(Args args) {
    return args.empty() ? Value() : args[0];
}

// Error constructors

// The constructor of one error type. Its call makes the error object the same way with or
// without `new` (with `new` the fresh object is dropped, since the call returns an object),
// and links it to the prototype made here even after a script replaces "prototype".
Ref<natObj> makeErrorCtor(VM& vm, const std::string& typeName, const Ref<Object>& parent) {
    Heap& heap = vm.heap();
    Ref<Object> proto = heap.New<Object>();
    proto->Set("name", Value::String(typeName));
    proto->Set("message", Value::String(""));
    if (parent) proto->Set("__proto__", Value(parent));
    Ref<natObj> ctor = heap.New<natObj>();
    ctor->name = typeName;
    proto->Set("constructor", Value(ctor));
    proto->Set("toString",
               Value(NewNative(heap, [typeName](Args) { return Value::String(typeName); })));

    ctor->call = Value(
        NewBoundNative(heap, {Value(proto)}, [&vm, typeName](std::span<Value> captured, Args args) {
            const Value msgArg = firstArg(args);
            const std::string message = msgArg.isUndefined() ? std::string() : toStr(msgArg);
            Ref<Object> e = vm.heap().New<Object>();
            e->Set("__proto__", captured[0]);
            e->Set("message", Value::String(message));
            e->Set("name", Value::String(typeName));
            e->Set("stack", Value(vm.concat(Str(typeName + ": "), message)));
            if (args.size() > 1) {
                if (const Object* options = args[1].as<Object>()) {
                    if (const Value* cause = options->Find("cause")) e->Set("cause", *cause);
                }
            }
            return Value(e);
        }));
    Object& props = ctor->EnsureProps(heap);
    props.Set("prototype", Value(proto));
    props.Set("name", Value::String(typeName));
    return ctor;
}

// URI coding

// Bytes kept as they are by an escaper.
using byteSet = std::array<bool, 256>;

constexpr byteSet makeSet(std::string_view chars) {
    byteSet set{};
    for (char c : chars) set[static_cast<unsigned char>(c)] = true;
    return set;
}

constexpr byteSet kEscapeURIComponent =
    makeSet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'()");
constexpr byteSet kEscapeURI =
    makeSet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'();/?:@&=+$,#");

// `text` with every byte outside `keep` written as "%" and two upper-case hex digits; a
// character of several UTF-8 bytes becomes several escapes. The result is sized first so
// that a text near the string limit fails before three times its size is allocated.
std::string escapeExcept(std::string_view text, const byteSet& keep) {
    size_t size = 0;
    for (char c : text) size += keep[static_cast<unsigned char>(c)] ? 1 : 3;
    if (size > kMaxStringLength) throw jsFault{ErrStringLength()};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(size);
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (keep[b]) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xf];
        }
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Every "%" and two hex digits (either case) in `text` becomes the byte they name, reserved
// characters included; every other byte is copied. The bytes are not checked as UTF-8. False
// when a "%" is not followed by two hex digits.
bool percentDecode(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
    }
    return true;
}

// Structured clone

// Values nested deeper than this below the cloned value are not copied.
constexpr int kMaxCloneDepth = 64;

// A deep copy of a value graph, made breadth-first: each object, array, Map, Set and Date is
// copied once, at the shallowest depth where it is reached, and every other reference to it
// gets that same copy. Shared parts thus stay shared and cycles come out as the same cycles,
// the work is linear in the size of the graph however it is linked, and nothing recurses on
// the native stack. A graph without shared parts is copied exactly as a copy made reference
// by reference, down to the depth limit.
class cloner {
  public:
    explicit cloner(Heap& heap) : heap_(heap) {}

    Value Run(const Value& v, int depth) {
        Value out = copyOf(v, depth);
        while (!queue_.empty()) {
            const pending p = std::move(queue_.front());
            queue_.pop_front();
            fill(p);
        }
        return out;
    }

  private:
    // A copy made but not yet filled, with the depth of its source.
    struct pending {
        Value src;
        Value dst;
        int depth;
    };

    // The copy of `v` at `depth`: a record is made empty and queued for filling; kinds that
    // are not copied (numbers, strings, functions, RegExp values, promises, host objects...)
    // are shared.
    Value copyOf(const Value& v, int depth) {
        if (depth > kMaxCloneDepth) return Value();
        switch (v.kind()) {
            case Kind::kObject:
            case Kind::kArray:
            case Kind::kMap:
            case Kind::kSet:
            case Kind::kDate:
                break;
            default:
                return v;
        }
        if (auto it = copies_.find(v.cell()); it != copies_.end()) return it->second;
        Value dst;
        switch (v.kind()) {
            case Kind::kObject:
                dst = Value(heap_.New<Object>());
                break;
            case Kind::kArray:
                dst = Value(heap_.New<Array>());
                break;
            case Kind::kMap:
                dst = Value(heap_.New<mapVal>());
                break;
            case Kind::kSet:
                dst = Value(heap_.New<setVal>());
                break;
            default: {
                const dateVal& src = *v.as<dateVal>();
                Ref<dateVal> d = heap_.New<dateVal>();
                d->t = src.t;
                d->zone = src.zone;
                copies_.emplace(v.cell(), Value(d));
                return Value(d);
            }
        }
        copies_.emplace(v.cell(), dst);
        queue_.push_back({v, dst, depth});
        return dst;
    }

    void fill(const pending& p) {
        const int next = p.depth + 1;
        switch (p.src.kind()) {
            case Kind::kObject: {
                // "__proto__" is not among the keys: the copy has no prototype link.
                const Object& src = *p.src.as<Object>();
                Object& dst = *p.dst.as<Object>();
                // An accessor is a kind that is shared, so the copy holds the same getter and
                // setter, and no getter is called.
                for (const Str& key : ownKeys(src)) {
                    const Value v = src.Get(key.view());
                    dst.Set(key, copyOf(v, next));
                }
                return;
            }
            case Kind::kArray: {
                // The named properties in Extra are not copied.
                const Array& src = *p.src.as<Array>();
                Array& dst = *p.dst.as<Array>();
                dst.Elems.reserve(src.Elems.size());
                heap_.Meter().Charge(dst.Elems.capacity() * sizeof(Value));
                for (const Value& e : src.Elems) dst.Elems.push_back(copyOf(e, next));
                return;
            }
            case Kind::kMap: {
                // The extra properties are not copied.
                const mapVal& src = *p.src.as<mapVal>();
                mapVal& dst = *p.dst.as<mapVal>();
                for (size_t i = 0; i < src.keys.slots(); ++i) {
                    if (!src.keys.alive(i)) continue;
                    Value k = copyOf(src.keys.at(i), next);
                    Value v = copyOf(src.vals[i], next);
                    dst.set(std::move(k), std::move(v));
                }
                return;
            }
            case Kind::kSet: {
                const setVal& src = *p.src.as<setVal>();
                setVal& dst = *p.dst.as<setVal>();
                for (size_t i = 0; i < src.keys.slots(); ++i) {
                    if (src.keys.alive(i)) dst.add(copyOf(src.keys.at(i), next));
                }
                return;
            }
            default:
                return;
        }
    }

    Heap& heap_;
    std::unordered_map<const Cell*, Value> copies_;  // source record to its copy
    std::deque<pending> queue_;
};

Value deepClone(Heap& heap, const Value& v, int depth) {
    return cloner(heap).Run(v, depth);
}

}  // namespace

void installErrors(VM& vm) {
    Ref<natObj> base = makeErrorCtor(vm, "Error", nullptr);
    vm.global().set("Error", Value(base));
    const Ref<Object> baseProto = base->props->Get("prototype").ref<Object>();
    for (const char* name :
         {"TypeError", "RangeError", "SyntaxError", "ReferenceError", "EvalError", "URIError"}) {
        vm.global().set(name, Value(makeErrorCtor(vm, name, baseProto)));
    }
}

void installGlobalFns(VM& vm) {
    Scope& g = vm.global();
    Heap& heap = vm.heap();
    g.set("encodeURIComponent", Value(NewNative(heap, [](Args args) {
              return Value::String(escapeExcept(toStr(firstArg(args)), kEscapeURIComponent));
          })));
    g.set("encodeURI", Value(NewNative(heap, [](Args args) {
              return Value::String(escapeExcept(toStr(firstArg(args)), kEscapeURI));
          })));
    // A "+" is copied like any other byte, which is what decoding it as "%2B" comes to.
    g.set("decodeURIComponent", Value(NewNative(heap, [&vm](Args args) {
              std::string out;
              if (!percentDecode(toStr(firstArg(args)), out)) {
                  throwError(vm, "URIError", "URI malformed");
              }
              return Value::String(out);
          })));
    g.set("decodeURI", Value(NewNative(heap, [](Args args) {
              const std::string text = toStr(firstArg(args));
              std::string out;
              if (!percentDecode(text, out)) return Value::String(text);
              return Value::String(out);
          })));
    g.set("btoa", Value(NewNative(heap, [](Args args) {
              const std::string text = toStr(firstArg(args));
              if ((text.size() + 2) / 3 * 4 > kMaxStringLength) {
                  throw jsFault{ErrStringLength()};
              }
              return Value::String(base::Base64Encode(text));
          })));
    g.set("atob", Value(NewNative(heap, [](Args args) {
              const std::string text = toStr(firstArg(args));
              base::Result<std::string> bytes = base::Base64Decode(base::unicode::TrimSpace(text));
              return Value::String(bytes.ok() ? bytes.value() : std::string());
          })));
    g.set(
        "structuredClone",
        Value(NewNative(heap, [&heap](Args args) { return deepClone(heap, firstArg(args), 0); })));
    g.set("globalThis", Value());
}

}  // namespace zelko::js
