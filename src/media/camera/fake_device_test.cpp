/*
 * Answers the camera's requests from memory, reading and writing the same binary records a kernel
 * driver would. A request is first logged, then checked against the planted failures, and then
 * acted on. REQBUFS creates the buffers from the size S_FMT stored, QBUF puts their indexes in a
 * queue, and DQBUF pairs the oldest queued index with the next test frame. Map hands out views
 * into those same buffers, so a client sees frame bytes without any copy of its mapping being
 * refreshed.
 */
#include "media/camera/internal/fake_device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "media/camera/camera.h"

namespace zelko::camera::internal {

namespace {

constexpr int kFakeFD = 7;
// Buffer i is announced at offset i * 1048576, and Map divides by the step to find i again.
constexpr int64_t kOffsetStep = 1 << 20;

// Copies the bytes instead of casting the pointer, so a record needs no particular alignment.
// Values are in the machine's own byte order.
uint32_t get32(const void* rec, size_t at) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(rec) + at, 4);
    return v;
}
void put32(void* rec, size_t at, uint32_t v) {
    std::memcpy(static_cast<uint8_t*>(rec) + at, &v, 4);
}

}  // namespace

base::Result<int> FakeDevice::Open(const std::string& p) {
    // Counts attempts, including those refused below.
    opens++;
    if (openError != 0) return base::Error::FromErrno("", openError);
    if (p != path) return base::Error::FromErrno("", ENOENT);
    return kFakeFD;
}

int FakeDevice::Ioctl(int fd, unsigned long request, void* arg) {
    if (fd != kFakeFD) return EBADF;
    std::string line;
    switch (request) {
        case kQueryCap:
            line = "QUERYCAP";
            break;
        case kSetFormat:
            // Read before the request is acted on, so the log shows what was asked; the answer
            // overwrites these same fields.
            line = "S_FMT " + FourCCString(get32(arg, kFmtPixelFormat)) + " " +
                   std::to_string(get32(arg, kFmtWidth)) + "x" +
                   std::to_string(get32(arg, kFmtHeight));
            break;
        case kRequestBuffers:
            line = "REQBUFS " + std::to_string(get32(arg, kReqCount));
            break;
        case kQueryBuffer:
            line = "QUERYBUF " + std::to_string(get32(arg, kBufIndex));
            break;
        case kQueueBuffer:
            line = "QBUF " + std::to_string(get32(arg, kBufIndex));
            break;
        case kDequeueBuffer:
            line = "DQBUF";
            break;
        case kStreamOn:
            line = "STREAMON";
            break;
        case kStreamOff:
            line = "STREAMOFF";
            break;
        default:
            line = "unknown";
            break;
    }
    // Logged before a planted failure returns, so refused requests appear in the log too.
    requests.push_back(line);
    if (auto it = failures.find(request); it != failures.end()) return it->second;

    switch (request) {
        case kQueryCap: {
            // Zeroing first leaves a NUL after a name shorter than its field. A name that fills
            // its 16 or 32 bytes gets none.
            std::memset(arg, 0, kCapabilitySize);
            auto* rec = static_cast<uint8_t*>(arg);
            std::memcpy(rec + kCapDriver, driver.data(), std::min<size_t>(driver.size(), 16));
            std::memcpy(rec + kCapCard, card.data(), std::min<size_t>(card.size(), 32));
            put32(arg, kCapCapabilities, caps);
            put32(arg, kCapDeviceCaps, deviceCaps);
            return 0;
        }
        case kSetFormat: {
            if (get32(arg, kFmtType) != kBufTypeVideoCapture) return EINVAL;
            // A format cannot change while buffers sized for the old one exist; a REQBUFS of 0 has
            // to come first.
            if (!buffers_.empty()) return EBUSY;
            const uint32_t want = get32(arg, kFmtPixelFormat);
            const bool known = std::find(offered.begin(), offered.end(), want) != offered.end();
            width_ = std::min(get32(arg, kFmtWidth), maxWidth);
            height_ = std::min(get32(arg, kFmtHeight), maxHeight);
            // With only YUYV offered, a request for MJPG succeeds but comes back as YUYV, so the
            // caller must read the answer. An empty list grants anything.
            pixfmt_ = known || offered.empty() ? want : offered.front();
            put32(arg, kFmtWidth, width_);
            put32(arg, kFmtHeight, height_);
            put32(arg, kFmtPixelFormat, pixfmt_);
            return 0;
        }
        case kRequestBuffers: {
            if (get32(arg, kReqMemory) != kMemoryMmap) return EINVAL;
            const uint32_t asked = get32(arg, kReqCount);
            if (asked == 0) {
                // Mappings point into buffers_, so freeing it under them would leave them
                // dangling.
                if (mapped() != 0) return EBUSY;
                buffers_.clear();
                queued_.clear();
                return 0;
            }
            const uint32_t n = grantBuffers.value_or(asked);
            // Two bytes a pixel whatever the format: 4x2 gives 16. Before any S_FMT the size is
            // 0x0 and the length 0.
            const uint32_t len = bufferLength != 0 ? bufferLength : width_ * height_ * 2;
            // Storage stops at 64 buffers while the answer still reports n, so a test can claim a
            // huge grant without the memory for it.
            buffers_.assign(std::min<uint32_t>(n, 64), std::vector<uint8_t>(len));
            put32(arg, kReqCount, n);
            return 0;
        }
        case kQueryBuffer: {
            const uint32_t i = get32(arg, kBufIndex);
            if (i >= buffers_.size()) return EINVAL;
            put32(arg, kBufOffset, static_cast<uint32_t>(i * kOffsetStep));
            put32(arg, kBufLength, static_cast<uint32_t>(buffers_[i].size()));
            return 0;
        }
        case kQueueBuffer: {
            const uint32_t i = get32(arg, kBufIndex);
            if (i >= buffers_.size()) return EINVAL;
            queued_.push_back(i);
            return 0;
        }
        case kDequeueBuffer: {
            // Needs both a frame to deliver and a queued buffer to put it in, the same condition
            // WaitReadable tests.
            if (frames.empty() || queued_.empty()) return EAGAIN;
            const uint32_t i = queued_.front();
            queued_.pop_front();
            std::vector<uint8_t> f = std::move(frames.front());
            frames.pop_front();
            // Copies no more than the buffer holds, yet the full length is reported below: a
            // 17-byte frame in a 16-byte buffer answers 17.
            std::copy_n(f.begin(), std::min(f.size(), buffers_[i].size()), buffers_[i].begin());
            // The data goes into buffer i even when a test makes the answer name another index.
            put32(arg, kBufIndex, dequeueIndex.value_or(i));
            put32(arg, kBufBytesUsed, static_cast<uint32_t>(f.size()));
            return 0;
        }
        case kStreamOn:
        case kStreamOff:
            // The record of these two requests is just the buffer type, at offset 0. No streaming
            // state is kept.
            return get32(arg, 0) == kBufTypeVideoCapture ? 0 : EINVAL;
        default:
            return ENOTTY;
    }
}

base::Result<bool> FakeDevice::WaitReadable(int, base::Duration) {
    // Answers at once and ignores the time-out, so tests of a frame that never comes do not wait.
    return !frames.empty() && !queued_.empty();
}

base::Result<std::span<uint8_t>> FakeDevice::Map(int, int64_t offset, size_t length) {
    if (mapError != 0) return base::Error::FromErrno("", mapError);
    const int64_t i = offset / kOffsetStep;
    // Accepts the exact start of an existing buffer and a length within it; anything else is
    // EINVAL.
    if (offset % kOffsetStep != 0 || i < 0 || static_cast<size_t>(i) >= buffers_.size() ||
        length > buffers_[static_cast<size_t>(i)].size())
        return base::Error::FromErrno("", EINVAL);
    maps++;
    return std::span<uint8_t>(buffers_[static_cast<size_t>(i)].data(), length);
}

void FakeDevice::Unmap(std::span<uint8_t>) {
    // Just counts, since the memory belongs to buffers_. mapped() is the difference between the
    // two counters.
    unmaps++;
}

int FakeDevice::Close(int fd) {
    // Counted whatever the descriptor, so a second close shows up in tests.
    closes++;
    return fd == kFakeFD ? 0 : EBADF;
}

}  // namespace zelko::camera::internal
