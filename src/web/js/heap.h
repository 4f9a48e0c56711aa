#pragma once

// The lifetime of page-script records: every record that can hold references to others is a
// `Cell` with an intrusive reference count, made by and tracked in one `Heap`, which breaks
// the cycles that plain counting cannot free (objects stored in themselves, prototype links,
// closures stored in the scope they capture).
//
// Collection is trial deletion: the references the tracked cells hold on each other are
// subtracted from their counts; a cell with a count left over is referenced from outside the
// heap (a host, the C++ stack, a binding, a timer, a pending promise), and so is every cell
// reachable from it. The contents of the cells that are not reached are cleared, which lets
// their counts fall to zero. Nothing registers roots: holding a counted reference (a `Value`
// or a `Ref`) is what keeps a record alive. A raw pointer to a cell is a borrow that stays
// valid only while some counted reference to it exists.
//
// Not thread-safe: a heap and every value made in it belong to the one thread that runs its
// VM; counts are plain integers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace zelko::js {

class Cell;
class Heap;
class StringTally;

// What a cell's Trace reports its references to.
class Tracer {
  public:
    // One counted reference held by the cell being traced; null is ignored.
    void Visit(Cell* c);
    // Calls of Visit so far, null ones included: the work of a trace.
    size_t Visits() const { return visits_; }

  protected:
    Tracer() = default;
    ~Tracer() = default;
    // Called for each tracked cell visited.
    virtual void visitTracked(Cell* c) = 0;
    static uint32_t slotOf(const Cell* c);
    static const Heap* heapOf(const Cell* c);

  private:
    size_t visits_ = 0;
};

// A heap record with a reference count, made by Heap::New and freed when its count falls to
// zero. Subclasses report in Trace every counted reference to another cell that they hold,
// and drop all of them in ClearRefs; a reference that Trace misses merely keeps its target
// alive like an outside one, it never frees anything early.
class Cell {
  public:
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;
    virtual ~Cell() = default;

    virtual void Trace(Tracer& t) const;
    // Drops every counted reference the cell holds; the cell stays usable, but empty.
    virtual void ClearRefs();
    // The bytes of the storage the cell keeps apart from itself (element and entry lists),
    // strings left out: what making the cell charges to its heap's meter (a cell made
    // without constructor arguments must start with none) and what a measurement of the
    // heap adds up. Costs no walk over the contents.
    virtual size_t ExternalBytes() const { return 0; }
    // The bytes of storage outside the heap that the cell keeps alive for its page (a
    // document tree, canvas pixels, a response body), which a measurement adds beside
    // ExternalBytes. May walk what it holds: only a measurement asks.
    virtual size_t HostBytes() const { return 0; }
    // Reports the strings the cell holds, for a measurement of the heap.
    virtual void TallyStrings(StringTally& t) const;

    void Retain() { ++refs_; }
    void Release() {
        if (--refs_ == 0) Free();
    }
    uint32_t RefCount() const { return refs_; }

  protected:
    Cell() = default;

  private:
    friend class Heap;
    friend class Tracer;
    static constexpr uint32_t kUntracked = UINT32_MAX;
    // The last reference went: the heap (or, once it is gone, the cell itself) frees it.
    void Free();

    uint32_t refs_ = 0;
    uint32_t slot_ = kUntracked;  // index in the heap's cell list
    Heap* heap_ = nullptr;        // null once the heap is gone
};

// A counted reference to a cell of type T; null when empty.
template <class T>
class Ref {
  public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    // Takes a new count on `p` (may be null).
    explicit Ref(T* p) : p_(p) {
        if (p_) p_->Retain();
    }
    Ref(const Ref& o) : Ref(o.p_) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
    Ref(const Ref<U>& o) : Ref(static_cast<T*>(o.get())) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() {
        if (p_) p_->Release();
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() { Ref().swap(*this); }
    void swap(Ref& o) noexcept { std::swap(p_, o.p_); }
    bool operator==(const Ref& o) const { return p_ == o.p_; }

  private:
    T* p_ = nullptr;
};

// The bytes of large storage made since the heap it belongs to was last measured: the
// ExternalBytes of each new cell, each string record of kMeteredStringBytes or more
// (value.h), element lists grown in place, and the cells themselves, Heap::kCellBytes each,
// counted in bulk when the collector runs. Passing the threshold makes a measurement due;
// whoever runs the heap's scripts is told once, through onDue, and measures when it can.
// Storage freed meanwhile is not taken off: only a measurement tells what is live.
class ByteMeter {
  public:
    // The threshold unless set otherwise.
    static constexpr size_t kDefaultThreshold = size_t{64} << 20;

    void Charge(size_t bytes) {
        made_ += bytes;
        if (made_ >= threshold_) [[unlikely]]
            trip();
    }
    // Whether a measurement is due.
    bool Due() const { return due_; }
    size_t Made() const { return made_; }
    // Starts counting afresh; called when a measurement begins.
    void Reset() {
        made_ = 0;
        due_ = false;
    }
    // A threshold already passed makes a measurement due at once.
    void SetThreshold(size_t bytes);

    // Called each time a measurement falls due; may be empty.
    std::function<void()> onDue;
    // Called with the steps of work that library code did apart from the evaluator (a
    // regular-expression search), so that the run's step budget counts them; may be empty,
    // and may raise the run's limit errors.
    std::function<void(int64_t)> onWork;

    // The meter that strings made on this thread are charged to: that of the heap whose VM
    // runs on this thread, or null when none does.
    static ByteMeter* Current();
    // Makes a meter current on this thread while it exists, then restores the one before.
    class Use {
      public:
        explicit Use(ByteMeter& m);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

      private:
        ByteMeter* saved_;
    };

  private:
    void trip();

    size_t made_ = 0;
    size_t threshold_ = kDefaultThreshold;
    bool due_ = false;
};

// The set of cells of one VM, and their collector.
class Heap {
  public:
    Heap() = default;
    Heap(const Heap&) = delete;
    Heap& operator=(const Heap&) = delete;
    // Clears every cell still tracked; cells that outlive the heap through outside
    // references are freed by their counts alone.
    ~Heap();

    // A new tracked cell, its ExternalBytes charged to the meter. May first run a collection
    // when enough cells were made since the last one, unless a NoCollect is in force.
    template <class T, class... Args>
    Ref<T> New(Args&&... args) {
        maybeCollect();
        T* p = new T(std::forward<Args>(args)...);
        track(p);
        Ref<T> r(p);
        // A cell made without arguments starts empty. Called without virtual dispatch:
        // nothing at all for the kinds that keep no storage.
        if constexpr (sizeof...(Args) > 0) {
            if (const size_t bytes = p->T::ExternalBytes()) meter_.Charge(bytes);
        }
        return r;
    }

    // Frees every cell that is reachable only from other tracked cells.
    void Collect();
    // Whether Collect may run now: no NoCollect in force, no collection or freeing going on.
    bool CanCollect() const { return noCollect_ == 0 && !collecting_ && !freeing_; }

    // Calls `f` with each tracked cell; `f` must not make or free cells.
    template <class F>
    void ForEachCell(F&& f) const {
        for (const Cell* c : cells_) f(*c);
    }

    ByteMeter& Meter() { return meter_; }

    // Number of cells tracked now (live, or garbage not yet collected).
    size_t Live() const { return cells_.size(); }
    // Number of collections run so far.
    uint64_t Collections() const { return collections_; }

    // While one exists, New never collects (conversions that make records hold one).
    class NoCollect {
      public:
        explicit NoCollect(Heap& h) : h_(h) { ++h_.noCollect_; }
        ~NoCollect() { --h_.noCollect_; }
        NoCollect(const NoCollect&) = delete;
        NoCollect& operator=(const NoCollect&) = delete;

      private:
        Heap& h_;
    };

    // New cells since the last collection that start the next one: at least this many, at
    // least as many as were live after the last collection, and at least half the slots the
    // last one traced (a few cells can hold millions of values), so the work of collecting
    // stays proportional to the work of allocating.
    static constexpr size_t kMinThreshold = 8192;
    // The bytes a cell counts for on the meter and in a measurement: a typical record with
    // the overhead of its allocation. One step can make a million small arrays.
    static constexpr size_t kCellBytes = 64;

  private:
    friend class Cell;

    void maybeCollect() {
        if (madeSince_ >= threshold_ && noCollect_ == 0 && !collecting_ && !freeing_) Collect();
    }
    void track(Cell* c) {
        c->heap_ = this;
        c->slot_ = static_cast<uint32_t>(cells_.size());
        cells_.push_back(c);
        ++madeSince_;
    }
    void untrack(Cell* c);
    // Called when a count reaches zero; frees iteratively so a long chain cannot overflow
    // the stack.
    void free(Cell* c);

    std::vector<Cell*> cells_;
    std::vector<Cell*> pending_;  // cells whose count reached zero while freeing
    ByteMeter meter_;
    size_t madeSince_ = 0;
    size_t threshold_ = kMinThreshold;
    uint64_t collections_ = 0;
    int noCollect_ = 0;
    bool collecting_ = false;
    bool freeing_ = false;
};

}  // namespace zelko::js
