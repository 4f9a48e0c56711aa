#include "media/audio/audio.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace zelko::audio {

namespace {

// The programmable interval timer's input clock: a divisor of it sets channel 2's tone.
constexpr int kTimerHz = 1193182;
constexpr off_t kTimerCommand = 0x43, kTimerChannel2 = 0x42, kSpeakerGate = 0x61;
// Channel 2, low byte then high byte, square wave, binary.
constexpr uint8_t kChannel2SquareWave = 0xb6;
// Bit 0 gates timer channel 2 onto the speaker, bit 1 enables the speaker.
constexpr uint8_t kGateBits = 0x03;
// The console's tone request; its argument is the timer divisor, 0 for off.
constexpr unsigned long kKIOCSOUND = 0x4B2F;

// Tones straight through the timer's ports when /dev/port opened, else through the
// console's tone request.
class pcSpeaker final : public ToneSink {
  public:
    pcSpeaker(int port, int console, internal::IoctlFn ioctl, internal::PwriteFn pwrite)
        : port_(port), console_(console), ioctl_(std::move(ioctl)), pwrite_(std::move(pwrite)) {}
    ~pcSpeaker() override { (void)Close(); }

    base::Result<void> Tone(int hz) override {
        const int divisor = hz > 0 ? kTimerHz / hz : 0;
        if (port_ < 0) {
            const int err = ioctl_(console_, kKIOCSOUND, static_cast<uintptr_t>(divisor));
            if (err != 0) return base::Error::FromErrno("sound: KIOCSOUND", err);
            return {};
        }
        if (hz <= 0) {
            outb(kSpeakerGate, static_cast<uint8_t>(inb(kSpeakerGate) & ~kGateBits));
            return {};
        }
        outb(kTimerCommand, kChannel2SquareWave);
        outb(kTimerChannel2, static_cast<uint8_t>(divisor & 0xff));
        outb(kTimerChannel2, static_cast<uint8_t>((divisor >> 8) & 0xff));
        outb(kSpeakerGate, static_cast<uint8_t>(inb(kSpeakerGate) | kGateBits));
        return {};
    }

    base::Result<void> Close() override {
        int first = 0;
        for (int* fd : {&port_, &console_}) {
            if (*fd < 0) continue;
            if (::close(*fd) != 0 && first == 0) first = errno;
            *fd = -1;
        }
        if (first != 0) return base::Error::FromErrno("sound: close", first);
        return {};
    }

  private:
    // Port I/O is a one-byte positioned access of /dev/port at the port number; a failed
    // read is 0 and a failed write is dropped, as the hardware offers nothing better.
    void outb(off_t port, uint8_t v) { (void)pwrite_(port_, &v, 1, port); }
    uint8_t inb(off_t port) {
        uint8_t v = 0;
        if (::pread(port_, &v, 1, port) != 1) return 0;
        return v;
    }

    int port_, console_;
    internal::IoctlFn ioctl_;
    internal::PwriteFn pwrite_;
};

// Waits `ms`, or less when `stop` fires; true when it fired.
bool pause(int ms, const base::CancelToken* stop) {
    if (ms <= 0) return false;
    const auto d = std::chrono::milliseconds(ms);
    if (stop != nullptr) return stop->WaitFor(d);
    std::this_thread::sleep_for(d);
    return false;
}

}  // namespace

Speaker::~Speaker() {
    std::vector<base::Task> tasks;
    {
        base::MutexLock lock(tasksMu_);
        tasks = std::move(tasks_);
    }
    for (base::Task& t : tasks) t.Stop();
}

base::Result<void> Speaker::Tone(int hz) {
    base::MutexLock lock(mu_);
    return sink_->Tone(hz);
}

void Speaker::Beep(int hz, int ms) {
    (void)Tone(hz);
    pause(ms, nullptr);
    (void)Silence();
}

void Speaker::play(const std::vector<Note>& notes, const base::CancelToken* stop) {
    base::MutexLock lock(playing_);
    // A device error is dropped: the list keeps its timing, as a closed speaker's list goes
    // on without sound.
    for (const Note& n : notes) {
        if (stop != nullptr && stop->IsCanceled()) break;
        if (n.Hz <= 0) {
            (void)Silence();
            if (pause(n.Ms, stop)) break;
            continue;
        }
        (void)Tone(n.Hz);
        if (pause(n.Ms - kNoteGapMs, stop)) break;
        (void)Silence();
        if (pause(kNoteGapMs, stop)) break;
    }
    (void)Silence();
}

std::function<void()> Speaker::PlayAsync(std::vector<Note> notes) {
    auto stop = std::make_shared<base::CancelToken>();
    auto task =
        base::Task::Start("tune", [this, stop, notes = std::move(notes)](base::CancelToken& owner) {
            // The speaker's destructor stops the task through its own token.
            const auto id = owner.OnCancel([stop] { stop->Cancel(); });
            play(notes, stop.get());
            owner.RemoveCallback(id);
        });
    if (task.ok()) {
        base::MutexLock lock(tasksMu_);
        std::erase_if(tasks_, [](const base::Task& t) { return t.Done(); });
        tasks_.push_back(std::move(task).release_value());
    }
    return [stop] { stop->Cancel(); };
}

base::Result<void> Speaker::Close() {
    (void)Silence();
    base::MutexLock lock(mu_);
    return sink_->Close();
}

base::Result<std::unique_ptr<Speaker>> Open() {
    return internal::openPaths("/dev/port", {"/dev/tty0", "/dev/console", "/dev/tty"});
}

namespace internal {

IoctlFn SystemIoctl() {
    return [](int fd, unsigned long request, uintptr_t arg) {
        return ::ioctl(fd, request, arg) < 0 ? errno : 0;
    };
}

PwriteFn SystemPwrite() {
    return [](int fd, const void* buf, size_t n, off_t offset) {
        return ::pwrite(fd, buf, n, offset);
    };
}

base::Result<std::unique_ptr<Speaker>> openPaths(const std::string& port,
                                                 const std::vector<std::string>& consoles,
                                                 IoctlFn ioctl, PwriteFn pwrite) {
    const int portFd = ::open(port.c_str(), O_RDWR | O_CLOEXEC);
    int consoleFd = -1;
    for (const std::string& path : consoles) {
        consoleFd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (consoleFd >= 0) break;
    }
    if (portFd < 0 && consoleFd < 0) return base::Error::FromErrno("sound: no speaker", ENOENT);
    return std::make_unique<Speaker>(
        std::make_unique<pcSpeaker>(portFd, consoleFd, std::move(ioctl), std::move(pwrite)));
}

}  // namespace internal

}  // namespace zelko::audio
