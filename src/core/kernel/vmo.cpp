/*
 * Stores a memory object as a sparse map from page index to shared pages, with a commit bit for
 * each page beside it. Reads take a missing page as zeros, writes add pages or replace shared
 * ones, and a clone copies only the references. A page takes its bytes from the budget when made
 * and returns them when destroyed, so the budget follows live pages and not object sizes. In write
 * and resize the steps that can run out of memory come before any change to the object.
 */
#include "core/kernel/vmo.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "base/fmt.h"

namespace zelko::kernel {

namespace {

constexpr uint64_t kBitsPerWord = 64;

uint64_t wordsFor(uint64_t pages) {
    return (pages + kBitsPerWord - 1) / kBitsPerWord;
}

uint64_t pagesFor(uint64_t bytes) {
    return (bytes + vmo::kPageSize - 1) / vmo::kPageSize;
}

}  // namespace

bool vmBudget::take(uint64_t bytes) {
    uint64_t used = used_.load(std::memory_order_relaxed);
    do {
        // Subtracting avoids a sum that could wrap, and relies on used_ never passing limit_,
        // which this test keeps. A failed exchange reloads used, so the test repeats on the
        // current value.
        if (bytes > limit_ - used) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

void vmBudget::release(uint64_t bytes) {
    used_.fetch_sub(bytes, std::memory_order_relaxed);
}

// One page of bytes, returned to the budget when the last object sharing it lets go.
struct vmo::page {
    explicit page(vmBudget* budget) : budget(budget) {}
    ~page() { budget->release(kPageSize); }
    page(const page&) = delete;
    page& operator=(const page&) = delete;

    vmBudget* const budget;  // outlived: every object holding the page holds the budget
    std::array<uint8_t, kPageSize> bytes{};
};

vmo::vmo(std::string name, uint64_t size, std::shared_ptr<vmBudget> budget)
    : kernelObject(kType, std::move(name)), budget_(std::move(budget)), size_(size) {}

vmo::~vmo() = default;

vmo::pageRef vmo::newPage(const page* from) const {
    if (!budget_->take(kPageSize)) return nullptr;
    pageRef p;
    try {
        p = std::make_shared<page>(budget_.get());
    } catch (...) {
        // No page was built, so no destructor will return these bytes.
        budget_->release(kPageSize);
        throw;
    }
    if (from != nullptr) p->bytes = from->bytes;
    return p;
}

Status vmo::read(uint64_t offset, uint64_t length, std::vector<uint8_t>& out) const {
    if (offset > size_ || length > size_ - offset) return Status::BufferTooSmall;
    // Starts as zeros, so pages missing from the map need no work.
    std::vector<uint8_t> bytes(length);
    uint64_t end = offset + length;
    // Visits stored pages only. Reading 10 bytes at 5000 starts at page 1, which begins at 4096,
    // and copies from byte 904 of it.
    for (auto it = pages_.lower_bound(offset / kPageSize); it != pages_.end(); ++it) {
        uint64_t pageStart = it->first * kPageSize;
        if (pageStart >= end) break;
        uint64_t from = std::max(offset, pageStart);
        uint64_t to = std::min(end, pageStart + kPageSize);
        std::memcpy(bytes.data() + (from - offset), it->second->bytes.data() + (from - pageStart),
                    to - from);
    }
    out = std::move(bytes);
    return Status::OK;
}

Status vmo::write(uint64_t offset, std::span<const uint8_t> data) {
    uint64_t n = data.size();
    // Testing n first keeps kMaxSize - n from wrapping.
    if (n > kMaxSize || offset > kMaxSize - n) return Status::NoMemory;
    uint64_t end = offset + n;
    // 1. Take every page the write needs (new ones, and private copies of shared ones)
    // before anything changes, so that a spent budget or allocation leaves the object whole.
    std::map<uint64_t, pageRef> fresh;
    // Points at slots inside pages_, which stay put because map nodes do not move. On an early
    // return the pages gathered so far go back to the budget.
    std::vector<std::pair<pageRef*, pageRef>> copies;
    // Without data at offset 0, end - 1 would wrap.
    if (n > 0) {
        uint64_t first = offset / kPageSize;
        uint64_t last = (end - 1) / kPageSize;
        for (uint64_t p = first; p <= last; ++p) {
            auto it = pages_.find(p);
            if (it == pages_.end()) {
                pageRef fresh1 = newPage(nullptr);
                if (fresh1 == nullptr) return Status::NoMemory;
                fresh.emplace(p, std::move(fresh1));
            } else if (it->second.use_count() > 1) {
                pageRef copy = newPage(it->second.get());
                if (copy == nullptr) return Status::NoMemory;
                copies.emplace_back(&it->second, std::move(copy));
            }
        }
        reserveBits(last + 1);
    }
    // 2. Nothing below allocates.
    for (auto& [slot, copy] : copies) *slot = std::move(copy);
    // Relinks the nodes without allocating; none of these keys is in pages_ yet.
    pages_.merge(fresh);
    size_ = std::max(size_, end);
    for (uint64_t at = offset; at < end;) {
        uint64_t p = at / kPageSize;
        uint64_t within = at - p * kPageSize;
        uint64_t count = std::min(end - at, kPageSize - within);
        std::memcpy(pages_.find(p)->second->bytes.data() + within, data.data() + (at - offset),
                    count);
        at += count;
    }
    if (n > 0) setBits(offset / kPageSize, (end - 1) / kPageSize);
    return Status::OK;
}

Status vmo::resize(uint64_t newSize) {
    if (newSize > kMaxSize) return Status::NoMemory;
    // Growth takes no pages: missing ones read as zeros, and a shrink has cleared what it cut off.
    if (newSize >= size_) {
        size_ = newSize;
        return Status::OK;
    }
    // The page that now ends inside keeps its head; its tail must read as zero after a
    // later growth. A shared page gets a private copy first, which can fail.
    uint64_t keep = pagesFor(newSize);
    // For newSize 1000, keep is 1 and within is 1000; for 8192 they are 2 and 0, and no page is
    // cut.
    uint64_t within = newSize % kPageSize;
    pageRef* partial = nullptr;
    pageRef copy;
    if (within != 0) {
        if (auto it = pages_.find(newSize / kPageSize); it != pages_.end()) {
            const auto& bytes = it->second->bytes;
            // A tail that is already zero is left alone, which spares a shared page its copy.
            bool dirty =
                std::any_of(bytes.begin() + within, bytes.end(), [](uint8_t b) { return b != 0; });
            if (dirty) {
                partial = &it->second;
                if (it->second.use_count() > 1) {
                    copy = newPage(it->second.get());
                    if (copy == nullptr) return Status::NoMemory;
                }
            }
        }
    }
    if (copy != nullptr) *partial = std::move(copy);
    if (partial != nullptr)
        std::fill((*partial)->bytes.begin() + within, (*partial)->bytes.end(), uint8_t{0});
    pages_.erase(pages_.lower_bound(keep), pages_.end());
    if (bits_.size() > wordsFor(keep)) bits_.resize(wordsFor(keep));
    // Clears the bits of dropped pages in the last word kept: for keep = 1 the mask is 1. At a
    // multiple of 64 the whole word stays.
    if (keep % kBitsPerWord != 0 && bits_.size() == wordsFor(keep))
        bits_.back() &= (uint64_t{1} << (keep % kBitsPerWord)) - 1;
    size_ = newSize;
    return Status::OK;
}

Status vmo::commitRange(uint64_t offset, uint64_t length) {
    if (offset > size_ || length == 0) return Status::InvalidArgs;
    // Compares lengths instead of adding first, so a huge length is cut at the size without
    // wrapping.
    uint64_t end = length > size_ - offset ? size_ : offset + length;
    if (end == offset) return Status::OK;
    uint64_t last = (end - 1) / kPageSize;
    reserveBits(last + 1);
    setBits(offset / kPageSize, last);
    return Status::OK;
}

std::shared_ptr<vmo> vmo::clone(std::string name) const {
    auto c = std::make_shared<vmo>(std::move(name), size_, budget_);
    // Raises each page's use count above 1, which is what makes write and resize copy a page
    // before changing it.
    c->pages_ = pages_;
    c->bits_ = bits_;
    return c;
}

bool vmo::committed(uint64_t page) const {
    uint64_t w = page / kBitsPerWord;
    return w < bits_.size() && (bits_[w] >> (page % kBitsPerWord) & 1) != 0;
}

std::string vmo::String() const {
    return base::Sprintf("VMO(%s, %d bytes)", getName(), size_);
}

void vmo::reserveBits(uint64_t pages) {
    bits_.reserve(std::max<size_t>(bits_.size(), wordsFor(pages)));
}

// Callers must run reserveBits for last + 1 pages first: an allocation that failed in here would
// end the program.
void vmo::setBits(uint64_t first, uint64_t last) noexcept {
    // Fits in the reserved room, so resize cannot allocate.
    if (bits_.size() < wordsFor(last + 1)) bits_.resize(wordsFor(last + 1));
    for (uint64_t p = first; p <= last; ++p)
        bits_[p / kBitsPerWord] |= uint64_t{1} << (p % kBitsPerWord);
}

}  // namespace zelko::kernel
