#pragma once

// The process-wide half of the Reminder application: the reminders file, the saver that
// writes the store's copies to it, and the watcher that rings due reminders.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "apps/reminder/store.h"
#include "base/duration.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "base/time.h"

namespace zelko::reminder::internal {

inline constexpr std::string_view kRemindersFile = "/etc/reminders.json";
inline constexpr base::Duration kWatchPeriod = std::chrono::seconds(13);

// The list the reminders file holds, through the desktop's service caller; none without the
// caller, when the file cannot be read, is empty, or is not a JSON array of items.
std::optional<std::vector<Item>> load();
// Replaces the reminders file with the items as compact JSON; without the desktop's service
// caller nothing happens, and the file host's answer is not looked at.
void save(const std::vector<Item>& items);

// Writes numbered copies of the list with `write`, newest last: a copy older than one already
// taken is dropped, so whatever order the copies arrive in, the last write is the newest
// list. Writes run on the saver's task once it is started, else on the caller's thread.
class saver {
  public:
    using WriteFn = std::function<void(const std::vector<Item>&)>;
    explicit saver(WriteFn write) : write_(std::move(write)) {}
    ~saver() { Stop(); }
    saver(const saver&) = delete;
    saver& operator=(const saver&) = delete;

    // Starts the task; fails as Task::Start does, and the saver then writes inline.
    base::Result<void> Start();
    // Takes the copy numbered `seq` unless a newer one came first.
    void Offer(uint64_t seq, std::vector<Item> items) EXCLUDES(mu_, writeMu_);
    // Waits up to `timeout` until the newest copy offered has been written; false when it has
    // not been by then.
    bool Flush(base::Duration timeout) EXCLUDES(mu_);
    // Writes what is still pending and ends the task; later offers are written inline.
    void Stop() EXCLUDES(mu_, writeMu_);

  private:
    void run(base::CancelToken& stop);
    // Writes the pending copy, if any. writeMu_ orders the writes: each takes the newest copy
    // pending at its turn, so the numbers written only rise.
    void writePending() EXCLUDES(mu_, writeMu_);

    const WriteFn write_;
    base::Mutex writeMu_;
    base::Mutex mu_ ACQUIRED_AFTER(writeMu_);
    base::CondVar written_;
    uint64_t newest_ GUARDED_BY(mu_) = 0;  // the number of the newest copy taken
    uint64_t done_ GUARDED_BY(mu_) = 0;    // the number of the newest copy written
    std::optional<std::vector<Item>> pending_ GUARDED_BY(mu_);
    bool running_ GUARDED_BY(mu_) = false;
    base::Chan<int> wake_{1};
    base::Task task_;
};

// What the reminders take from their surroundings; tests give their own.
struct hooks {
    std::function<base::Time()> now;                         // the current local time
    std::function<void(const Item&)> notify;                 // raises the card of an item that rang
    std::function<std::optional<std::vector<Item>>()> read;  // the list saved last time
    std::function<void(const std::vector<Item>&)> write;     // saves the list
    base::Duration period = kWatchPeriod;
};

// The hooks of the process: localtime's clock, a card from the desktop's window manager when
// this process has one, and the reminders file.
hooks processHooks();

// The store with its saver and watcher. Start reads the saved list and starts both tasks; the
// destructor stops the watcher, then saves what is pending.
class reminders {
  public:
    explicit reminders(hooks h);
    ~reminders();
    reminders(const reminders&) = delete;
    reminders& operator=(const reminders&) = delete;

    // Connects the store to the saver, loads the saved list and starts the saver and the
    // watcher; a task that cannot start is skipped (saves then run inline, nothing rings).
    void Start();
    Store& store() { return store_; }
    // One watch: rings the due items and raises a card for each.
    void tick();
    // As saver::Flush.
    bool Flush(base::Duration timeout) { return saver_.Flush(timeout); }

  private:
    hooks hooks_;
    Store store_;
    saver saver_;
    base::Ticker watcher_;
};

// The process's reminders, made and started at the first call and kept until the process
// ends (the watcher rings for as long as the desktop runs).
reminders& processReminders();

}  // namespace zelko::reminder::internal
