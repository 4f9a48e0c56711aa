#pragma once

// The PC speaker as the desktop's sound effects need it: open it, and play a list of notes
// one list at a time, silent afterwards.

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/sync.h"
#include "base/thread_annotations.h"

namespace zelko::audio {

// A tone of Hz hertz for Ms milliseconds; Hz 0 is a rest.
struct Note {
    int Hz = 0;
    int Ms = 0;
    bool operator==(const Note&) const = default;
};

// Where a speaker's tones go: the PC speaker's hardware, or a test's recorder.
class ToneSink {
  public:
    virtual ~ToneSink() = default;
    // Starts a tone of hz hertz (above 0), replacing the one sounding.
    virtual void Tone(int hz) = 0;
    virtual void Quiet() = 0;
};

class Speaker {
  public:
    explicit Speaker(std::unique_ptr<ToneSink> sink) : sink_(std::move(sink)) {}

    // Plays the notes in order under the playing lock, so lists from several tasks follow
    // one another: a note with Hz above 0 sounds for Ms − 12 ms and is followed by 12 ms of
    // silence, a rest is silent for Ms. Stops early when `stop` (may be null) fires. The
    // speaker is quiet afterwards.
    void play(const std::vector<Note>& notes, const base::CancelToken* stop) EXCLUDES(playing_);

  private:
    base::Mutex playing_;
    std::unique_ptr<ToneSink> sink_ GUARDED_BY(playing_);
};

// The silence that closes every sounding note, in milliseconds.
inline constexpr int kNoteGapMs = 12;

// The PC speaker: "/dev/port" for the timer's ports, and the first of "/dev/tty0",
// "/dev/console" and "/dev/tty" that opens for the console's tone control. Fails with
// "audio: no speaker: " and the last cause when neither opens.
base::Result<std::unique_ptr<Speaker>> Open();

namespace internal {
// Open with other device paths (tests).
base::Result<std::unique_ptr<Speaker>> openPaths(const std::string& port,
                                                 const std::vector<std::string>& consoles);
}  // namespace internal

}  // namespace zelko::audio
