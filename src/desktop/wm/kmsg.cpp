// The kernel-log watcher: follows the kernel's log device from its end and turns new
// warnings and errors into notification cards. It holds no lock while it reads and parses;
// NotifyApp takes the window manager's lock for the append.
//
// The log device hands out one whole record per read(); the watcher reads that way and
// never joins or splits reads.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/file.h"
#include "base/strconv.h"
#include "desktop/wm/wm.h"

namespace zelko::wm {

namespace {

constexpr size_t kRecordMax = 8192;
// How long a wait for a record lasts before the stop request is looked at again.
constexpr int kPollMs = 250;
// The pause after a failed read before the next try.
constexpr auto kRetryPause = std::chrono::milliseconds(500);
constexpr int kWarningLevel = 4;
constexpr int kErrorLevel = 3;

}  // namespace

std::optional<KmsgRecord> parseKmsg(std::string_view record) {
    const size_t semi = record.find(';');
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view prefix = record.substr(0, semi);
    const size_t comma = prefix.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto prio = base::strconv::ParseUint(prefix.substr(0, comma));
    if (!prio.ok()) return std::nullopt;
    std::string_view message = record.substr(semi + 1);
    message = message.substr(0, message.find('\n'));
    // The low three bits are the level; the facility sits above them.
    return KmsgRecord{static_cast<int>(prio.value() % 8), std::string(message)};
}

std::optional<kmsgCard> kmsgGate::take(std::string_view record, base::MonoTime now) {
    std::optional<KmsgRecord> rec = parseKmsg(record);
    if (!rec || rec->level > kWarningLevel) return std::nullopt;
    std::string message(base::strconv::TrimSpace(rec->message));
    if (message.empty()) return std::nullopt;
    if (raised_) {
        const auto since = now - lastAt_;
        if (since < kKmsgAnyGap || (message == last_ && since < kKmsgSameGap)) return std::nullopt;
    }
    raised_ = true;
    last_ = message;
    lastAt_ = now;
    if (message.size() > kKmsgMaxBody) {
        message = std::string(headAtRune(message, kKmsgMaxBody - 1)) + "…";
    }
    if (rec->level <= kErrorLevel) return kmsgCard{2, "Kernel error", std::move(message)};
    return kmsgCard{1, "Kernel warning", std::move(message)};
}

void WM::watchKernelEvents(base::CancelToken& stop) {
    // Non-blocking, so that neither the open nor a read waits past a stop request.
    base::Fd fd(::open(kmsgPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return;
    // Only what is written from now on; a pipe has no end to seek to and needs none.
    (void)::lseek(fd.get(), 0, SEEK_END);
    // The stop request writes an eventfd that the wait watches beside the log, so an idle
    // watcher sleeps until a record or the stop comes; without one it looks every kPollMs.
    const base::Fd stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const auto onStop = stop.OnCancel([fdNum = stopFd.get()] {
        if (fdNum >= 0) (void)!::eventfd_write(fdNum, 1);
    });
    kmsgGate gate;
    std::vector<char> buf(kRecordMax);
    while (!stop.IsCanceled()) {
        pollfd p[2] = {{fd.get(), POLLIN, 0}, {stopFd.get(), POLLIN, 0}};
        const int ready = ::poll(p, stopFd.valid() ? 2 : 1, stopFd.valid() ? -1 : kPollMs);
        if (ready == 0 || (ready < 0 && errno == EINTR) || (ready > 0 && p[0].revents == 0))
            continue;
        const ssize_t n = ready < 0 ? -1 : ::read(fd.get(), buf.data(), buf.size());
        if (n > 0) {
            if (auto card =
                    gate.take(std::string_view(buf.data(), static_cast<size_t>(n)), now())) {
                NotifyApp(card->level, card->title, card->body, "Debug");
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n < 0 && errno == EPIPE) {
            // The kernel overwrote records before they were read: go on from the newest.
            (void)::lseek(fd.get(), 0, SEEK_END);
            continue;
        }
        // A failed read, or the end of a file or of a pipe without a writer.
        stop.WaitFor(kRetryPause);
    }
    stop.RemoveCallback(onStop);
}

}  // namespace zelko::wm
