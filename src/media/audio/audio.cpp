#include "media/audio/audio.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace zelko::audio {

namespace {

// The programmable interval timer's input clock: a divisor of it sets channel 2's tone.
constexpr int kTimerHz = 1193180;
constexpr off_t kTimerCommand = 0x43, kTimerChannel2 = 0x42, kSpeakerGate = 0x61;

// Tones through the console's KIOCSOUND when a console opened, else straight through the
// timer's ports.
class pcSpeaker final : public ToneSink {
  public:
    pcSpeaker(int port, int console) : port_(port), console_(console) {}
    ~pcSpeaker() override {
        Quiet();
        if (port_ >= 0) ::close(port_);
        if (console_ >= 0) ::close(console_);
    }

    void Tone(int hz) override {
        const int divisor = kTimerHz / hz;
        if (console_ >= 0) {
            ::ioctl(console_, KIOCSOUND, divisor);
            return;
        }
        outb(kTimerCommand, 0xb6);  // channel 2, both bytes, square wave
        outb(kTimerChannel2, static_cast<uint8_t>(divisor & 0xff));
        outb(kTimerChannel2, static_cast<uint8_t>((divisor >> 8) & 0xff));
        outb(kSpeakerGate, static_cast<uint8_t>(inb(kSpeakerGate) | 0x03));
    }

    void Quiet() override {
        if (console_ >= 0) {
            ::ioctl(console_, KIOCSOUND, 0);
            return;
        }
        outb(kSpeakerGate, static_cast<uint8_t>(inb(kSpeakerGate) & ~0x03));
    }

  private:
    void outb(off_t port, uint8_t v) { (void)::pwrite(port_, &v, 1, port); }
    uint8_t inb(off_t port) {
        uint8_t v = 0;
        (void)::pread(port_, &v, 1, port);
        return v;
    }

    int port_, console_;
};

// Waits `ms`, or less when `stop` fires; true when it fired.
bool pause(int ms, const base::CancelToken* stop) {
    if (ms <= 0) return stop != nullptr && stop->IsCanceled();
    const auto d = std::chrono::milliseconds(ms);
    if (stop != nullptr) return stop->WaitFor(d);
    std::this_thread::sleep_for(d);
    return false;
}

}  // namespace

void Speaker::play(const std::vector<Note>& notes, const base::CancelToken* stop) {
    base::MutexLock lock(playing_);
    for (const Note& n : notes) {
        if (stop != nullptr && stop->IsCanceled()) break;
        if (n.Hz <= 0) {
            sink_->Quiet();
            if (pause(n.Ms, stop)) break;
            continue;
        }
        sink_->Tone(n.Hz);
        if (pause(n.Ms - kNoteGapMs, stop)) break;
        sink_->Quiet();
        if (pause(kNoteGapMs, stop)) break;
    }
    sink_->Quiet();
}

base::Result<std::unique_ptr<Speaker>> Open() {
    return internal::openPaths("/dev/port", {"/dev/tty0", "/dev/console", "/dev/tty"});
}

namespace internal {

base::Result<std::unique_ptr<Speaker>> openPaths(const std::string& port,
                                                 const std::vector<std::string>& consoles) {
    int lastErr = 0;
    const int portFd = ::open(port.c_str(), O_RDWR | O_CLOEXEC);
    if (portFd < 0) lastErr = errno;
    int consoleFd = -1;
    for (const std::string& path : consoles) {
        consoleFd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (consoleFd >= 0) break;
        lastErr = errno;
    }
    if (portFd < 0 && consoleFd < 0) return base::Error::FromErrno("audio: no speaker", lastErr);
    return std::make_unique<Speaker>(std::make_unique<pcSpeaker>(portFd, consoleFd));
}

}  // namespace internal

}  // namespace zelko::audio
