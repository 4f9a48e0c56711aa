#pragma once

// Storage for what a password is typed into and handed on in: every slot it ever held is
// overwritten before the memory is reused, given back or dropped.

#include <string.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace zelko::login::internal {

template <typename T>
class wipedList {
  public:
    wipedList() = default;
    ~wipedList() { clear(); }
    wipedList(const wipedList&) = delete;
    wipedList& operator=(const wipedList&) = delete;

    void push_back(T v) {
        if (size_ == cap_) grow();
        data_[size_++] = v;
    }
    // Nothing on an empty list.
    void pop_back() {
        if (size_ == 0) return;
        --size_;
        wipe(&data_[size_], 1);
    }
    // Overwrites the whole storage and empties the list; the storage stays for reuse.
    void clear() {
        wipe(data_.get(), cap_);
        size_ = 0;
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const T> items() const { return {data_.get(), size_}; }
    // Every slot of the storage, the unused ones included: what tests read.
    std::span<const T> storage() const { return {data_.get(), cap_}; }

  private:
    void grow() {
        const size_t n = std::max<size_t>(16, cap_ * 2);
        auto fresh = std::make_unique<T[]>(n);
        std::copy(data_.get(), data_.get() + size_, fresh.get());
        wipe(data_.get(), cap_);
        data_ = std::move(fresh);
        cap_ = n;
    }
    static void wipe(T* p, size_t n) {
        // NOTE: explicit_bzero, not memset: the store must happen even though nothing reads
        // the memory afterwards.
        if (n > 0) ::explicit_bzero(p, n * sizeof(T));
    }

    std::unique_ptr<T[]> data_;
    size_t size_ = 0, cap_ = 0;
};

// The typed characters of a password.
using secretChars = wipedList<char32_t>;
// A password as UTF-8, as handed to a check or to the provisioning.
class secretText {
  public:
    // Replaces the text by the characters' encoding.
    void Set(const secretChars& chars);
    std::string_view view() const { return {bytes_.items().data(), bytes_.size()}; }
    void clear() { bytes_.clear(); }
    std::span<const char> storage() const { return bytes_.storage(); }

  private:
    wipedList<char> bytes_;
};

}  // namespace zelko::login::internal
