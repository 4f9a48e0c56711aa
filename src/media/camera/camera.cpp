/*
 * Captures still frames from a V4L2 device through the Device interface, which lets another device
 * stand in for the system calls. Opening checks the capabilities and hands the descriptor to a
 * Client. Requests travel as byte records that the kernel reads and answers in place, with layouts
 * checked against its header at compile time. Start maps and queues the buffers, CaptureFrame
 * takes a filled one, copies it and gives it back, and Stop unmaps them. The mappings, the
 * descriptor and the streaming flag are the state these steps share, without a lock.
 */
#include "media/camera/camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <utility>

#include "base/fmt.h"
#include "media/camera/internal/device.h"

namespace zelko::camera {

namespace {

using namespace internal;

// The records as the kernel's own header lays them out.
static_assert(kQueryCap == VIDIOC_QUERYCAP && kSetFormat == VIDIOC_S_FMT &&
              kRequestBuffers == VIDIOC_REQBUFS && kQueryBuffer == VIDIOC_QUERYBUF &&
              kQueueBuffer == VIDIOC_QBUF && kDequeueBuffer == VIDIOC_DQBUF &&
              kStreamOn == VIDIOC_STREAMON && kStreamOff == VIDIOC_STREAMOFF);
// An ioctl number includes the size of its argument, and the kernel copies that many bytes both
// ways, so a shorter record would be overrun.
static_assert(sizeof(v4l2_capability) == kCapabilitySize && sizeof(v4l2_format) == kFormatSize &&
              sizeof(v4l2_requestbuffers) == kRequestBuffersSize &&
              sizeof(v4l2_buffer) == kBufferSize);
static_assert(offsetof(v4l2_capability, card) == kCapCard &&
              offsetof(v4l2_capability, capabilities) == kCapCapabilities &&
              offsetof(v4l2_capability, device_caps) == kCapDeviceCaps);
static_assert(offsetof(v4l2_format, fmt.pix.width) == kFmtWidth &&
              offsetof(v4l2_format, fmt.pix.height) == kFmtHeight &&
              offsetof(v4l2_format, fmt.pix.pixelformat) == kFmtPixelFormat &&
              offsetof(v4l2_format, fmt.pix.field) == kFmtField);
// m is a union; offset is its member for memory-mapped buffers.
static_assert(offsetof(v4l2_buffer, bytesused) == kBufBytesUsed &&
              offsetof(v4l2_buffer, memory) == kBufMemory &&
              offsetof(v4l2_buffer, m.offset) == kBufOffset &&
              offsetof(v4l2_buffer, length) == kBufLength);

// The most buffers the kernel hands out, and the largest one we map.
constexpr uint32_t kMaxBuffers = VIDEO_MAX_FRAME;
// 64 MiB, for each buffer rather than for all of them together.
constexpr uint32_t kMaxBufferBytes = 64u << 20;

// A request record: zeroed, little-endian fields at byte offsets.
template <size_t N>
struct record {
    // Zeroing matters beyond tidiness: fields left unset, reserved ones included, reach the driver
    // as 0.
    alignas(8) std::array<uint8_t, N> bytes{};

    // The caller keeps at + 4 within N; nothing checks it here. 640 (0x280) is stored as 80 02 00
    // 00.
    void put32(size_t at, uint32_t v) {
        for (size_t i = 0; i < 4; i++) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t get32(size_t at) const {
        uint32_t v = 0;
        // Widened before the shift, since a byte of 0x80 or more moved up by 24 would not fit a
        // signed int.
        for (size_t i = 0; i < 4; i++) v |= uint32_t{bytes[at + i]} << (8 * i);
        return v;
    }
    // Stops at the first NUL or after len bytes, so a name that fills its field without a
    // terminator is still read correctly.
    std::string text(size_t at, size_t len) const {
        auto begin = bytes.begin() + static_cast<ptrdiff_t>(at);
        auto end = std::find(begin, begin + static_cast<ptrdiff_t>(len), uint8_t{0});
        return std::string(begin, end);
    }
    void* data() { return bytes.data(); }
};

// Names one memory-mapped capture buffer. For a dequeue the index passed in does not matter,
// because the driver writes back the one it filled.
record<kBufferSize> bufferRecord(uint32_t index) {
    record<kBufferSize> b;
    b.put32(kBufIndex, index);
    b.put32(kBufType, kBufTypeVideoCapture);
    b.put32(kBufMemory, kMemoryMmap);
    return b;
}

// A count of 0 asks the driver to free the buffers it has allocated.
record<kRequestBuffersSize> requestBuffers(uint32_t count) {
    record<kRequestBuffersSize> r;
    r.put32(kReqCount, count);
    r.put32(kReqType, kBufTypeVideoCapture);
    r.put32(kReqMemory, kMemoryMmap);
    return r;
}

// Takes the number as an argument because Device hands errors back as values, and errno may have
// changed by then.
base::Error errnoError(int err) {
    return base::Error::FromErrno("", err);
}

// Holds no state of its own: the descriptor and the mappings belong to the caller, who must give
// them back through Close and Unmap.
class systemDevice final : public Device {
  public:
    base::Result<int> Open(const std::string& path) override {
        // O_NONBLOCK makes a dequeue with nothing ready return EAGAIN at once, which CaptureFrame
        // needs to keep its time-out.
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errnoError(errno);
        return fd;
    }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        int r;
        // A signal can interrupt the call before it finishes, so EINTR repeats it and is not
        // reported.
        do r = ::ioctl(fd, request, arg);
        while (r < 0 && errno == EINTR);
        return r < 0 ? errno : 0;
    }
    base::Result<bool> WaitReadable(int fd, base::Duration timeout) override {
        using namespace std::chrono;
        // Fixed once, so that interrupted or repeated polls do not lengthen the wait.
        const auto deadline = steady_clock::now() + timeout;
        for (;;) {
            // Rounded up: with 0.4 ms left it polls for 1 ms instead of giving up early.
            const auto left = ceil<milliseconds>(deadline - steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            // The cap keeps the value within poll's int. A wait of 150 s becomes polls of 60, 60
            // and 30 s, and a poll that returns 0 goes round to the deadline check.
            const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errnoError(errno);
            // This includes error and hang-up events, which poll reports unasked; the caller
            // learns of those from its next request.
            if (n > 0) return true;
        }
    }
    base::Result<std::span<uint8_t>> Map(int fd, int64_t offset, size_t length) override {
        // The mapping must be shared for the driver's writes to show up in it. The offset is the
        // one QUERYBUF gave for this buffer.
        void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                         static_cast<off_t>(offset));
        if (p == MAP_FAILED) return errnoError(errno);
        return std::span<uint8_t>(static_cast<uint8_t*>(p), length);
    }
    void Unmap(std::span<uint8_t> mapping) override { ::munmap(mapping.data(), mapping.size()); }
    // Not repeated on EINTR: Linux has already released the descriptor by then, and a second close
    // could hit one opened since.
    int Close(int fd) override { return ::close(fd) < 0 ? errno : 0; }
};

}  // namespace

namespace internal {

std::shared_ptr<Device> SystemDevice() {
    return std::make_shared<systemDevice>();
}

// Until the Client exists nothing else owns the descriptor, so each failure after the open has to
// close it here.
base::Result<std::unique_ptr<Client>> open(std::shared_ptr<Device> dev, const std::string& path) {
    auto fd = dev->Open(path);
    if (!fd.ok()) return base::Errorf("camera: open %s: %w", path, fd.error());
    record<kCapabilitySize> cap;
    if (const int err = dev->Ioctl(*fd, kQueryCap, cap.data()); err != 0) {
        (void)dev->Close(*fd);
        return base::Errorf("camera: QUERYCAP: %w", errnoError(err));
    }
    Info info{cap.text(kCapDriver, 16), cap.text(kCapCard, 32), cap.get32(kCapCapabilities),
              cap.get32(kCapDeviceCaps)};
    // Refused only when both words lack the bit, so a driver that leaves device_caps at 0 passes
    // on its capabilities alone.
    if ((info.caps & kCapVideoCapture) == 0 && (info.deviceCaps & kCapVideoCapture) == 0) {
        (void)dev->Close(*fd);
        return base::Error::New(
            base::Sprintf("camera: %s (%s / %s) is not a video capture device "
                          "(capabilities=0x%x device_caps=0x%x)",
                          path, info.driver, info.card, info.caps, info.deviceCaps),
            base::ErrorCode::Unsupported);
    }
    // The constructor is private and this function is a friend, so make_unique could not be used.
    // The client now owns the descriptor.
    return std::unique_ptr<Client>(new Client(std::move(dev), *fd, path, std::move(info)));
}

}  // namespace internal

base::Result<std::unique_ptr<Client>> Client::Open(const std::string& path) {
    return internal::open(internal::SystemDevice(), path);
}

Client::Client(std::shared_ptr<internal::Device> dev, int fd, std::string path, Info info)
    : dev_(std::move(dev)), fd_(fd), path_(std::move(path)), info_(std::move(info)) {}

Client::~Client() {
    // After an explicit Close the descriptor is -1 and nothing is left to do. An error here has
    // nowhere to go and is dropped.
    if (fd_ >= 0) (void)Close();
}

// The answer overwrites the record passed in, so callers read the granted values from the same
// bytes.
base::Result<void> Client::request(unsigned long number, void* record) {
    if (const int err = dev_->Ioctl(fd_, number, record); err != 0) return errnoError(err);
    return {};
}

base::Result<Format> Client::SetFormat(int width, int height, uint32_t pixfmt) {
    // A device refuses a new format while buffers are allocated; the client's own state is
    // left alone, as callers negotiate before Start.
    uint32_t type = kBufTypeVideoCapture;
    (void)request(kStreamOff, &type);
    // The results of stopping and freeing are ignored, as a device that never streamed may have
    // nothing to stop or free.
    auto none = requestBuffers(0);
    (void)request(kRequestBuffers, none.data());

    record<kFormatSize> f;
    f.put32(kFmtType, kBufTypeVideoCapture);
    f.put32(kFmtWidth, static_cast<uint32_t>(width));
    f.put32(kFmtHeight, static_cast<uint32_t>(height));
    f.put32(kFmtPixelFormat, pixfmt);
    f.put32(kFmtField, kFieldNone);
    if (auto r = request(kSetFormat, f.data()); !r.ok())
        return base::Errorf("camera: S_FMT(%dx%d): %w", width, height, r.error());
    // The device writes back what it grants, which may differ from the request.
    format_ = Format{static_cast<int>(std::min<uint32_t>(f.get32(kFmtWidth), INT32_MAX)),
                     static_cast<int>(std::min<uint32_t>(f.get32(kFmtHeight), INT32_MAX)),
                     f.get32(kFmtPixelFormat)};
    // The sizes were capped at INT32_MAX so that a huge unsigned value cannot turn negative.
    // CaptureFrame stamps frames with this format, and a failed request leaves the earlier one in
    // place.
    return format_;
}

base::Result<Format> Client::SetPreferredFormat(int width, int height,
                                                std::span<const uint32_t> formats) {
    if (formats.empty()) formats = kDefaultFormats;
    std::optional<base::Error> firstError;
    std::optional<Format> firstGrant;
    for (uint32_t want : formats) {
        auto got = SetFormat(width, height, want);
        if (!got.ok()) {
            if (!firstError) firstError = got.error();
            continue;
        }
        // Only the pixel format is compared: kMJPG granted at 1280x720 ends the search even if
        // 1920x1080 was asked for.
        if (got->pixfmt == want) return *got;
        // Only the first substitute is kept. If kMJPG and kJPEG are both answered with kYUYV, the
        // search still goes on to kYUYV, which then matches as asked.
        if (!firstGrant) firstGrant = *got;
    }
    // Later attempts changed the device's format: ask for the remembered grant again.
    if (firstGrant) return SetFormat(firstGrant->width, firstGrant->height, firstGrant->pixfmt);
    if (firstError) return *firstError;
    return base::Error::New("camera: no format negotiated");
}

base::Result<void> Client::Start(int buffers) {
    // Mappings left by an earlier failed start go first.
    releaseBuffers();
    // A negative count becomes 0 here; cast directly, it would turn into a huge unsigned one.
    auto req = requestBuffers(static_cast<uint32_t>(std::max(buffers, 0)));
    if (auto r = request(kRequestBuffers, req.data()); !r.ok())
        return base::Errorf("camera: REQBUFS(%d): %w", buffers, r.error());
    // The driver may grant more or fewer than asked, so the loop below goes by its number.
    const uint32_t granted = req.get32(kReqCount);
    if (granted == 0) return base::Error::New("camera: REQBUFS granted 0 buffers");
    if (granted > kMaxBuffers)
        return base::Errorf("camera: REQBUFS granted %d buffers (at most %d)", granted,
                            kMaxBuffers);

    // Mapped in index order, so that mmaps_[i] is the driver's buffer i; CaptureFrame looks
    // buffers up that way.
    for (uint32_t i = 0; i < granted; i++) {
        auto b = bufferRecord(i);
        if (auto r = request(kQueryBuffer, b.data()); !r.ok())
            return base::Errorf("camera: QUERYBUF(%d): %w", i, r.error());
        const uint32_t offset = b.get32(kBufOffset);
        const uint32_t length = b.get32(kBufLength);
        // The length comes from the driver: nothing is mapped on its word alone.
        if (length == 0 || length > kMaxBufferBytes)
            return base::Errorf("camera: QUERYBUF(%d): buffer length %d out of range", i, length);
        auto m = dev_->Map(fd_, offset, length);
        if (!m.ok())
            return base::Errorf("camera: mmap buffer %d (offset=%d len=%d): %w", i, offset, length,
                                m.error());
        // Recorded before the buffer is queued, so that a failure from here on leaves the mapping
        // where releaseBuffers finds it.
        mmaps_.push_back(*m);
        // The record still carries the index, type and memory kind that queueing needs.
        if (auto r = request(kQueueBuffer, b.data()); !r.ok())
            return base::Errorf("camera: QBUF(%d): %w", i, r.error());
    }

    uint32_t type = kBufTypeVideoCapture;
    if (auto r = request(kStreamOn, &type); !r.ok())
        return base::Errorf("camera: STREAMON: %w", r.error());
    // Set only once the stream runs. After a failed start the flag stays false although mappings
    // may remain.
    streaming_ = true;
    return {};
}

base::Result<Frame> Client::CaptureFrame() {
    if (!streaming_) return base::Error::New("camera: not streaming — call Start first");

    // The device is non-blocking: wait for a filled buffer, never past the time-out.
    const auto deadline = std::chrono::steady_clock::now() + frameTimeout_;
    auto b = bufferRecord(0);
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        // Past the deadline the remainder is negative and is raised to zero; the device then
        // reports not ready, which ends in the time-out error.
        auto ready = dev_->WaitReadable(fd_, std::max(left, base::Duration::zero()));
        if (!ready.ok()) return base::Errorf("camera: DQBUF: %w", ready.error());
        if (!*ready)
            return base::Error::New(
                "camera: no frame within " + base::FormatDuration(frameTimeout_),
                base::ErrorCode::Timeout);
        // Rebuilt for each attempt, so nothing a failed dequeue wrote is sent back.
        b = bufferRecord(0);
        const int err = dev_->Ioctl(fd_, kDequeueBuffer, b.data());
        if (err == 0) break;
        // EAGAIN means no buffer was ready after all, so the loop waits again under the same
        // deadline.
        if (err != EAGAIN) return base::Errorf("camera: DQBUF: %w", errnoError(err));
    }

    const uint32_t index = b.get32(kBufIndex);
    const uint32_t used = b.get32(kBufBytesUsed);
    // Both numbers come from the driver and bound the copy below. The index is tested first
    // because the second test uses it: with 4 buffers, index 4 is refused before mmaps_ is
    // touched.
    if (index >= mmaps_.size() || used > mmaps_[index].size())
        return base::Errorf(
            "camera: DQBUF returned invalid index=%d bytesused=%d (have %d buffers)", index, used,
            mmaps_.size());

    Frame frame;
    // The copy must come before the buffer is queued again, as the driver may then overwrite it at
    // any time.
    frame.Data.assign(mmaps_[index].begin(), mmaps_[index].begin() + used);
    frame.Width = format_.width;
    frame.Height = format_.height;
    frame.PixelFormat = format_.pixfmt;
    // A failure here loses the frame already copied, as the caller gets the error instead.
    if (auto r = request(kQueueBuffer, b.data()); !r.ok())
        return base::Errorf("camera: re-QBUF(%d): %w", index, r.error());
    return frame;
}

// Clearing the list makes a second call harmless, so Start, Stop and Close can each call it
// without checking.
void Client::releaseBuffers() {
    for (auto m : mmaps_) dev_->Unmap(m);
    mmaps_.clear();
}

base::Result<void> Client::Stop() {
    uint32_t type = kBufTypeVideoCapture;
    // The result is held back until the buffers are released, so a refusal cannot leave mappings
    // or the flag behind.
    auto off = request(kStreamOff, &type);
    releaseBuffers();
    streaming_ = false;
    if (!off.ok()) return base::Errorf("camera: STREAMOFF: %w", off.error());
    return {};
}

base::Result<void> Client::Close() {
    if (fd_ < 0) return errnoError(EINVAL);
    if (streaming_) (void)Stop();
    // Needed even when not streaming, for the mappings a failed Start leaves. After Stop the list
    // is already empty.
    releaseBuffers();
    const int err = dev_->Close(fd_);
    // Cleared even when closing failed, so that the destructor does not close the same number
    // again.
    fd_ = -1;
    if (err != 0) return errnoError(err);
    return {};
}

}  // namespace zelko::camera
