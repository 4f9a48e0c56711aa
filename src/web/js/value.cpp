/*
 * Stores what script values are made of: counted string records, the hash index, property maps,
 * Map and Set key lists, and the heap cells built on them. PropMap and keyList keep their entries
 * in vectors, and IndexTable maps a key's hash to a position there, so a change of position must
 * be repeated in the index. Hashes are kept in the string records, where the handles and values
 * sharing a record find them. Removal and ClearRefs first move references into locals, so
 * destructors that run on release meet an object already in a consistent state.
 */
#include "web/js/value.h"

#include <bit>
#include <cstring>
#include <new>

#include "web/js/convert.h"

namespace zelko::js {

namespace internal {

namespace {

// Charges a large string record to the meter of the VM running on this thread, if any.
[[gnu::noinline]] void chargeString(size_t bytes) {
    if (ByteMeter* m = ByteMeter::Current()) m->Charge(bytes);
}

}  // namespace

// Header and text share one block, and the record starts with one reference, which the caller
// owns. `cap` must be at least `s.size()`, or the copy runs past the block.
strRec* strRec::Make(std::string_view s, size_t cap) {
    // First: what must survive this call already survives the allocation, so the check
    // costs the callers no register.
    if (cap >= kMeteredStringBytes) chargeString(sizeof(strRec) + cap);
    void* mem = ::operator new(sizeof(strRec) + cap);
    auto* r = new (mem) strRec{1, 0, s.size(), cap};
    if (!s.empty()) std::memcpy(r->data(), s.data(), s.size());
    return r;
}

// The record was placed into raw memory, so its destructor is called by hand before the block is
// returned.
void strRec::Free(strRec* r) {
    r->~strRec();
    ::operator delete(r);
}

}  // namespace internal

using internal::strRec;

// A shared record is counted at its first meeting only: three values holding one record add its
// bytes once.
void StringTally::add(const strRec* r) {
    if (r == nullptr) return;
    // A record with one reference has no other holder to be met at: no need to remember it.
    if (r->refs == 1 || shared_.insert(r).second) bytes_ += strRec::Bytes(r);
}

uint32_t HashBytes(std::string_view s) {
    // FNV-1a; 0 is kept for "not computed".
    uint32_t h = 2166136261u;
    // The bytes are taken as unsigned so that the hash does not depend on the signedness of
    // `char`.
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h == 0 ? 1 : h;
}

// Empty text allocates nothing; a null record stands for the empty string throughout.
Str::Str(std::string_view s) {
    if (!s.empty()) rec_ = strRec::Make(s, s.size());
}

// Caches the hash in the shared record, so each holder of it profits. The empty string has no
// record to cache in and gets the hash of no bytes, as in Value::strHash.
uint32_t Str::computeHash() const {
    if (rec_ == nullptr) return HashBytes({});
    if (rec_->hash == 0) rec_->hash = HashBytes(view());
    return rec_->hash;
}

void Str::Append(std::string_view tail) {
    if (tail.empty()) return;
    // Writing in place is allowed only to the sole holder; otherwise the text of other strings
    // would change too. The kept hash describes the old text and is reset.
    if (rec_ != nullptr && rec_->refs == 1 && rec_->cap - rec_->size >= tail.size()) {
        std::memcpy(rec_->data() + rec_->size, tail.data(), tail.size());
        rec_->size += tail.size();
        rec_->hash = 0;
        return;
    }
    // Spare room of half the size keeps repeated appends cheap: 5 bytes plus 20 gives size 25 and
    // capacity 37, so the next 12 bytes fit without allocating.
    const size_t size = this->size() + tail.size();
    size_t cap = size < 16 ? 16 : size + size / 2;
    strRec* r = strRec::Make(view(), cap);
    std::memcpy(r->data() + r->size, tail.data(), tail.size());
    r->size = size;
    // Dropped only after both copies, since `tail` may be a view into the old record.
    strRec::Drop(rec_);
    rec_ = r;
}

Value Value::Int(int64_t i) {
    Value v;
    v.kind_ = Kind::kInt;
    v.int_ = i;
    return v;
}

// Takes over the reference of `s` without touching the count. An empty Str gives a string value
// with a null record, hence the null checks in the readers below.
Value::Value(Str s) : kind_(Kind::kString), str_(std::exchange(s.rec_, nullptr)) {}

std::string_view Value::str() const {
    if (kind_ != Kind::kString || str_ == nullptr) return {};
    return std::string_view(str_->data(), str_->size);
}

Str Value::strHandle() const {
    if (kind_ != Kind::kString || str_ == nullptr) return Str();
    // The Str made from a bare record adopts a reference rather than adding one, so it is counted
    // here first.
    ++str_->refs;
    return Str(str_);
}

// Hands the value's own reference to the caller and leaves undefined behind. A value of another
// kind is left as it is and gives an empty Str.
Str Value::TakeStr() {
    if (kind_ != Kind::kString) return Str();
    kind_ = Kind::kUndefined;
    return Str(std::exchange(str_, nullptr));
}

uint32_t Value::strHash() const {
    if (kind_ != Kind::kString || str_ == nullptr) return HashBytes({});
    if (str_->hash == 0) str_->hash = HashBytes(str());
    return str_->hash;
}

void TraceValues(Tracer& t, std::span<const Value> vs) {
    for (const Value& v : vs) t.Visit(v.cell());
}

// IndexTable

void IndexTable::Insert(uint32_t hash, uint32_t pos) {
    // Slots in use stay at or below three quarters: with 16 slots, the 13th insert grows the table
    // (52 > 48). The empty slots left over end the probe loops. An unallocated table also grows
    // here, before the mask is taken from its size.
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i].pos != kEmpty) i = (i + 1) & mask;
    slots_[i] = {hash, pos};
    ++count_;
}

// Marks the slot as removed instead of empty, because a probe for another entry may have to pass
// over it. `count_` is not lowered, since the slot still lengthens probes. `hash` must be the one
// the position was inserted with.
void IndexTable::Remove(uint32_t hash, uint32_t pos) {
    if (slots_.empty()) return;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask; slots_[i].pos != kEmpty; i = (i + 1) & mask) {
        if (slots_[i].pos == pos) {
            slots_[i].pos = kRemoved;
            return;
        }
    }
}

void IndexTable::Clear() {
    slots_.clear();
    count_ = 0;
}

// The new size follows the live entries alone: 12 live give 32 slots, while 4 live among 8 removed
// stay at 16 and only lose the markers. The size remains a power of two, as the masks require.
void IndexTable::grow() {
    std::vector<slot> old = std::move(slots_);
    size_t live = 0;
    for (const slot& s : old) live += s.pos != kEmpty && s.pos != kRemoved;
    // Half full at most after a rebuild; removed entries are dropped.
    size_t size = 16;
    while ((live + 1) * 2 > size) size *= 2;
    slots_.assign(size, slot{0, kEmpty});
    // Insert counts the entries again; with the table at most half full, none of these calls can
    // grow it anew.
    count_ = 0;
    for (const slot& s : old) {
        if (s.pos != kEmpty && s.pos != kRemoved) Insert(s.hash, s.pos);
    }
}

// PropMap

int64_t PropMap::findPos(std::string_view key, uint32_t hash) const {
    // `hash` is read only when the index is built, so callers may pass 0 otherwise.
    if (index_.Built()) {
        return index_.Find(hash, [&](uint32_t pos) { return entries_[pos].key.view() == key; });
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].key.view() == key) return static_cast<int64_t>(i);
    }
    return -1;
}

const Value* PropMap::Find(std::string_view key) const {
    const int64_t pos = findPos(key, index_.Built() ? HashBytes(key) : 0);
    return pos < 0 ? nullptr : &entries_[pos].val;
}

Value* PropMap::Find(std::string_view key) {
    return const_cast<Value*>(static_cast<const PropMap*>(this)->Find(key));
}

int64_t PropMap::findPos(const Str& key) const {
    const uint32_t hash = key.hash();
    if (index_.Built()) {
        return index_.Find(hash, [&](uint32_t pos) { return entries_[pos].key == key; });
    }
    // Find has compared the addresses already; a key of another record is passed over on
    // its kept hash, and only equal hashes compare bytes.
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Str& k = entries_[i].key;
        if (k.hash() == hash && k.view() == key.view()) return static_cast<int64_t>(i);
    }
    return -1;
}

Value* PropMap::findSlow(const Str& key) {
    const int64_t pos = findPos(key);
    return pos < 0 ? nullptr : &entries_[pos].val;
}

void PropMap::Set(const Str& key, Value v) {
    if (Value* slot = Find(key)) {
        *slot = std::move(v);
        return;
    }
    append(key, std::move(v));
}

// The caller must know that `key` is absent; nothing here checks for a duplicate.
void PropMap::append(const Str& key, Value v) {
    // Most objects and scopes hold a few keys: one allocation for the first four.
    if (entries_.empty()) entries_.reserve(4);
    entries_.push_back(Entry{key, std::move(v)});
    if (index_.Built()) {
        index_.Insert(key.hash(), static_cast<uint32_t>(entries_.size() - 1));
    } else if (entries_.size() > kLinearMax) {
        // Covers the entry just pushed as well, so it is not inserted separately.
        reindex();
    }
}

// Makes a string record only for a new key; overwriting keeps the key already stored.
void PropMap::Set(std::string_view key, Value v) {
    if (Value* slot = Find(key)) {
        *slot = std::move(v);
        return;
    }
    append(Str(key), std::move(v));
}

// Does not keep the order of entries: removing b from a, b, c, d leaves a, d, c. In the index, b's
// position 1 and d's position 3 go, and d returns at position 1.
bool PropMap::Remove(std::string_view key) {
    const bool indexed = index_.Built();
    const uint32_t hash = indexed ? HashBytes(key) : 0;
    const int64_t found = findPos(key, hash);
    if (found < 0) return false;
    // The last entry moves into the hole, so a removal costs no more than a lookup.
    const auto pos = static_cast<uint32_t>(found);
    const auto last = static_cast<uint32_t>(entries_.size() - 1);
    // Released once the map is whole again: releasing a value may look at this map.
    Entry gone = std::move(entries_[pos]);
    if (indexed) index_.Remove(hash, pos);
    if (pos != last) {
        // Must come before the move below, which takes away the key whose hash is needed.
        if (indexed) index_.Remove(entries_[last].key.hash(), last);
        entries_[pos] = std::move(entries_[last]);
        if (indexed) index_.Insert(entries_[pos].key.hash(), pos);
    }
    entries_.pop_back();
    return true;
}

void PropMap::Clear() {
    // Move out first: releasing a value may run destructors that look at this map.
    std::vector<Entry> old = std::move(entries_);
    entries_.clear();
    index_.Clear();
}

void PropMap::reindex() {
    index_.Clear();
    for (size_t i = 0; i < entries_.size(); ++i) {
        index_.Insert(entries_[i].key.hash(), static_cast<uint32_t>(i));
    }
}

// Only values can refer to cells; keys are strings, kept alive by their counts.
void PropMap::Trace(Tracer& t) const {
    for (const Entry& e : entries_) t.Visit(e.val.cell());
}

// Records

Value Object::Get(std::string_view key) const {
    // A missing key and a key that holds undefined read the same here.
    const Value* v = props.Find(key);
    return v == nullptr ? Value() : *v;
}

void Object::Trace(Tracer& t) const {
    props.Trace(t);
}

void Object::ClearRefs() {
    props.Clear();
}

// `room` is the capacity before the growth, and only the difference is charged: from 4 to 8, four
// entries. It must not exceed the present capacity, or the unsigned subtraction wraps.
void Object::chargeGrowth(size_t room) const {
    if (ByteMeter* m = ByteMeter::Current()) {
        m->Charge((props.entries().capacity() - room) * sizeof(PropMap::Entry));
    }
}

void Object::TallyStrings(StringTally& t) const {
    for (const PropMap::Entry& e : props.entries()) {
        t.Add(e.key);
        t.Add(e.val);
    }
}

// The object for extra properties is made on first use, so arrays without any do not pay for it.
Object& Array::EnsureExtra(Heap& heap) {
    if (!Extra) Extra = heap.New<Object>();
    return *Extra;
}

void Array::Trace(Tracer& t) const {
    TraceValues(t, Elems);
    t.Visit(Extra.get());
}

void Array::ClearRefs() {
    std::vector<Value> old = std::move(Elems);
    Elems.clear();
    Ref<Object> extra = std::move(Extra);
}

void Array::TallyStrings(StringTally& t) const {
    t.Add(Elems);
}

namespace {

// Values captured inside the std::function are not reported to a Tracer by this class; boundNative
// holds its values where Trace can visit them.
class funcNative final : public nativeFn {
  public:
    explicit funcNative(std::function<Value(Args)> fn) : fn_(std::move(fn)) {}
    Value Call(Args args) override { return fn_(args); }
    void ClearRefs() override { std::function<Value(Args)>().swap(fn_); }

  private:
    std::function<Value(Args)> fn_;
};

class boundNative final : public nativeFn {
  public:
    using Fn = std::function<Value(std::span<Value>, Args)>;
    boundNative(std::vector<Value> captured, Fn fn)
        : captured_(std::move(captured)), fn_(std::move(fn)) {}
    Value Call(Args args) override {
        if (!fn_) return Value();
        // The captured values are passed as a mutable span, so what the function writes there is
        // seen by its next call.
        return fn_(captured_, args);
    }
    void Trace(Tracer& t) const override { TraceValues(t, captured_); }
    void ClearRefs() override {
        std::vector<Value> old = std::move(captured_);
        captured_.clear();
    }
    size_t ExternalBytes() const override { return captured_.capacity() * sizeof(Value); }
    void TallyStrings(StringTally& t) const override { t.Add(captured_); }

  private:
    std::vector<Value> captured_;
    Fn fn_;
};

}  // namespace

Ref<nativeFn> NewNative(Heap& heap, std::function<Value(Args)> fn) {
    return heap.New<funcNative>(std::move(fn));
}

Ref<nativeFn> NewBoundNative(Heap& heap, std::vector<Value> captured,
                             std::function<Value(std::span<Value>, Args)> fn) {
    return heap.New<boundNative>(std::move(captured), std::move(fn));
}

Object& natObj::EnsureProps(Heap& heap) {
    if (!props) props = heap.New<Object>();
    return *props;
}

void natObj::Trace(Tracer& t) const {
    t.Visit(call.cell());
    t.Visit(props.get());
}

void natObj::ClearRefs() {
    Value c = std::move(call);
    call = Value();
    Ref<Object> p = std::move(props);
}

void accessor::Trace(Tracer& t) const {
    t.Visit(get.cell());
    t.Visit(set.cell());
}

void accessor::ClearRefs() {
    Value g = std::move(get), s = std::move(set);
    get = Value();
    set = Value();
}

// keyList

namespace {

// The hash of a key under SameValueZero; false for the kinds that equal nothing, not even
// themselves.
bool keyHash(const Value& k, uint32_t* h) {
    // Slots are picked by the low bits, so the high ones are folded down. The doubles 1 and 2
    // differ only in their top bits; cut to 32 bits unmixed, both would give 0.
    auto mix = [](uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return static_cast<uint32_t>(x);
    };
    switch (k.kind()) {
        case Kind::kUndefined:
            *h = 0x2545f491u;
            return true;
        case Kind::kNumber:
        case Kind::kInt: {
            // Integers and doubles go through one conversion, so 1 hashes alike in either form.
            // Minus zero has other bits than zero and is replaced, and NaN gets one fixed hash
            // whatever its bits.
            double d = toNum(k);
            if (d == 0) d = 0;  // minus zero is zero
            *h = d != d ? 0x7ff80001u : mix(std::bit_cast<uint64_t>(d));
            return true;
        }
        case Kind::kString:
            *h = k.strHash();
            return true;
        case Kind::kBool:
            *h = k.boolean() ? 0x3u : 0x5u;
            return true;
        // These kinds are hashed by the address of their cell, so two objects with equal contents
        // are different keys.
        case Kind::kObject:
        case Kind::kArray:
        case Kind::kFunction:
        case Kind::kMap:
        case Kind::kSet:
        case Kind::kDate:
        case Kind::kRegExp:
        case Kind::kPromise:
            *h = mix(reinterpret_cast<uintptr_t>(k.cell()));
            return true;
        // Hashed by Identity() instead of the cell's address, so different cells reporting the
        // same identity hash alike.
        case Kind::kHost:
            *h = mix(reinterpret_cast<uintptr_t>(k.as<PropObject>()->Identity()));
            return true;
        default:
            return false;
    }
}

}  // namespace

int64_t keyList::Find(const Value& k) const {
    uint32_t h = 0;
    if (!keyHash(k, &h)) return -1;
    return index_.Find(h, [&](uint32_t pos) { return sameValueZero(keys_[pos], k); });
}

// Callers look the key up first, as mapVal::set and setVal::add do. A key without a hash still
// takes a slot, just no index entry, so positions stay in step with mapVal's values.
void keyList::Push(Value k) {
    uint32_t h = 0;
    const bool indexed = keyHash(k, &h);
    keys_.push_back(std::move(k));
    dead_.push_back(0);
    if (indexed) index_.Insert(h, static_cast<uint32_t>(keys_.size() - 1));
}

// Leaves a hole so that later keys keep their positions. A position out of range or already dead
// is ignored, which keeps `holes_` exact.
void keyList::Erase(size_t pos) {
    if (pos >= keys_.size() || dead_[pos] != 0) return;
    uint32_t h = 0;
    // Done while the key is still in place, since its hash is computed from it.
    if (keyHash(keys_[pos], &h)) index_.Remove(h, static_cast<uint32_t>(pos));
    dead_[pos] = 1;
    ++holes_;
    Value gone = std::move(keys_[pos]);
    keys_[pos] = Value();
}

void keyList::Clear() {
    std::vector<Value> old = std::move(keys_);
    keys_.clear();
    dead_.clear();
    holes_ = 0;
    index_.Clear();
}

// Copies the keys in slot order, skipping holes: a, b, c with b erased gives a, c.
std::vector<Value> keyList::Live() const {
    std::vector<Value> out;
    out.reserve(size());
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (dead_[i] == 0) out.push_back(keys_[i]);
    }
    return out;
}

void keyList::reindex() {
    index_.Clear();
    for (size_t i = 0; i < keys_.size(); ++i) {
        uint32_t h = 0;
        if (dead_[i] == 0 && keyHash(keys_[i], &h)) index_.Insert(h, static_cast<uint32_t>(i));
    }
}

// The flag tells a stored undefined from a missing key.
std::pair<Value, bool> mapVal::get(const Value& k) const {
    const int64_t pos = keys.Find(k);
    if (pos < 0) return {Value(), false};
    return {vals[pos], true};
}

// `vals[i]` belongs to the key in slot i, so both lists grow together. Overwriting keeps the key's
// slot, and with it its place in the order.
void mapVal::set(Value k, Value v) {
    const int64_t pos = keys.Find(k);
    if (pos >= 0) {
        vals[pos] = std::move(v);
        return;
    }
    keys.Push(std::move(k));
    vals.push_back(std::move(v));
}

bool mapVal::remove(const Value& k) {
    const int64_t pos = keys.Find(k);
    if (pos < 0) return false;
    keys.Erase(pos);
    Value gone = std::move(vals[pos]);
    vals[pos] = Value();
    // When the keys are packed, the callback repeats each move in `vals`, and the resize cuts the
    // tail left over. Otherwise the hole stays in both lists at the same position.
    if (keys.MaybePack([this](size_t from, size_t to) { vals[to] = std::move(vals[from]); }))
        vals.resize(keys.slots());
    return true;
}

void mapVal::clear() {
    keys.Clear();
    std::vector<Value> old = std::move(vals);
    vals.clear();
}

void mapVal::Trace(Tracer& t) const {
    keys.Trace(t);
    TraceValues(t, vals);
    t.Visit(extraProps.get());
}

void mapVal::ClearRefs() {
    clear();
    Ref<Object> extra = std::move(extraProps);
}

void mapVal::TallyStrings(StringTally& t) const {
    keys.TallyStrings(t);
    t.Add(vals);
}

// A key already present keeps its place.
void setVal::add(Value k) {
    if (keys.Find(k) < 0) keys.Push(std::move(k));
}

bool setVal::remove(const Value& k) {
    const int64_t pos = keys.Find(k);
    if (pos < 0) return false;
    keys.Erase(pos);
    // A set has no values beside its keys, so there is nothing to move along.
    keys.MaybePack([](size_t, size_t) {});
    return true;
}

void setVal::Trace(Tracer& t) const {
    keys.Trace(t);
}

void setVal::ClearRefs() {
    keys.Clear();
}

void promiseVal::Trace(Tracer& t) const {
    t.Visit(result.cell());
    TraceValues(t, reactions);
}

void promiseVal::TallyStrings(StringTally& t) const {
    t.Add(result);
    t.Add(reactions);
}

// Both fields are emptied before the locals release anything at the end of the function.
void promiseVal::ClearRefs() {
    Value r = std::move(result);
    result = Value();
    std::vector<Value> old = std::move(reactions);
    reactions.clear();
}

Value NewArray(Heap& heap, std::vector<Value> elems) {
    return Value(heap.New<Array>(std::move(elems)));
}

Value NewObject(Heap& heap) {
    return Value(heap.New<Object>());
}

}  // namespace zelko::js
