#pragma once

// Page-script values: a 16-byte tagged union holding numbers, booleans and undefined inline,
// strings as shared immutable byte strings, and the reference kinds as counted references to
// heap cells (heap.h). Undefined and null are one value. Copying a value copies the
// reference, so both copies see later changes to the record.
//
// Not thread-safe: values belong to the thread of the heap they were made in (heap.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/time.h"
#include "web/js/heap.h"

namespace zelko::js {

// One kind per row of the value table.
enum class Kind : uint8_t {
    kUndefined,
    kNumber,
    kInt,  // a signed 64-bit integer a host supplies as a number; scripts never make one
    kString,
    kBool,
    kObject,
    kArray,
    kFunction,  // natObj
    kNative,    // a bare host function: no properties, no identity
    kAccessor,
    kMap,
    kSet,
    kDate,
    kRegExp,
    kPromise,
    kHost,  // PropObject
};

namespace internal {
// The record of a string; its bytes follow it. Kept here so that copying and dropping a
// string (or a value holding one) costs no call.
struct strRec {
    uint32_t refs;
    uint32_t hash;  // 0 until computed
    size_t size;
    size_t cap;

    char* data() { return reinterpret_cast<char*>(this + 1); }

    static strRec* Make(std::string_view s, size_t cap);
    // The memory a record takes.
    static size_t Bytes(const strRec* r) { return sizeof(strRec) + r->cap; }
    static void Drop(strRec* r) {
        if (r != nullptr && --r->refs == 0) Free(r);
    }
    static void Free(strRec* r);
};
}  // namespace internal

// A string record of at least this many bytes of room is charged to the meter of the heap
// whose VM runs on this thread when it is made (heap.h); smaller ones are not, so that
// making and dropping short strings costs nothing more. A measurement counts all of them.
inline constexpr size_t kMeteredStringBytes = 4096;

// An immutable shared byte string (normally UTF-8). The empty string holds no record.
class Str {
  public:
    Str() = default;
    explicit Str(std::string_view s);
    Str(const Str& o) : rec_(o.rec_) {
        if (rec_ != nullptr) ++rec_->refs;
    }
    Str(Str&& o) noexcept : rec_(std::exchange(o.rec_, nullptr)) {}
    Str& operator=(Str o) noexcept {
        std::swap(rec_, o.rec_);
        return *this;
    }
    ~Str() { internal::strRec::Drop(rec_); }

    std::string_view view() const {
        return rec_ == nullptr ? std::string_view() : std::string_view(rec_->data(), rec_->size);
    }
    size_t size() const { return rec_ == nullptr ? 0 : rec_->size; }
    bool empty() const { return size() == 0; }
    // A hash of the bytes, computed once and kept.
    uint32_t hash() const {
        if (rec_ != nullptr && rec_->hash != 0) return rec_->hash;
        return computeHash();
    }

    // Appends `tail`, in place when this is the only reference and there is room, else into
    // a new record with room to grow (so building a string by appends is linear).
    void Append(std::string_view tail);

    // The same record (a name the parser made once, bound and looked up by that one record)
    // answers without comparing bytes.
    bool operator==(const Str& o) const { return rec_ == o.rec_ || view() == o.view(); }
    bool operator==(std::string_view o) const { return view() == o; }
    // Whether both are the one record (or both empty): equal without a look at the bytes.
    bool sameRecord(const Str& o) const { return rec_ == o.rec_; }
    // Whether there is a record (a string made from empty text has none).
    bool hasRecord() const { return rec_ != nullptr; }

  private:
    friend class Value;
    friend class StringTally;
    friend class PropMap;
    explicit Str(internal::strRec* r) : rec_(r) {}
    uint32_t computeHash() const;
    internal::strRec* rec_ = nullptr;
};

// The hash Str keeps, for texts that have no Str.
uint32_t HashBytes(std::string_view s);

class Object;
class Array;
class natObj;
class nativeFn;
class accessor;
class mapVal;
class setVal;
class dateVal;
class regexpVal;
class promiseVal;
class PropObject;

// Any script value.
class Value {
  public:
    // undefined (also null).
    Value() : kind_(Kind::kUndefined), num_(0) {}
    static Value Num(double d) { return Value(Kind::kNumber, d); }
    static Value Int(int64_t i);
    static Value Bool(bool b) {
        Value v;
        v.kind_ = Kind::kBool;
        v.bits_ = 0;
        v.bool_ = b;
        return v;
    }
    static Value String(std::string_view s) { return Value(Str(s)); }
    explicit Value(Str s);
    // A reference kind; a null reference gives undefined.
    template <class T>
    Value(const Ref<T>& r) : Value(T::kKind, static_cast<Cell*>(r.get())) {}

    Value(const Value& o) : kind_(o.kind_), bits_(o.bits_) { retain(); }
    Value(Value&& o) noexcept : kind_(o.kind_), bits_(o.bits_) { o.kind_ = Kind::kUndefined; }
    Value& operator=(const Value& o) {
        Value t(o);
        swap(t);
        return *this;
    }
    Value& operator=(Value&& o) noexcept {
        Value t(std::move(o));
        swap(t);
        return *this;
    }
    ~Value() { release(); }
    void swap(Value& o) noexcept {
        std::swap(kind_, o.kind_);
        std::swap(bits_, o.bits_);
    }

    Kind kind() const { return kind_; }
    bool isUndefined() const { return kind_ == Kind::kUndefined; }
    bool isNumber() const { return kind_ == Kind::kNumber; }
    bool isString() const { return kind_ == Kind::kString; }
    bool isBool() const { return kind_ == Kind::kBool; }
    // A kind held by reference to a cell.
    bool isCell() const { return kind_ >= Kind::kObject; }

    // The payload of the kind; only meaningful for that kind.
    double number() const { return num_; }
    int64_t integer() const { return int_; }
    bool boolean() const { return bool_; }
    std::string_view str() const;
    Str strHandle() const;
    // Moves the string out, leaving undefined (empty for other kinds): with no other
    // reference left, appends to the result then work in place.
    Str TakeStr();
    // The hash of a string value's bytes (as Str::hash), kept with the string.
    uint32_t strHash() const;
    Cell* cell() const { return isCell() ? cell_ : nullptr; }

    // The record when the value is of T's kind, else null; T is the record type of a kind
    // (Object, Array, natObj, nativeFn, accessor, mapVal, setVal, dateVal, regexpVal,
    // promiseVal, PropObject). A borrow: it stays valid while this value (or another counted
    // reference) holds the record.
    template <class T>
    T* as() const {
        return kind_ == T::kKind ? static_cast<T*>(cell_) : nullptr;
    }
    // As `as`, with a new counted reference.
    template <class T>
    Ref<T> ref() const {
        return Ref<T>(as<T>());
    }

  private:
    friend class StringTally;
    Value(Kind k, double d) : kind_(k), num_(d) {}
    Value(Kind k, Cell* c) : kind_(c == nullptr ? Kind::kUndefined : k), cell_(c) {
        if (c != nullptr) c->Retain();
    }
    // Nothing to count for numbers, booleans and undefined: those take no call.
    void retain() const {
        if (kind_ == Kind::kString) {
            if (str_ != nullptr) ++str_->refs;
        } else if (isCell()) {
            cell_->Retain();
        }
    }
    void release() {
        if (kind_ == Kind::kString) {
            internal::strRec::Drop(str_);
        } else if (isCell()) {
            cell_->Release();
        }
        kind_ = Kind::kUndefined;
    }

    Kind kind_;
    union {
        uint64_t bits_;
        double num_;
        int64_t int_;
        bool bool_;
        internal::strRec* str_;
        Cell* cell_;
    };
};

static_assert(sizeof(Value) == 16);

// Reports a value's reference to the tracer when it holds one.
inline void TraceValue(Tracer& t, const Value& v) {
    t.Visit(v.cell());
}
void TraceValues(Tracer& t, std::span<const Value> vs);

using Args = std::span<const Value>;

// Adds up the memory of the strings that values hold, for a measurement of the heap: each
// string record once, however many values share it (a record with one reference is counted
// straight away; only shared ones are remembered).
class StringTally {
  public:
    void Add(const Value& v) {
        if (v.kind_ == Kind::kString) add(v.str_);
    }
    void Add(const Str& s) { add(s.rec_); }
    void Add(std::span<const Value> vs) {
        for (const Value& v : vs) Add(v);
    }
    size_t Bytes() const { return bytes_; }

  private:
    void add(const internal::strRec* r);

    std::unordered_set<const internal::strRec*> shared_;
    size_t bytes_ = 0;
};

// The bytes a std::string keeps on the heap: none while its text fits in the string itself.
inline size_t heapBytes(const std::string& s) {
    static const size_t inlineRoom = std::string().capacity();
    return s.capacity() > inlineRoom ? s.capacity() + 1 : 0;
}

// An index from hashes to positions in a list that the owner keeps, for lookups by key in
// lists that keep insertion order. Open addressing; an owner that shifts positions rebuilds
// it, one that leaves holes removes the entry.
class IndexTable {
  public:
    // The position of the first entry with `hash` for which `eq(pos)` holds, or -1.
    template <class Eq>
    int64_t Find(uint32_t hash, Eq&& eq) const {
        if (slots_.empty()) return -1;
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const slot& s = slots_[i];
            if (s.pos == kEmpty) return -1;
            if (s.pos != kRemoved && s.hash == hash && eq(s.pos)) return s.pos;
        }
    }
    void Insert(uint32_t hash, uint32_t pos);
    // Drops the entry for `pos`, found under `hash`.
    void Remove(uint32_t hash, uint32_t pos);
    void Clear();
    bool Built() const { return !slots_.empty(); }

  private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    static constexpr uint32_t kRemoved = UINT32_MAX - 1;  // keeps probe runs unbroken
    struct slot {
        uint32_t hash;
        uint32_t pos;
    };
    void grow();
    std::vector<slot> slots_;
    size_t count_ = 0;
};

// String keys to values, with a hash index once there are more than a few. Shared by objects
// and scopes. The order of the entries is not kept: a removal moves the last entry into the
// hole (every listing of keys sorts them).
class PropMap {
  public:
    struct Entry {
        Str key;
        Value val;
    };

    // The value under `key`, or null. A borrow, valid until the map changes.
    Value* Find(std::string_view key);
    const Value* Find(std::string_view key) const;
    // By a string of the key: a key stored from the same record matches by address, with no
    // call (names bound and looked up by the parser's one record of each), and an index uses
    // the hash the string keeps.
    Value* Find(const Str& key) {
        if (!index_.Built()) {
            for (Entry& e : entries_) {
                if (e.key.rec_ == key.rec_) return &e.val;
            }
        }
        return findSlow(key);
    }
    const Value* Find(const Str& key) const { return const_cast<PropMap*>(this)->Find(key); }
    // As Find, trying the entry at `hint` first (a match there is by address) and leaving
    // the position of the entry found in it, for a caller that looks up the same key again.
    Value* Find(const Str& key, uint32_t& hint) {
        if (hint < entries_.size() && entries_[hint].key.rec_ == key.rec_) {
            return &entries_[hint].val;
        }
        const int64_t pos = findPos(key);
        if (pos < 0) return nullptr;
        hint = static_cast<uint32_t>(pos);
        return &entries_[hint].val;
    }
    // Creates or overwrites the entry; a new key goes last.
    void Set(const Str& key, Value v);
    // As Set; makes a Str only for a new key.
    void Set(std::string_view key, Value v);
    // Adds an entry under a key the caller knows is absent (a name bound in a new scope).
    void Append(const Str& key, Value v) { append(key, std::move(v)); }
    // Makes room for `n` entries in all when there is less (no index is built).
    void Reserve(size_t n) {
        if (n > entries_.capacity()) entries_.reserve(n);
    }
    // Removes the entry; false when there was none.
    bool Remove(std::string_view key);
    void Clear();

    size_t size() const { return entries_.size(); }
    const std::vector<Entry>& entries() const { return entries_; }

    void Trace(Tracer& t) const;

  private:
    static constexpr size_t kLinearMax = 8;
    int64_t findPos(std::string_view key, uint32_t hash) const;
    int64_t findPos(const Str& key) const;
    // Find past the comparison of addresses.
    Value* findSlow(const Str& key);
    void append(const Str& key, Value v);
    void reindex();

    std::vector<Entry> entries_;
    IndexTable index_;
};

// A plain object: string keys to values. Its prototype link is the ordinary key "__proto__".
class Object : public Cell {
  public:
    static constexpr Kind kKind = Kind::kObject;

    const Value* Find(std::string_view key) const { return props.Find(key); }
    // The value under `key`, undefined when absent.
    Value Get(std::string_view key) const;
    bool Has(std::string_view key) const { return props.Find(key) != nullptr; }
    // Growth of a large object's entry list is charged to the current meter (heap.h): one
    // step that copies a large object (a spread, an assign) makes all of its entries.
    void Set(std::string_view key, Value v) {
        const size_t room = props.entries().capacity();
        props.Set(key, std::move(v));
        if (props.entries().capacity() > room && room >= kMeteredEntries) chargeGrowth(room);
    }
    void Set(const Str& key, Value v) {
        const size_t room = props.entries().capacity();
        props.Set(key, std::move(v));
        if (props.entries().capacity() > room && room >= kMeteredEntries) chargeGrowth(room);
    }
    bool Delete(std::string_view key) { return props.Remove(key); }

    void Trace(Tracer& t) const override;
    void ClearRefs() override;
    size_t ExternalBytes() const override {
        return props.entries().capacity() * sizeof(PropMap::Entry);
    }
    void TallyStrings(StringTally& t) const override;

    PropMap props;

  private:
    // Entry lists below this room grow uncharged, like short strings.
    static constexpr size_t kMeteredEntries = 16;
    void chargeGrowth(size_t room) const;
};

// An array: elements, and named non-index properties in `Extra`, made on need.
class Array : public Cell {
  public:
    static constexpr Kind kKind = Kind::kArray;
    Array() = default;
    explicit Array(std::vector<Value> e) : Elems(std::move(e)) {}

    // `Extra`, made when missing.
    Object& EnsureExtra(Heap& heap);

    void Trace(Tracer& t) const override;
    void ClearRefs() override;
    size_t ExternalBytes() const override { return Elems.capacity() * sizeof(Value); }
    void TallyStrings(StringTally& t) const override;

    std::vector<Value> Elems;
    Ref<Object> Extra;
};

// A bare host function. Subclasses hold what the call needs; counted references they hold
// must be reported by Trace (the forms below do).
class nativeFn : public Cell {
  public:
    static constexpr Kind kKind = Kind::kNative;
    // May raise the evaluator's script throws; values never do.
    virtual Value Call(Args args) = 0;
};

// A native function over a C++ callable. Values the callable captures are invisible to the
// collector and so hold what they name like outside references; use NewBoundNative for
// functions that keep script values.
Ref<nativeFn> NewNative(Heap& heap, std::function<Value(Args)> fn);
// A native function with captured values that the collector sees: `fn` gets them first.
Ref<nativeFn> NewBoundNative(Heap& heap, std::vector<Value> captured,
                             std::function<Value(std::span<Value> captured, Args args)> fn);

// A function object.
class natObj : public Cell {
  public:
    static constexpr Kind kKind = Kind::kFunction;

    // `props`, made when missing.
    Object& EnsureProps(Heap& heap);

    void Trace(Tracer& t) const override;
    void ClearRefs() override;
    size_t ExternalBytes() const override { return heapBytes(name); }

    Value call;         // the native function that runs it
    Ref<Object> props;  // own properties, absent until first needed
    std::string name;
    bool isClass = false;
};

// The stored value of a key with a getter and/or a setter; either may be undefined.
class accessor : public Cell {
  public:
    static constexpr Kind kKind = Kind::kAccessor;
    void Trace(Tracer& t) const override;
    void ClearRefs() override;
    Value get;
    Value set;
};

// Keys of a Map or Set by SameValueZero, in insertion order, with an index beside them. A
// removed key leaves a hole, so removal costs no more than a lookup; once holes outnumber
// the keys the list is packed and positions change, but never while a Walk is in progress.
class keyList {
  public:
    // The position of the first key equal to `k` by SameValueZero, or -1.
    int64_t Find(const Value& k) const;
    // Appends `k` (the caller has checked that it is absent).
    void Push(Value k);
    // Removes the key at `pos`, leaving a hole there.
    void Erase(size_t pos);
    void Clear();

    // Live keys.
    size_t size() const { return keys_.size() - holes_; }
    // Positions, holes included: live keys are at(i) for i below slots() with alive(i).
    size_t slots() const { return keys_.size(); }
    bool alive(size_t pos) const { return dead_[pos] == 0; }
    const Value& at(size_t pos) const { return keys_[pos]; }
    // The live keys in order, copied.
    std::vector<Value> Live() const;

    // While one exists, positions stay as they are.
    class Walk {
      public:
        explicit Walk(const keyList& l) : l_(l) { ++l_.walks_; }
        ~Walk() { --l_.walks_; }
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;

      private:
        const keyList& l_;
    };

    // Packs out the holes when they outnumber the keys and no walk is on; `move(from, to)`
    // is called for each kept position so that a companion list can follow. False when
    // nothing moved.
    template <class F>
    bool MaybePack(F&& move) {
        if (holes_ <= kMinHoles || holes_ <= size() || walks_ > 0) return false;
        size_t to = 0;
        for (size_t from = 0; from < keys_.size(); ++from) {
            if (dead_[from] != 0) continue;
            if (from != to) {
                keys_[to] = std::move(keys_[from]);
                move(from, to);
            }
            ++to;
        }
        keys_.resize(to);
        dead_.assign(to, 0);
        holes_ = 0;
        reindex();
        return true;
    }

    void Trace(Tracer& t) const { TraceValues(t, keys_); }
    // The storage of the key list (its hash index left out).
    size_t Bytes() const { return keys_.capacity() * sizeof(Value) + dead_.capacity(); }
    void TallyStrings(StringTally& t) const { t.Add(keys_); }

  private:
    static constexpr size_t kMinHoles = 16;
    void reindex();

    std::vector<Value> keys_;
    std::vector<uint8_t> dead_;  // 1 at a hole
    size_t holes_ = 0;
    mutable int walks_ = 0;
    IndexTable index_;
};

// A Map: at each live position i of `keys`, keys.at(i) maps to vals[i] (undefined at holes).
class mapVal : public Cell {
  public:
    static constexpr Kind kKind = Kind::kMap;

    // The value under the first key equal to `k` by SameValueZero; (undefined, false) when
    // none is.
    std::pair<Value, bool> get(const Value& k) const;
    bool has(const Value& k) const { return keys.Find(k) >= 0; }
    void set(Value k, Value v);
    bool remove(const Value& k);
    void clear();
    size_t size() const { return keys.size(); }

    void Trace(Tracer& t) const override;
    void ClearRefs() override;
    size_t ExternalBytes() const override { return keys.Bytes() + vals.capacity() * sizeof(Value); }
    void TallyStrings(StringTally& t) const override;

    keyList keys;
    std::vector<Value> vals;
    Ref<Object> extraProps;  // properties written by name; none until the first
};

// A Set: its members in insertion order.
class setVal : public Cell {
  public:
    static constexpr Kind kKind = Kind::kSet;

    bool has(const Value& k) const { return keys.Find(k) >= 0; }
    void add(Value k);
    bool remove(const Value& k);
    void clear() { keys.Clear(); }
    size_t size() const { return keys.size(); }

    void Trace(Tracer& t) const override;
    void ClearRefs() override;
    size_t ExternalBytes() const override { return keys.Bytes(); }
    void TallyStrings(StringTally& t) const override { keys.TallyStrings(t); }

    keyList keys;
};

// A Date: a point in time and the zone it is read in (date.h). The zero Time,
// 0001-01-01T00:00:00Z, is the invalid date.
class dateVal : public Cell {
  public:
    static constexpr Kind kKind = Kind::kDate;
    bool valid() const { return !t.IsZero(); }
    base::Time t;
    base::Zone zone;
};

// A RegExp: source and flags as written; `compiled` is the library's form of the pattern.
class regexpVal : public Cell {
  public:
    static constexpr Kind kKind = Kind::kRegExp;
    // The compiled form's own memory is the regular-expression library's, left out.
    size_t ExternalBytes() const override { return heapBytes(source) + heapBytes(flags); }
    std::string source;
    std::string flags;
    int64_t lastIndex = 0;
    bool broken = false;  // the pattern did not compile: it never matches
    std::shared_ptr<void> compiled;
};

// A promise record; its states and reactions belong to the promise machinery, which reports
// the values it keeps through Trace.
class promiseVal : public Cell {
  public:
    static constexpr Kind kKind = Kind::kPromise;
    enum class State : uint8_t { kPending, kFulfilled, kRejected };

    void Trace(Tracer& t) const override;
    void ClearRefs() override;
    size_t ExternalBytes() const override { return reactions.capacity() * sizeof(Value); }
    void TallyStrings(StringTally& t) const override;

    State state = State::kPending;
    Value result;
    std::vector<Value> reactions;  // callbacks waiting for settlement
    bool handled = false;
};

// A host object: the page bindings plug their records into member access through it.
class PropObject : public Cell {
  public:
    static constexpr Kind kKind = Kind::kHost;
    // The value under `name` and whether the host has it.
    virtual std::pair<Value, bool> GetProp(std::string_view name) = 0;
    // Writes `name`; true when the host handled it.
    virtual bool SetProp(std::string_view name, Value v) = 0;
    // What === compares for two host objects of one type: a host that wraps one underlying
    // record in several cells answers that record.
    virtual const void* Identity() const { return this; }
};

// The value made into an array, in a new cell.
Value NewArray(Heap& heap, std::vector<Value> elems = {});
Value NewObject(Heap& heap);

}  // namespace zelko::js
