// The reader: one read task a device feeding one bounded queue, and the hot-plug watcher.
//
// Close, numbered:
//  1. Under mu: mark the reader closed (no device is added from here on) and take the read
//     tasks.
//  2. Signal the wake descriptor that every read task polls beside its device, and close
//     the queue, which ends a consumer's Recv and a read task waiting for room.
//  3. Stop and join the watcher, then join the read tasks.
//  4. Close the device files: no task polls them any more.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/file.h"
#include "base/fmt.h"
#include "base/io.h"
#include "hid/input/input.h"
#include "hid/input/internal/devices.h"

namespace zelko::input {

namespace {

constexpr size_t kQueue = 256;
// The kernel's struct input_event on a 64-bit machine: two 8-byte time words, then type,
// code and value, little-endian.
constexpr size_t kRecord = 24;
// A read task only polls and reads into one record.
constexpr size_t kReadStack = size_t{256} << 10;
constexpr size_t kLoggedDevices = 8;

Event decodeRecord(const unsigned char* rec) {
    Event e;
    e.Type = static_cast<uint16_t>(rec[16] | rec[17] << 8);
    e.Code = static_cast<uint16_t>(rec[18] | rec[19] << 8);
    e.Value = static_cast<int32_t>(uint32_t{rec[20]} | uint32_t{rec[21]} << 8 |
                                   uint32_t{rec[22]} << 16 | uint32_t{rec[23]} << 24);
    return e;
}

}  // namespace

namespace internal {

// Everything a Reader holds; its read tasks and its watcher borrow it, and Close joins them
// before it goes away.
struct ReaderCore {
    explicit ReaderCore(Settings s) : settings(std::move(s)), events(kQueue) {}

    const Settings settings;
    base::Chan<Event> events;
    // An eventfd written once by Close and never read, so it stays readable for every task.
    base::Fd wake;
    // Set by Open before the reader is handed out; stopped by the first Close only.
    base::Task watcher;

    mutable base::Mutex mu;
    std::vector<std::string> paths GUARDED_BY(mu);
    std::vector<base::Fd> files GUARDED_BY(mu);
    std::vector<base::Task> reads GUARDED_BY(mu);
    // Every path ever added: a device whose task ended is not opened again.
    std::set<std::string> open GUARDED_BY(mu);
    bool closed GUARDED_BY(mu) = false;
    int absMaxX GUARDED_BY(mu) = 0;
    int absMaxY GUARDED_BY(mu) = 0;
};

}  // namespace internal

struct Reader::State : internal::ReaderCore {
    using ReaderCore::ReaderCore;
};

namespace {

using internal::ReaderCore;

// Puts one event into the queue; false when the reader has closed. Relative motion is
// dropped while the consumer lags; keys, buttons and absolute positions wait for room.
bool deliver(base::Chan<Event>& events, const Event& e) {
    if (events.TrySend(e)) return true;
    if (events.IsClosed()) return false;
    if (e.Type == kEvRel) return true;
    return events.Send(e).ok();
}

// The body of a device's read task. It waits on the device and on the wake descriptor
// together, so Close ends it also while the device has nothing to read; an error or the end
// of the file (a device unplugged) ends it too. The file is Close's to close.
void readDevice(base::Chan<Event>& events, int wake, int fd) {
    unsigned char rec[kRecord];
    size_t have = 0;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        fds[0].revents = 0;
        fds[1].revents = 0;
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        // Hang-up and error states are read too: the read tells the end of the device.
        if (fds[0].revents == 0) continue;
        const ssize_t got = ::read(fd, rec + have, kRecord - have);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        if (got == 0) return;
        have += static_cast<size_t>(got);
        if (have < kRecord) continue;
        have = 0;
        if (!deliver(events, decodeRecord(rec))) return;
    }
}

// Opens one device and starts its read task; false when the device is not added (already
// open, unopenable, or the reader closed). Nothing is recorded for a device that cannot be
// opened, so a later round of the watcher tries it again.
bool addDevice(ReaderCore& st, const std::string& path) EXCLUDES(st.mu) {
    {
        base::MutexLock lock(st.mu);
        if (st.closed || st.open.count(path) != 0) return false;
    }
    // Without blocking: opening a node that is no device (a FIFO) must not hold the caller.
    // The read task polls before it reads.
    base::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) return false;
    const auto [maxX, maxY] = internal::AbsRange(path);

    base::MutexLock lock(st.mu);
    if (st.closed || st.open.count(path) != 0) return false;
    // The task starts under the lock, so every task Close takes is recorded with its file.
    auto task = base::Task::Start(
        "input-read",
        [&events = st.events, wake = st.wake.get(), fd = file.get()](base::CancelToken&) {
            readDevice(events, wake, fd);
        },
        kReadStack);
    if (!task.ok()) return false;
    st.absMaxX = std::max(st.absMaxX, maxX);
    st.absMaxY = std::max(st.absMaxY, maxY);
    st.open.insert(path);
    st.paths.push_back(path);
    st.files.push_back(std::move(file));
    st.reads.push_back(std::move(task).release_value());
    return true;
}

// The hot-plug watcher: discovery again every period, adding what is new, until the stop
// request.
void watch(ReaderCore& st, base::CancelToken& stop) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const base::Duration elapsed = std::chrono::steady_clock::now() - start;
        if (stop.WaitFor(internal::HotplugPeriod(st.settings, elapsed))) return;
        for (const internal::Found& f : internal::Discover(st.settings)) {
            if (stop.IsCanceled()) return;
            addDevice(st, f.Path);
        }
    }
}

void signalWake(const base::Fd& wake) {
    const uint64_t one = 1;
    for (;;) {
        if (::write(wake.get(), &one, sizeof one) == static_cast<ssize_t>(sizeof one)) return;
        if (errno == EINTR) continue;
        // NOTE: the counter starts at 0 and is written once, so a valid eventfd cannot refuse
        // it; should it ever, this line says why Close waits.
        (void)base::Stderr().Write(base::Sprintf("input: wake read tasks: %v\n",
                                                 base::Error::FromErrno("eventfd", errno)));
        return;
    }
}

}  // namespace

Reader::Reader() = default;

Reader::~Reader() {
    if (st_) Close();
}

base::Chan<Event>& Reader::Events() {
    return st_->events;
}

std::vector<std::string> Reader::Paths() const {
    base::MutexLock lock(st_->mu);
    return st_->paths;
}

std::pair<int, int> Reader::AbsMax() const {
    base::MutexLock lock(st_->mu);
    return {st_->absMaxX, st_->absMaxY};
}

void Reader::LogDevices() const {
    // Standard output that cannot be written has nowhere to report to.
    (void)LogDevices(base::Stdout());
}

base::Result<void> Reader::LogDevices(base::Writer& out) const {
    const std::vector<std::string> paths = Paths();
    std::string text;
    for (size_t i = 0; i < paths.size() && i < kLoggedDevices; ++i) {
        const auto [maxX, maxY] = internal::AbsRange(paths[i]);
        text += base::Sprintf("  input: %s (%s) abs=%dx%d\n", paths[i],
                              internal::DeviceName(st_->settings, paths[i]), maxX, maxY);
    }
    if (paths.size() > kLoggedDevices)
        text += base::Sprintf("  input: … %d more\n", paths.size() - kLoggedDevices);
    return out.Write(text);
}

std::vector<DeviceInfo> Reader::DeviceList() const {
    size_t n = 0;
    {
        base::MutexLock lock(st_->mu);
        n = st_->files.size();
    }
    // The rows name positions, not what is found there.
    static const DeviceInfo kFirst[] = {
        {"kbd-0", "keyboard", "evdev"},
        {"ptr-0", "pointer", "relative"},
        {"tpd-0", "touchpad", "gestures"},
    };
    std::vector<DeviceInfo> rows;
    rows.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (i < std::size(kFirst)) {
            rows.push_back(kFirst[i]);
        } else {
            rows.push_back({base::Sprintf("dev-%d", i), base::Sprintf("device-%d", i), "evdev"});
        }
    }
    return rows;
}

void Reader::Close() {
    State& st = *st_;
    std::vector<base::Task> reads;
    {
        base::MutexLock lock(st.mu);
        if (st.closed) return;
        st.closed = true;
        reads = std::move(st.reads);
        st.reads.clear();
    }
    signalWake(st.wake);
    st.events.Close();
    st.watcher.Stop();
    for (base::Task& t : reads) t.Join();
    std::vector<base::Fd> files;
    {
        base::MutexLock lock(st.mu);
        files = std::move(st.files);
        st.files.clear();
    }
}

base::Result<std::unique_ptr<Reader>> ReaderAccess::Open(const std::vector<std::string>& paths,
                                                         const internal::Settings& s) {
    std::vector<std::string> wanted = paths;
    if (wanted.empty()) {
        std::vector<internal::Found> found = internal::WaitForPointer(s, s.PointerWait);
        // Keyboards only, or nothing: what is there now.
        if (found.empty()) found = internal::Discover(s);
        for (internal::Found& f : found) wanted.push_back(std::move(f.Path));
    }

    base::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) return base::Error::FromErrno("input: eventfd", errno);
    std::unique_ptr<Reader> r(new Reader());
    r->st_ = std::make_unique<Reader::State>(s);
    Reader::State& st = *r->st_;
    st.wake = std::move(wake);

    bool any = false;
    for (const std::string& path : wanted) any = addDevice(st, path) || any;
    if (!any) {
        return base::Error::New("input: no readable /dev/input/event* devices",
                                base::ErrorCode::NotFound);
    }
    // Also beside paths the caller gave: devices found later are added to them.
    st.watcher =
        TRY(base::Task::Start("input-watch", [&st](base::CancelToken& stop) { watch(st, stop); }));
    return r;
}

size_t ReaderAccess::RunningReads(const Reader& r) {
    base::MutexLock lock(r.st_->mu);
    return static_cast<size_t>(std::count_if(r.st_->reads.begin(), r.st_->reads.end(),
                                             [](const base::Task& t) { return !t.Done(); }));
}

bool ReaderAccess::WatcherRunning(const Reader& r) {
    return r.st_->watcher.Running() && !r.st_->watcher.Done();
}

namespace internal {

base::Result<std::unique_ptr<Reader>> Open(const std::vector<std::string>& paths,
                                           const Settings& s) {
    return ReaderAccess::Open(paths, s);
}

}  // namespace internal

base::Result<std::unique_ptr<Reader>> Open(const std::vector<std::string>& paths) {
    return internal::Open(paths, internal::Settings{});
}

}  // namespace zelko::input
