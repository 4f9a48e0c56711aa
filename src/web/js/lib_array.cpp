// The member table of arrays: every method a script calls on an array and its "length", then
// the array's named extra properties, then its elements by index name.
//
// A method captures the array it was read from, never a receiver. Callbacks and comparators
// are script code that may change that array while a member runs, so no member keeps a
// reference or an iterator into the element list across a call, and every element read after
// one checks the current length. Each call of a callback or comparator counts a step, so
// that native functions handed to one another as callbacks cannot run on without end.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "web/js/convert.h"
#include "web/js/lib.h"
#include "web/js/vm.h"

namespace zelko::js {

namespace {

// The longest array a member grows or builds when that is longer than the array it started
// from: past it the member throws a RangeError. Without a bound, doubling an array through
// concat, push or flat would reach any size in a few steps.
constexpr size_t kMaxBuiltLength = kMaxArrayGrowth;

[[noreturn]] void tooLong(VM& vm) {
    throwError(vm, "RangeError", "Invalid array length");
}

// Refuses a result of `want` elements built from an array of `have`.
void checkLength(VM& vm, size_t have, size_t want) {
    if (want > std::max(have, kMaxBuiltLength)) tooLong(vm);
}

Value number(size_t n) {
    return Value::Num(static_cast<double>(n));
}

// Charges the heap's meter with what the element list's storage grew by from `room`.
void chargeGrowth(VM& vm, const Array& a, size_t room) {
    if (a.Elems.capacity() > room) vm.chargeElems(a.Elems.capacity() - room);
}

// The element at `i` as the array is now; undefined past its end.
Value elemAt(const Array& a, size_t i) {
    return i < a.Elems.size() ? a.Elems[i] : Value();
}

// An argument as a position in a length `n`: counted from the end when negative, clamped to
// 0..n.
size_t relPos(const Value& v, size_t n) {
    const auto len = static_cast<int64_t>(n);
    return static_cast<size_t>(clampIdx(normIdx(toInteger(toNum(v)), len), len));
}

// Calls a script-supplied function without a receiver; anything that cannot be called gives
// undefined and costs nothing.
Value callFn(VM& vm, const Value& fn, Args args) {
    if (!isCallable(fn)) return Value();
    vm.step();
    return vm.callWithThis(fn, Value(), args);
}

// The callback of an element: called with the element, its index and the array itself.
Value callback(VM& vm, const Value& fn, const Value& elem, size_t index, const Value& array) {
    const Value argv[3] = {elem, number(index), array};
    return callFn(vm, fn, argv);
}

// Visits the positions 0..n-1, n fixed at the start, calling the callback of the first
// argument on each element as it is at that moment, and `f(index, element, result)` after
// it; stops when `f` returns false.
template <class F>
void fixedWalk(VM& vm, const Ref<Array>& a, Args args, F&& f) {
    const Value fn = argAt(args, 0);
    const Value self(a);
    const size_t n = a->Elems.size();
    for (size_t i = 0; i < n; ++i) {
        Value elem = elemAt(*a, i);
        Value r = callback(vm, fn, elem, i, self);
        if (!f(i, std::move(elem), std::move(r))) return;
    }
}

// As fixedWalk, from position n-1 down to 0.
template <class F>
void backwardWalk(VM& vm, const Ref<Array>& a, Args args, F&& f) {
    const Value fn = argAt(args, 0);
    const Value self(a);
    for (size_t i = a->Elems.size(); i-- > 0;) {
        Value elem = elemAt(*a, i);
        Value r = callback(vm, fn, elem, i, self);
        if (!f(i, std::move(elem), std::move(r))) return;
    }
}

// Text: toStr of values, piece by piece, so that a length can be added up before anything
// is built. Arrays nested in themselves or deeper than kMaxStrDepth are cut short as "[...]",
// as toStr does.

// Feeds the text of `v` to `sink`; `path` holds the arrays being written. Returns false, and
// stops, as soon as `sink` does.
template <class Sink>
bool walkText(const Value& v, std::vector<const Array*>& path, Sink& sink) {
    const Array* a = v.as<Array>();
    if (a == nullptr) return v.isString() ? sink(v.str()) : sink(toStr(v));
    if (path.size() >= static_cast<size_t>(kMaxStrDepth) ||
        std::find(path.begin(), path.end(), a) != path.end()) {
        return sink("[...]");
    }
    path.push_back(a);
    bool ok = true;
    for (size_t i = 0; ok && i < a->Elems.size(); ++i) {
        if (i > 0) ok = sink(",");
        if (ok && !a->Elems[i].isUndefined()) ok = walkText(a->Elems[i], path, sink);
    }
    path.pop_back();
    return ok;
}

// Adds up the length of the pieces; stops once past `room`.
struct measureSink {
    size_t room;
    size_t total = 0;
    bool operator()(std::string_view s) {
        total += s.size();
        return total <= room;
    }
};

struct buildSink {
    std::string& out;
    bool operator()(std::string_view s) {
        out.append(s);
        return true;
    }
};

// Measures what `walk(sink)` writes and builds it when it fits in `room`; raises the
// string-length fault otherwise.
template <class Walk>
std::string boundedBuild(size_t room, Walk&& walk) {
    measureSink m{room};
    if (!walk(m)) throw jsFault{ErrStringLength()};
    std::string out;
    out.reserve(m.total);
    buildSink b{out};
    walk(b);
    return out;
}

// toStr of `v`, refused past `room` bytes.
std::string boundedText(const Value& v, size_t room) {
    return boundedBuild(room, [&v](auto& sink) {
        std::vector<const Array*> path;
        return walkText(v, path, sink);
    });
}

// The elements' texts joined by `sep`, undefined elements empty; refused past the
// string-length limit.
std::string joinText(const Array& a, std::string_view sep) {
    return boundedBuild(kMaxStringLength, [&a, sep](auto& sink) {
        std::vector<const Array*> path{&a};
        for (size_t i = 0; i < a.Elems.size(); ++i) {
            if (i > 0 && !sink(sep)) return false;
            const Value& e = a.Elems[i];
            if (!e.isUndefined() && !walkText(e, path, sink)) return false;
        }
        return true;
    });
}

// Appends each element of `list` to `out`, except that an array element, while the depth is
// above 0, gives the elements of its own flattening one level less deep. An array met again
// inside itself is appended as it is. Walked with a stack of its own, so deep nesting costs
// no native stack; each array entered counts a step, and `out` may not pass `limit`.
void flatten(VM& vm, const std::vector<Value>& list, const Array* owner, int64_t depth,
             size_t limit, std::vector<Value>& out) {
    struct frame {
        const std::vector<Value>* elems;
        size_t pos;
        int64_t depth;
        const Array* arr;
    };
    std::vector<frame> stack{{&list, 0, depth, owner}};
    std::unordered_set<const Array*> open;
    if (owner != nullptr) open.insert(owner);
    // No script runs in here, so the element lists cannot change under the walk.
    while (!stack.empty()) {
        frame& f = stack.back();
        if (f.pos == f.elems->size()) {
            if (f.arr != nullptr) open.erase(f.arr);
            stack.pop_back();
            continue;
        }
        const Value& v = (*f.elems)[f.pos++];
        const Array* inner = v.as<Array>();
        if (inner != nullptr && f.depth > 0 && open.count(inner) == 0) {
            vm.step();
            const int64_t d = f.depth - 1;
            open.insert(inner);
            stack.push_back({&inner->Elems, 0, d, inner});
            continue;
        }
        if (out.size() >= limit) tooLong(vm);
        out.push_back(v);
    }
}

// The fold behind reduce (from the start) and reduceRight (from the end).
Value reduceArray(VM& vm, const Ref<Array>& a, Args args, bool fromEnd) {
    if (args.empty()) return Value();
    const Value& fn = args[0];
    const Value self(a);
    const size_t n = a->Elems.size();
    auto pos = [n, fromEnd](size_t k) { return fromEnd ? n - 1 - k : k; };
    size_t k = 0;
    Value acc;
    if (args.size() >= 2) {
        acc = args[1];
    } else {
        if (n == 0) throwError(vm, "TypeError", "Reduce of empty array with no initial value");
        acc = elemAt(*a, pos(0));
        k = 1;
    }
    for (; k < n; ++k) {
        const size_t i = pos(k);
        const Value argv[4] = {std::move(acc), elemAt(*a, i), number(i), self};
        acc = callFn(vm, fn, argv);
    }
    return acc;
}

// A stable merge sort of the positions 0..n-1 by `less`, bottom up. Every merge takes each
// position exactly once whatever `less` answers, so an inconsistent order still gives a
// permutation.
template <class Less>
std::vector<size_t> mergeSort(size_t n, Less&& less) {
    std::vector<size_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = i;
    std::vector<size_t> buf(n);
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n);
            const size_t hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            // The right one goes first only when strictly less: equal elements keep order.
            while (i < mid && j < hi) buf[k++] = less(v[j], v[i]) ? v[j++] : v[i++];
            while (i < mid) buf[k++] = v[i++];
            while (j < hi) buf[k++] = v[j++];
        }
        v.swap(buf);
    }
    return v;
}

// The texts the default order compares. Strings share their bytes; the texts of nested
// arrays are built, and together they are held to the string-length limit.
std::vector<Str> sortKeys(const std::vector<Value>& elems) {
    std::vector<Str> keys;
    keys.reserve(elems.size());
    size_t built = 0;
    for (const Value& e : elems) {
        if (e.isString()) {
            keys.push_back(e.strHandle());
        } else if (e.as<Array>() != nullptr) {
            std::string text = boundedText(e, kMaxStringLength - built);
            built += text.size();
            keys.emplace_back(text);
        } else {
            keys.emplace_back(toStr(e));
        }
    }
    return keys;
}

// Sorts a copy of the elements and stores the result only when the sort is done: a throwing
// comparator leaves the array as it was (with whatever the comparator itself did to it).
// Elements a comparator appended past the starting length stay after the sorted ones.
Value sortArray(VM& vm, const Ref<Array>& a, Args args) {
    const Value cmp = argAt(args, 0);
    std::vector<Value> defined;
    std::vector<Value> undef;
    const size_t n = a->Elems.size();
    for (const Value& e : a->Elems) (e.isUndefined() ? undef : defined).push_back(e);

    std::vector<size_t> order;
    if (isCallable(cmp)) {
        order = mergeSort(defined.size(), [&](size_t x, size_t y) {
            const Value argv[2] = {defined[x], defined[y]};
            return toNum(callFn(vm, cmp, argv)) < 0;
        });
    } else if (defined.size() > 1) {
        const std::vector<Str> texts = sortKeys(defined);
        order = mergeSort(defined.size(), [&texts](size_t x, size_t y) {
            return texts[x].view() < texts[y].view();
        });
    } else {
        order.assign(defined.size(), 0);  // none or one: nothing to compare
    }

    std::vector<Value> out;
    out.reserve(std::max(n, a->Elems.size()));
    for (size_t i : order) out.push_back(std::move(defined[i]));
    for (Value& u : undef) out.push_back(std::move(u));
    for (size_t i = n; i < a->Elems.size(); ++i) out.push_back(a->Elems[i]);
    a->Elems = std::move(out);
    return Value(a);
}

// The members, by name.

Value at(VM&, const Ref<Array>& a, Args args) {
    const auto n = static_cast<int64_t>(a->Elems.size());
    const int64_t i = normIdx(toInteger(toNum(argAt(args, 0))), n);
    return i >= 0 && i < n ? a->Elems[static_cast<size_t>(i)] : Value();
}

Value concat(VM& vm, const Ref<Array>& a, Args args) {
    size_t total = a->Elems.size();
    for (const Value& v : args) {
        const Array* x = v.as<Array>();
        total += x != nullptr ? x->Elems.size() : 1;
    }
    checkLength(vm, a->Elems.size(), total);
    std::vector<Value> out;
    out.reserve(total);
    out.insert(out.end(), a->Elems.begin(), a->Elems.end());
    for (const Value& v : args) {
        if (const Array* x = v.as<Array>()) {
            out.insert(out.end(), x->Elems.begin(), x->Elems.end());
        } else {
            out.push_back(v);
        }
    }
    return NewArray(vm.heap(), std::move(out));
}

Value entries(VM& vm, const Ref<Array>& a, Args) {
    std::vector<Value> out;
    out.reserve(a->Elems.size());
    for (size_t i = 0; i < a->Elems.size(); ++i) {
        out.push_back(NewArray(vm.heap(), {number(i), a->Elems[i]}));
    }
    return NewArray(vm.heap(), std::move(out));
}

Value every(VM& vm, const Ref<Array>& a, Args args) {
    bool all = true;
    fixedWalk(vm, a, args, [&all](size_t, Value, Value r) {
        all = isTruthy(r);
        return all;
    });
    return Value::Bool(all);
}

Value fill(VM&, const Ref<Array>& a, Args args) {
    const Value v = argAt(args, 0);
    const size_t n = a->Elems.size();
    const size_t start = args.size() < 2 ? 0 : relPos(args[1], n);
    const size_t end = args.size() < 3 ? n : relPos(args[2], n);
    for (size_t i = start; i < end && i < a->Elems.size(); ++i) a->Elems[i] = v;
    return Value(a);
}

Value filter(VM& vm, const Ref<Array>& a, Args args) {
    std::vector<Value> out;
    fixedWalk(vm, a, args, [&out](size_t, Value elem, Value r) {
        if (isTruthy(r)) out.push_back(std::move(elem));
        return true;
    });
    return NewArray(vm.heap(), std::move(out));
}

Value find(VM& vm, const Ref<Array>& a, Args args) {
    Value found;
    fixedWalk(vm, a, args, [&found](size_t, Value elem, Value r) {
        if (!isTruthy(r)) return true;
        found = std::move(elem);
        return false;
    });
    return found;
}

Value findIndex(VM& vm, const Ref<Array>& a, Args args) {
    double found = -1;
    fixedWalk(vm, a, args, [&found](size_t i, Value, Value r) {
        if (!isTruthy(r)) return true;
        found = static_cast<double>(i);
        return false;
    });
    return Value::Num(found);
}

Value findLast(VM& vm, const Ref<Array>& a, Args args) {
    Value found;
    backwardWalk(vm, a, args, [&found](size_t, Value elem, Value r) {
        if (!isTruthy(r)) return true;
        found = std::move(elem);
        return false;
    });
    return found;
}

Value findLastIndex(VM& vm, const Ref<Array>& a, Args args) {
    double found = -1;
    backwardWalk(vm, a, args, [&found](size_t i, Value, Value r) {
        if (!isTruthy(r)) return true;
        found = static_cast<double>(i);
        return false;
    });
    return Value::Num(found);
}

Value flat(VM& vm, const Ref<Array>& a, Args args) {
    const int64_t depth = args.empty() ? 1 : toInteger(toNum(args[0]));
    const size_t n = a->Elems.size();
    std::vector<Value> out;
    flatten(vm, a->Elems, a.get(), depth, std::max(n, kMaxBuiltLength), out);
    return NewArray(vm.heap(), std::move(out));
}

Value flatMap(VM& vm, const Ref<Array>& a, Args args) {
    const size_t limit = std::max(a->Elems.size(), kMaxBuiltLength);
    std::vector<Value> out;
    fixedWalk(vm, a, args, [&](size_t, Value, Value r) {
        flatten(vm, {std::move(r)}, nullptr, 1, limit, out);
        return true;
    });
    return NewArray(vm.heap(), std::move(out));
}

Value forEach(VM& vm, const Ref<Array>& a, Args args) {
    const Value fn = argAt(args, 0);
    const Value self(a);
    const size_t n = a->Elems.size();
    // Stops at the starting length, and earlier when the callback shortens the array.
    for (size_t i = 0; i < n && i < a->Elems.size(); ++i) {
        const Value elem = a->Elems[i];
        callback(vm, fn, elem, i, self);
    }
    return Value();
}

Value includes(VM&, const Ref<Array>& a, Args args) {
    const Value v = argAt(args, 0);
    for (const Value& e : a->Elems) {
        if (sameValueZero(e, v)) return Value::Bool(true);
    }
    return Value::Bool(false);
}

Value indexOf(VM&, const Ref<Array>& a, Args args) {
    const Value v = argAt(args, 0);
    for (size_t i = 0; i < a->Elems.size(); ++i) {
        if (strictEq(a->Elems[i], v)) return number(i);
    }
    return Value::Num(-1);
}

Value join(VM&, const Ref<Array>& a, Args args) {
    // The separator shows only between two elements: its text is not even made otherwise.
    std::string sep = ",";
    if (a->Elems.size() > 1 && !args.empty() && !args[0].isUndefined()) {
        sep = boundedText(args[0], kMaxStringLength);
    }
    return Value::String(joinText(*a, sep));
}

Value keys(VM& vm, const Ref<Array>& a, Args) {
    std::vector<Value> out;
    out.reserve(a->Elems.size());
    for (size_t i = 0; i < a->Elems.size(); ++i) out.push_back(number(i));
    return NewArray(vm.heap(), std::move(out));
}

Value lastIndexOf(VM&, const Ref<Array>& a, Args args) {
    const Value v = argAt(args, 0);
    for (size_t i = a->Elems.size(); i-- > 0;) {
        if (strictEq(a->Elems[i], v)) return number(i);
    }
    return Value::Num(-1);
}

Value map(VM& vm, const Ref<Array>& a, Args args) {
    std::vector<Value> out;
    out.reserve(a->Elems.size());
    fixedWalk(vm, a, args, [&out](size_t, Value, Value r) {
        out.push_back(std::move(r));
        return true;
    });
    return NewArray(vm.heap(), std::move(out));
}

Value pop(VM&, const Ref<Array>& a, Args) {
    if (a->Elems.empty()) return Value();
    Value last = std::move(a->Elems.back());
    a->Elems.pop_back();
    return last;
}

Value push(VM& vm, const Ref<Array>& a, Args args) {
    const size_t n = a->Elems.size();
    checkLength(vm, n, n + args.size());
    const size_t room = a->Elems.capacity();
    a->Elems.insert(a->Elems.end(), args.begin(), args.end());
    chargeGrowth(vm, *a, room);
    return number(a->Elems.size());
}

Value reduce(VM& vm, const Ref<Array>& a, Args args) {
    return reduceArray(vm, a, args, false);
}

Value reduceRight(VM& vm, const Ref<Array>& a, Args args) {
    return reduceArray(vm, a, args, true);
}

Value reverse(VM&, const Ref<Array>& a, Args) {
    std::reverse(a->Elems.begin(), a->Elems.end());
    return Value(a);
}

Value shift(VM&, const Ref<Array>& a, Args) {
    if (a->Elems.empty()) return Value();
    Value first = std::move(a->Elems.front());
    a->Elems.erase(a->Elems.begin());
    return first;
}

Value slice(VM& vm, const Ref<Array>& a, Args args) {
    const auto [start, end] = sliceBounds(args, static_cast<int64_t>(a->Elems.size()));
    return NewArray(vm.heap(),
                    std::vector<Value>(a->Elems.begin() + start, a->Elems.begin() + end));
}

Value some(VM& vm, const Ref<Array>& a, Args args) {
    bool any = false;
    fixedWalk(vm, a, args, [&any](size_t, Value, Value r) {
        any = isTruthy(r);
        return !any;
    });
    return Value::Bool(any);
}

Value splice(VM& vm, const Ref<Array>& a, Args args) {
    std::vector<Value>& e = a->Elems;
    const size_t n = e.size();
    const size_t start = args.empty() ? 0 : relPos(args[0], n);
    size_t count = n - start;
    if (args.size() >= 2) {
        const int64_t c = toInteger(toNum(args[1]));
        count = c <= 0 ? 0 : std::min(static_cast<size_t>(c), n - start);
    }
    const Args items = args.size() > 2 ? args.subspan(2) : Args();
    checkLength(vm, n, n - count + items.size());
    const auto first = e.begin() + static_cast<std::ptrdiff_t>(start);
    const auto last = first + static_cast<std::ptrdiff_t>(count);
    std::vector<Value> removed(first, last);
    const auto gap = e.erase(first, last);
    const size_t room = e.capacity();
    e.insert(gap, items.begin(), items.end());
    chargeGrowth(vm, *a, room);
    return NewArray(vm.heap(), std::move(removed));
}

Value toString(VM&, const Ref<Array>& a, Args) {
    return Value::String(joinText(*a, ","));
}

Value unshift(VM& vm, const Ref<Array>& a, Args args) {
    const size_t n = a->Elems.size();
    checkLength(vm, n, n + args.size());
    const size_t room = a->Elems.capacity();
    a->Elems.insert(a->Elems.begin(), args.begin(), args.end());
    chargeGrowth(vm, *a, room);
    return number(a->Elems.size());
}

Value values(VM& vm, const Ref<Array>& a, Args) {
    return NewArray(vm.heap(), a->Elems);
}

using memberFn = Value (*)(VM&, const Ref<Array>&, Args);

struct member {
    std::string_view name;
    memberFn fn;
};

// In byte order of the names, for the binary search.
constexpr member kMembers[] = {
    {"at", at},
    {"concat", concat},
    {"entries", entries},
    {"every", every},
    {"fill", fill},
    {"filter", filter},
    {"find", find},
    {"findIndex", findIndex},
    {"findLast", findLast},
    {"findLastIndex", findLastIndex},
    {"flat", flat},
    {"flatMap", flatMap},
    {"forEach", forEach},
    {"includes", includes},
    {"indexOf", indexOf},
    {"join", join},
    {"keys", keys},
    {"lastIndexOf", lastIndexOf},
    {"map", map},
    {"pop", pop},
    {"push", push},
    {"reduce", reduce},
    {"reduceRight", reduceRight},
    {"reverse", reverse},
    {"shift", shift},
    {"slice", slice},
    {"some", some},
    {"sort", sortArray},
    {"splice", splice},
    {"toString", toString},
    {"unshift", unshift},
    {"values", values},
};

constexpr bool membersSorted() {
    for (size_t i = 1; i < std::size(kMembers); ++i) {
        if (!(kMembers[i - 1].name < kMembers[i].name)) return false;
    }
    return true;
}
static_assert(membersSorted());

memberFn findMember(std::string_view name) {
    const member* end = std::end(kMembers);
    const member* m =
        std::lower_bound(std::begin(kMembers), end, name,
                         [](const member& x, std::string_view n) { return x.name < n; });
    return m != end && m->name == name ? m->fn : nullptr;
}

}  // namespace

Value arrayMember(VM& vm, const Ref<Array>& a, std::string_view name) {
    if (name == "length") return number(a->Elems.size());
    if (memberFn fn = findMember(name)) {
        return Value(
            NewBoundNative(vm.heap(), {Value(a)}, [&vm, fn](std::span<Value> c, Args args) {
                // Held for the call: the callbacks it runs may drop every other reference.
                Ref<Array> self = c[0].ref<Array>();
                return self ? fn(vm, self, args) : Value();
            }));
    }
    if (a->Extra) {
        if (const Value* v = a->Extra->Find(name)) return *v;
    }
    const int64_t i = signedIndexName(name, a->Elems.size());
    return i >= 0 ? a->Elems[static_cast<size_t>(i)] : Value();
}

}  // namespace zelko::js
