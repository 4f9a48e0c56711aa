/*
 * Edits the list under mu_ and reports the change after releasing it. Each changing method edits
 * items_, takes a numbered copy through changedLocked in the same locked section, and passes it to
 * tell once the scope has closed. Numbers therefore follow the order of the edits even when
 * listener calls from two threads overlap.
 */
#include "apps/reminder/store.h"

#include <algorithm>
#include <utility>

namespace zelko::reminder {

void Store::SetOnChange(ChangeFn fn) {
    base::MutexLock lock(mu_);
    onChange_ = std::move(fn);
}

void Store::Load(std::vector<Item> items) {
    base::MutexLock lock(mu_);
    items_ = std::move(items);
    sortLocked();
}

std::vector<Item> Store::Items() const {
    base::MutexLock lock(mu_);
    return items_;
}

int Store::Pending() const {
    base::MutexLock lock(mu_);
    return static_cast<int>(
        std::count_if(items_.begin(), items_.end(), [](const Item& it) { return !it.Done; }));
}

void Store::Add(std::string text, base::Time at) {
    change c;
    {
        base::MutexLock lock(mu_);
        items_.push_back(Item{std::move(text), at.Unix(), false, false});
        sortLocked();
        c = changedLocked();
    }
    tell(std::move(c));
}

int Store::Toggle(int index) {
    change c;
    int moved = index;
    {
        base::MutexLock lock(mu_);
        if (index < 0 || static_cast<size_t>(index) >= items_.size()) return index;
        Item& it = items_[static_cast<size_t>(index)];
        it.Done = !it.Done;
        if (it.Done) it.Rung = true;
        // Copied because the reference names a slot of the vector, which may hold another item
        // after the sort.
        const Item toggled = it;
        sortLocked();
        // Searches by value. Among items equal in every field this gives the first.
        moved = static_cast<int>(std::find(items_.begin(), items_.end(), toggled) - items_.begin());
        c = changedLocked();
    }
    tell(std::move(c));
    return moved;
}

void Store::Remove(int index) {
    change c;
    {
        base::MutexLock lock(mu_);
        if (index < 0 || static_cast<size_t>(index) >= items_.size()) return;
        items_.erase(items_.begin() + index);
        c = changedLocked();
    }
    tell(std::move(c));
}

std::vector<Item> Store::Ring(base::Time now) {
    std::vector<Item> rang;
    change c;
    {
        base::MutexLock lock(mu_);
        for (Item& it : items_) {
            if (it.Done || it.Rung || !it.Due(now)) continue;
            // No sort follows, since the order depends only on Done and At.
            it.Rung = true;
            rang.push_back(it);
        }
        // Leaves before changedLocked, so no sequence number is used up.
        if (rang.empty()) return rang;
        c = changedLocked();
    }
    tell(std::move(c));
    return rang;
}

Store::change Store::changedLocked() {
    return change{onChange_, ++seq_, items_};
}

void Store::tell(change c) {
    if (c.fn) c.fn(c.seq, std::move(c.items));
}

void Store::sortLocked() {
    std::stable_sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
        if (a.Done != b.Done) return !a.Done;
        // Equal times keep their present order, so a new item goes behind those due in the same
        // second.
        return a.At < b.At;
    });
}

}  // namespace zelko::reminder
