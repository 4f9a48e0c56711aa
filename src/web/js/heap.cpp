#include "web/js/heap.h"

#include <algorithm>

namespace zelko::js {

void Tracer::Visit(Cell* c) {
    ++visits_;
    if (c != nullptr && c->slot_ != Cell::kUntracked) visitTracked(c);
}

uint32_t Tracer::slotOf(const Cell* c) {
    return c->slot_;
}

const Heap* Tracer::heapOf(const Cell* c) {
    return c->heap_;
}

void Cell::Trace(Tracer&) const {}

void Cell::ClearRefs() {}

void Cell::TallyStrings(StringTally&) const {}

namespace {

thread_local ByteMeter* currentMeter = nullptr;

}  // namespace

void ByteMeter::SetThreshold(size_t bytes) {
    threshold_ = bytes;
    if (made_ >= threshold_) trip();
}

void ByteMeter::trip() {
    if (due_) return;
    due_ = true;
    if (onDue) onDue();
}

ByteMeter* ByteMeter::Current() {
    return currentMeter;
}

ByteMeter::Use::Use(ByteMeter& m) : saved_(std::exchange(currentMeter, &m)) {}

ByteMeter::Use::~Use() {
    currentMeter = saved_;
}

void Cell::Free() {
    if (heap_ != nullptr) {
        heap_->free(this);
    } else {
        delete this;
    }
}

Heap::~Heap() {
    // Hold every cell, empty it, then let go: what only the heap's cells kept alive is freed,
    // and what outside references still hold lives on untracked.
    std::vector<Cell*> all = cells_;
    for (Cell* c : all) c->Retain();
    for (Cell* c : all) c->ClearRefs();
    for (Cell* c : all) {
        untrack(c);
        c->heap_ = nullptr;
    }
    for (Cell* c : all) c->Release();
}

void Heap::untrack(Cell* c) {
    if (c->slot_ == Cell::kUntracked) return;
    Cell* last = cells_.back();
    cells_[c->slot_] = last;
    last->slot_ = c->slot_;
    cells_.pop_back();
    c->slot_ = Cell::kUntracked;
}

void Heap::free(Cell* c) {
    untrack(c);
    if (freeing_) {
        pending_.push_back(c);
        return;
    }
    freeing_ = true;
    delete c;  // releases its references, which may queue more cells
    while (!pending_.empty()) {
        Cell* next = pending_.back();
        pending_.pop_back();
        delete next;  // releases its references, which may queue more cells
    }
    freeing_ = false;
}

namespace {

// Step 1: takes each reference between tracked cells off the count of the cell it names.
class subtractTracer final : public Tracer {
  public:
    subtractTracer(const Heap* heap, std::vector<uint32_t>& refs) : heap_(heap), refs_(refs) {}

  protected:
    void visitTracked(Cell* c) override {
        if (heapOf(c) != heap_) return;
        uint32_t& r = refs_[slotOf(c)];
        if (r > 0) --r;
    }

  private:
    const Heap* heap_;
    std::vector<uint32_t>& refs_;
};

// Step 2: marks what is reachable from the cells that outside references hold.
class markTracer final : public Tracer {
  public:
    markTracer(const Heap* heap, std::vector<uint8_t>& marks) : heap_(heap), marks_(marks) {}

    void Mark(Cell* c) { visitTracked(c); }
    bool Next(Cell** c) {
        if (work_.empty()) return false;
        *c = work_.back();
        work_.pop_back();
        return true;
    }

  protected:
    void visitTracked(Cell* c) override {
        if (heapOf(c) != heap_) return;
        uint8_t& m = marks_[slotOf(c)];
        if (m != 0) return;
        m = 1;
        work_.push_back(c);
    }

  private:
    const Heap* heap_;
    std::vector<uint8_t>& marks_;
    std::vector<Cell*> work_;
};

}  // namespace

void Heap::Collect() {
    if (collecting_ || freeing_) return;
    // Reset however the collection ends: the working lists may fail to allocate.
    struct running {
        bool& flag;
        explicit running(bool& f) : flag(f) { flag = true; }
        ~running() { flag = false; }
    } guard(collecting_);
    ++collections_;
    // Charged here in bulk, so that making a cell costs the meter nothing.
    meter_.Charge(madeSince_ * kCellBytes);
    const size_t n = cells_.size();

    // 1. Counts less the references the tracked cells hold on each other.
    std::vector<uint32_t> refs(n);
    for (size_t i = 0; i < n; ++i) refs[i] = cells_[i]->refs_;
    subtractTracer sub(this, refs);
    for (size_t i = 0; i < n; ++i) cells_[i]->Trace(sub);

    // 2. What is left over is held from outside; mark from there.
    std::vector<uint8_t> marks(n, 0);
    markTracer mark(this, marks);
    for (size_t i = 0; i < n; ++i) {
        if (refs[i] > 0) mark.Mark(cells_[i]);
    }
    Cell* c = nullptr;
    while (mark.Next(&c)) c->Trace(mark);

    // 3. Hold the unreached cells, empty them, let go. A reached cell keeps a reference
    // from another reached cell or from outside, so emptying the unreached frees none of
    // the reached; the unreached are held, so the list does not change until the releases.
    std::vector<Cell*> garbage;
    for (size_t i = 0; i < n; ++i) {
        if (marks[i] == 0) garbage.push_back(cells_[i]);
    }
    for (Cell* g : garbage) g->Retain();
    for (Cell* g : garbage) g->ClearRefs();
    for (Cell* g : garbage) g->Release();

    madeSince_ = 0;
    threshold_ = std::max({kMinThreshold, cells_.size(), sub.Visits() / 2});
}

}  // namespace zelko::js
