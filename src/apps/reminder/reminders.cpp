// The reminders file, its saver and the watcher, once per process.
//
// Lock order: the saver's writeMu_, then its mu_; the store's lock is never held while either
// is taken (the store tells its listener after releasing it).
//
// Every change of the store hands the saver a numbered copy of the list. The changes come
// from the window thread and from the watcher, and each copy reaches the saver outside the
// store's lock, so two copies may arrive in either order: the saver keeps only a copy newer
// than any it has taken, and one task writes them, so the file always ends with the newest.

#include "apps/reminder/internal/reminders.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "apps/reminder/reminder.h"
#include "base/fmt.h"
#include "base/json.h"
#include "core/svc/fshost/client.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/wm/wm.h"
#include "platform/localtime/localtime.h"

namespace zelko::reminder {

namespace internal {

namespace {

void report(const std::string& what, const base::Error& err) {
    const std::string line = base::Sprintf("reminder: %s: %v\n", what, err);
    std::fputs(line.c_str(), stderr);
}

}  // namespace

std::optional<std::vector<Item>> load() {
    const std::shared_ptr<svc::Caller> caller = deskenv::Svc();
    if (!caller) return std::nullopt;
    base::Result<std::string> text = svc::FsClient(*caller).ReadFile(kRemindersFile);
    if (!text.ok() || text.value().empty()) return std::nullopt;
    std::vector<Item> items;
    if (!base::json::Unmarshal(text.value(), items).ok()) return std::nullopt;
    return items;
}

void save(const std::vector<Item>& items) {
    const std::shared_ptr<svc::Caller> caller = deskenv::Svc();
    if (!caller) return;
    base::Result<std::string> text = base::json::Marshal(items);
    if (!text.ok()) return;
    // Not examined: a refused write leaves the list in memory, and the next change writes
    // the whole list again.
    const base::Result<void> written =
        svc::FsClient(*caller).WriteFile(kRemindersFile, text.value());
    if (!written.ok()) return;
}

// ---- saver

base::Result<void> saver::Start() {
    base::Task task =
        TRY(base::Task::Start("reminder-save", [this](base::CancelToken& stop) { run(stop); }));
    task_ = std::move(task);
    base::MutexLock lock(mu_);
    running_ = true;
    return {};
}

void saver::Offer(uint64_t seq, std::vector<Item> items) {
    bool here = false;
    {
        base::MutexLock lock(mu_);
        if (seq <= newest_) return;
        newest_ = seq;
        pending_ = std::move(items);
        here = !running_;
    }
    if (here) {
        writePending();
        return;
    }
    // A full channel already holds a wake, and a closed one belongs to Stop, which writes
    // what is pending itself.
    if (!wake_.TrySend(0)) return;
}

bool saver::Flush(base::Duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    base::MutexLock lock(mu_);
    while (done_ < newest_) {
        if (!written_.WaitUntil(mu_, deadline)) return done_ >= newest_;
    }
    return true;
}

void saver::Stop() {
    {
        base::MutexLock lock(mu_);
        running_ = false;
    }
    wake_.Close();
    task_.Stop();
    // A copy offered while the task was ending.
    writePending();
}

void saver::run(base::CancelToken& stop) {
    stop.OnCancel([this] { wake_.Close(); });
    while (wake_.Recv()) writePending();
    writePending();
}

void saver::writePending() {
    base::MutexLock order(writeMu_);
    std::vector<Item> items;
    uint64_t seq = 0;
    {
        base::MutexLock lock(mu_);
        if (!pending_) return;
        items = std::move(*pending_);
        pending_.reset();
        seq = newest_;
    }
    write_(items);
    base::MutexLock lock(mu_);
    done_ = seq;
    written_.NotifyAll();
}

// ---- the reminders

hooks processHooks() {
    hooks h;
    h.now = [] { return localtime::Now(); };
    h.notify = [](const Item& item) {
        // Without a window manager the item has rung all the same: it was marked and saved.
        if (const std::shared_ptr<wm::WM> desktop = wm::CurrentWM()) {
            desktop->NotifyApp(0, "Reminder", item.Text, "Reminder");
        }
    };
    h.read = load;
    h.write = save;
    return h;
}

reminders::reminders(hooks h) : hooks_(std::move(h)), saver_(hooks_.write) {}

reminders::~reminders() {
    watcher_.Stop();
    store_.SetOnChange(nullptr);
    saver_.Stop();
}

void reminders::Start() {
    store_.SetOnChange(
        [this](uint64_t seq, std::vector<Item> items) { saver_.Offer(seq, std::move(items)); });
    if (std::optional<std::vector<Item>> items = hooks_.read()) store_.Load(std::move(*items));
    if (base::Result<void> started = saver_.Start(); !started.ok()) {
        report("saver", started.error());
    }
    base::Result<base::Ticker> watcher =
        base::Ticker::Start("reminder-watch", hooks_.period, [this] { tick(); });
    if (!watcher.ok()) {
        report("watcher", watcher.error());
        return;
    }
    watcher_ = std::move(watcher).release_value();
}

void reminders::tick() {
    for (const Item& item : store_.Ring(hooks_.now())) hooks_.notify(item);
}

reminders& processReminders() {
    // Never destroyed: the watcher rings until the process ends, and windows of the desktop
    // may call the store during exit.
    static reminders* const r = [] {
        auto* made = new reminders(processHooks());
        made->Start();
        return made;
    }();
    return *r;
}

}  // namespace internal

void Init() {
    internal::processReminders();
}

}  // namespace zelko::reminder
