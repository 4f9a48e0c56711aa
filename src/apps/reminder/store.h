#pragma once

// The reminder list: items due at a point in time, kept open ones first and each group by
// due time, with the operations that change it and Ring, which hands out each item that has
// come due once. It knows nothing of windows or files; every change is reported to a listener
// with a copy of the whole list.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/thread_annotations.h"
#include "base/time.h"

namespace zelko::reminder {

// One reminder, as the reminders file holds it.
struct Item {
    std::string Text;   // what to be reminded of
    int64_t At = 0;     // due time, Unix seconds
    bool Done = false;  // ticked off
    bool Rung = false;  // its notification was given, or it was ticked off

    // Whether it is due at `now`: At is not after now's Unix seconds.
    bool Due(base::Time now) const { return At <= now.Unix(); }
    bool operator==(const Item&) const = default;
};
ZELKO_JSON_FIELDS(Item, (Text, "text"), (At, "at"), (Done, "done", OmitEmpty),
                  (Rung, "rung", OmitEmpty))

// The listener of a store: `seq` numbers the changes of one store from 1 up, so a listener
// that receives copies from several threads in any order can tell the newest.
using ChangeFn = std::function<void(uint64_t seq, std::vector<Item> items)>;

// The list behind a lock, so the window and the watcher may call it at any time. The
// listener runs after the lock is released, on the thread that made the change, with its own
// copy of the list: it may call the store again or block.
class Store {
  public:
    // Replaces the listener; null for none.
    void SetOnChange(ChangeFn fn) EXCLUDES(mu_);

    // Replaces the list with these items in store order; the listener is not told.
    void Load(std::vector<Item> items) EXCLUDES(mu_);
    // A copy of the list.
    std::vector<Item> Items() const EXCLUDES(mu_);
    // How many items are not done.
    int Pending() const EXCLUDES(mu_);

    // Adds an open item due at `at` (whole seconds) and puts it in its place.
    void Add(std::string text, base::Time at) EXCLUDES(mu_);
    // Ticks the item at `index` off, or reopens it; a ticked-off item counts as rung for good,
    // so reopening it never rings it. Gives the item's new index; an index outside the list
    // is given back unchanged and nothing changes.
    int Toggle(int index) EXCLUDES(mu_);
    // Removes the item at `index`, keeping the order of the rest; nothing for an index outside
    // the list.
    void Remove(int index) EXCLUDES(mu_);
    // Marks every open, unrung item that is due at `now` as rung and gives copies of them in
    // store order; the listener is told only when something rang.
    std::vector<Item> Ring(base::Time now) EXCLUDES(mu_);

  private:
    // What a change hands to the listener once the lock is released.
    struct change {
        ChangeFn fn;
        uint64_t seq = 0;
        std::vector<Item> items;
    };
    change changedLocked() REQUIRES(mu_);
    static void tell(change c);
    void sortLocked() REQUIRES(mu_);

    mutable base::Mutex mu_;
    std::vector<Item> items_ GUARDED_BY(mu_);
    uint64_t seq_ GUARDED_BY(mu_) = 0;
    ChangeFn onChange_ GUARDED_BY(mu_);
};

}  // namespace zelko::reminder
