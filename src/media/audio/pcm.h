#pragma once

// A PCM stream on a sound card's device node, driven through the kernel's ioctls: one
// fixed format (signed 16-bit little-endian samples, channels interleaved, one rate).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "media/audio/audio.h"

namespace zelko::audio {

namespace internal {
// Where the sound devices and their status files are, and how requests reach the kernel.
struct PCMSystem {
    std::string devDir = "/dev/snd";
    std::string procDir = "/proc/asound";
    IoctlFn ioctl = SystemIoctl();
};
}  // namespace internal

// One open PCM stream, used by one thread at a time; its calls block in the kernel.
class PCM {
  public:
    PCM(int fd, std::string path, int rate, int channels, internal::PCMSystem sys)
        : fd_(fd), path_(std::move(path)), rate_(rate), channels_(channels), sys_(std::move(sys)) {}
    PCM(const PCM&) = delete;
    PCM& operator=(const PCM&) = delete;
    ~PCM() { (void)Close(); }

    int Rate() const { return rate_; }
    int Channels() const { return channels_; }

    // Queues whole frames, blocking while the kernel's buffer is full; neither starts nor
    // drains. Fails with "sound: N bytes not a multiple of frame size F", "sound:
    // WRITEI_FRAMES(D of T frames queued): <cause>" or "sound: WRITEI_FRAMES stalled at D/T
    // frames (result=R)".
    base::Result<void> QueueFrames(std::span<const uint8_t> data);
    // START and DRAIN, with the kernel's error as it is.
    base::Result<void> Start();
    base::Result<void> Drain();
    // Queues, starts (a stream already running is fine) and drains: returns when the data
    // has played. Fails as QueueFrames, or "sound: START: ..." / "sound: DRAIN: ...".
    base::Result<void> WriteFrames(std::span<const uint8_t> data);
    // Reads exactly `frames` frames. Fails with "sound: READI_FRAMES(D of T frames read):
    // <cause>", "sound: READI_FRAMES stalled at D/T frames (result=R)", or an invalid-argument
    // error above kMaxReadBytes.
    base::Result<std::vector<uint8_t>> ReadFrames(size_t frames);
    // The kernel's status text of this stream, as it is.
    base::Result<std::string> Status() const;
    // "/proc/asound/cardC/pcmDX/sub0/status" for the device node "pcmCcDdX".
    std::string statusPath() const;
    // Closes the device; without one, an invalid-argument error.
    base::Result<void> Close();

    // The largest recording one ReadFrames allocates.
    static constexpr size_t kMaxReadBytes = 64 << 20;

  private:
    base::Result<void> transfer(unsigned long request, uintptr_t buf, uint64_t total);

    int fd_;
    std::string path_;
    int rate_, channels_;
    internal::PCMSystem sys_;
};

// The first "/dev/snd/pcmC*D*p" (or "...c") node in text order. Fails with "sound: no
// /dev/snd/pcmC*D*p playback device found" (or "... capture device found").
base::Result<std::string> DefaultPCMDevice();
base::Result<std::string> DefaultCapturePCMDevice();

// Opens `path` for playback (write-only) or capture (read-only) at `rate` and `channels`.
// Fails with "sound: open PATH: <cause>", "sound: HW_PARAMS(PATH, RHz, Cch): <cause>" or
// "sound: PREPARE: <cause>"; the device is closed again on failure.
base::Result<std::unique_ptr<PCM>> OpenPCM(const std::string& path, int rate, int channels);
base::Result<std::unique_ptr<PCM>> OpenCapturePCM(const std::string& path, int rate, int channels);

namespace internal {

enum class Direction { Playback, Capture };

base::Result<std::string> defaultDevice(const PCMSystem& sys, Direction dir);
base::Result<std::unique_ptr<PCM>> openPCM(const PCMSystem& sys, const std::string& path, int rate,
                                           int channels, Direction dir);

// The kernel's requests, as 64-bit Linux numbers them.
inline constexpr unsigned long kHWParams = 0xC2604111, kPrepare = 0x4140, kStart = 0x4142,
                               kDrain = 0x4144, kWriteIFrames = 0x40184150,
                               kReadIFrames = 0x80184151;
inline constexpr size_t kHWParamsSize = 608;

// The hardware-parameter record asking for one rate and channel count.
std::vector<uint8_t> hwParams(int rate, int channels);

// The transfer record of WRITEI_FRAMES and READI_FRAMES.
struct xferi {
    int64_t result;
    uint64_t buf;
    uint64_t frames;
};
static_assert(sizeof(xferi) == 24);

}  // namespace internal

}  // namespace zelko::audio
