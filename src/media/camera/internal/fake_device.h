#pragma once

// A video-capture device in memory for tests: it answers the camera's requests from a few
// settings, fills its buffers from a queue of frames and records what it was asked.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "media/camera/internal/device.h"

namespace zelko::camera::internal {

class FakeDevice final : public Device {
  public:
    // What the device is.
    std::string path = "/dev/video0";
    int openError = 0;
    std::string driver = "vivid";
    std::string card = "Fake Camera";
    uint32_t caps = 0x85200001, deviceCaps = 0x05200001;
    // The formats granted as asked; any other comes back as the first of them.
    std::vector<uint32_t> offered = {0x56595559};
    // The largest size granted; a larger request is cut down to it.
    uint32_t maxWidth = 1920, maxHeight = 1080;
    // Buffers granted for a request (0: as many as asked), their length (0: what the format
    // needs) and the bytes added to a frame's length in DQBUF's answer.
    std::optional<uint32_t> grantBuffers;
    uint32_t bufferLength = 0;
    std::optional<uint32_t> dequeueIndex;
    // Requests that fail, with the error number; a mapping that fails.
    std::map<unsigned long, int> failures;
    int mapError = 0;
    // What each DQBUF delivers, in order; with none left the device never becomes readable.
    std::deque<std::vector<uint8_t>> frames;

    // What happened: one line a request ("S_FMT YUYV 640x360", "QBUF 2", ...), and counts.
    std::vector<std::string> requests;
    int maps = 0, unmaps = 0, opens = 0, closes = 0;
    int mapped() const { return maps - unmaps; }

    base::Result<int> Open(const std::string& path) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    base::Result<bool> WaitReadable(int fd, base::Duration timeout) override;
    base::Result<std::span<uint8_t>> Map(int fd, int64_t offset, size_t length) override;
    void Unmap(std::span<uint8_t> mapping) override;
    int Close(int fd) override;

  private:
    uint32_t width_ = 0, height_ = 0, pixfmt_ = 0;
    std::vector<std::vector<uint8_t>> buffers_;
    std::deque<uint32_t> queued_;
};

}  // namespace zelko::camera::internal
