#pragma once

// What the sound commands share with their tests: where the PCM devices and the speaker come
// from and how pcmtest waits, so that tests run them without a sound card.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"
#include "media/audio/audio.h"
#include "media/audio/pcm.h"

namespace zelko::commands::media::internal {

struct SoundDevices {
    // The device folder, the status files and the ioctls of the PCM streams.
    audio::internal::PCMSystem pcm;
    // The PC speaker (audio::Open).
    std::function<base::Result<std::unique_ptr<audio::Speaker>>()> openSpeaker;
    // pcmtest's wait between starting the stream and reading its status again.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// The machine's own devices.
SoundDevices MachineSoundDevices();

// Replaces the devices for its lifetime; tests only, made and gone while no command runs.
class ScopedSoundDevices {
  public:
    explicit ScopedSoundDevices(SoundDevices d);
    ~ScopedSoundDevices();
    ScopedSoundDevices(const ScopedSoundDevices&) = delete;
    ScopedSoundDevices& operator=(const ScopedSoundDevices&) = delete;

  private:
    SoundDevices saved_;
};

// The longest tone pcmtest plays and the longest recording mictest makes, in milliseconds:
// a minute of 44.1 kHz stereo is about 10 MB.
inline constexpr int64_t kMaxSoundMs = 60000;

}  // namespace zelko::commands::media::internal
