#pragma once

// The PC speaker: open it, sound tones and beeps, and play note lists one list at a time,
// blocking or in the background, silent afterwards.
//
// Lock order: playing_ before mu_ (a list holds playing_ while each tone change takes mu_);
// tasksMu_ is taken alone.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/sync.h"
#include "base/thread_annotations.h"

namespace zelko::audio {

// A tone of Hz hertz for Ms milliseconds; Hz 0 or less is a rest.
struct Note {
    int Hz = 0;
    int Ms = 0;
    bool operator==(const Note&) const = default;
};

// Where a speaker's tones go: the PC speaker's hardware, or a test's recorder. The speaker
// calls it under its own lock, one call at a time.
class ToneSink {
  public:
    virtual ~ToneSink() = default;
    // Starts a tone of hz hertz, replacing the one sounding; hz 0 or less turns it off.
    virtual base::Result<void> Tone(int hz) = 0;
    // Releases the device; a second call closes nothing and succeeds.
    virtual base::Result<void> Close() = 0;
};

class Speaker {
  public:
    explicit Speaker(std::unique_ptr<ToneSink> sink) : sink_(std::move(sink)) {}
    // Stops and joins the lists playing in the background.
    ~Speaker();

    // A tone of hz hertz until the next change; 0 or less is off. Fails as the device does.
    base::Result<void> Tone(int hz) EXCLUDES(mu_);
    // A tone of 0.
    base::Result<void> Silence() EXCLUDES(mu_) { return Tone(0); }
    // A tone of hz for ms milliseconds, then silence; errors are dropped.
    void Beep(int hz, int ms) EXCLUDES(mu_);

    // Plays the notes in order under the playing lock, so lists from several tasks follow
    // one another: a note with Hz above 0 sounds for Ms − 12 ms and is followed by 12 ms of
    // silence, a rest is silent for Ms. Stops within the running wait when `stop` (may be
    // null) fires. The speaker is quiet afterwards.
    void play(const std::vector<Note>& notes, const base::CancelToken* stop)
        EXCLUDES(playing_, mu_);
    // play without a stop signal: returns when the list has played.
    void Play(const std::vector<Note>& notes) EXCLUDES(playing_, mu_) { play(notes, nullptr); }
    // Plays the notes on a background task of the speaker's; the result stops them (from any
    // thread, any number of times; after the list ended it does nothing).
    std::function<void()> PlayAsync(std::vector<Note> notes) EXCLUDES(tasksMu_);

    // Silences the speaker and closes its device; a list still playing goes on without
    // sound. A second Close closes nothing and succeeds.
    base::Result<void> Close() EXCLUDES(mu_);

  private:
    base::Mutex playing_;
    base::Mutex mu_ ACQUIRED_AFTER(playing_);
    std::unique_ptr<ToneSink> sink_ GUARDED_BY(mu_);
    base::Mutex tasksMu_;
    std::vector<base::Task> tasks_ GUARDED_BY(tasksMu_);
};

// The silence that closes every sounding note, in milliseconds.
inline constexpr int kNoteGapMs = 12;

// The PC speaker: "/dev/port" for the timer's ports, and the first of "/dev/tty0",
// "/dev/console" and "/dev/tty" that opens for the console's tone request; port I/O is used
// whenever the port opened. Fails with a not-found error ("sound: no speaker: ...") when
// neither opens.
base::Result<std::unique_ptr<Speaker>> Open();

namespace internal {

// One ioctl: 0, or the kernel's error number. Tests record requests instead.
using IoctlFn = std::function<int(int fd, unsigned long request, uintptr_t arg)>;
IoctlFn SystemIoctl();
// One positioned write, as pwrite(2). Tests record the port writes through it.
using PwriteFn = std::function<ssize_t(int fd, const void* buf, size_t n, off_t offset)>;
PwriteFn SystemPwrite();

// Open with other device paths, ioctl and port writes (tests).
base::Result<std::unique_ptr<Speaker>> openPaths(const std::string& port,
                                                 const std::vector<std::string>& consoles,
                                                 IoctlFn ioctl = SystemIoctl(),
                                                 PwriteFn pwrite = SystemPwrite());

}  // namespace internal

}  // namespace zelko::audio
