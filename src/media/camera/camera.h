#pragma once

// Still frames from a video-capture device, spoken to with the kernel's video requests and
// memory-mapped streaming buffers, and their conversion to RGBA pictures.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "graphics/image/image.h"

namespace zelko::camera {

class Client;

namespace internal {
class Device;  // internal/device.h

// Open over another device (tests).
[[nodiscard]] base::Result<std::unique_ptr<Client>> open(std::shared_ptr<Device> dev,
                                                         const std::string& path);
}  // namespace internal

// Pixel formats: four-character codes, the first character in the lowest byte.
inline constexpr uint32_t kYUYV = 0x56595559, kMJPG = 0x47504A4D, kJPEG = 0x4745504A;

// What SetPreferredFormat tries when it is given no list, in order.
inline constexpr uint32_t kDefaultFormats[] = {kMJPG, kJPEG, kYUYV};

// "camera: unsupported pixel format": ToRGBA of a format it cannot convert.
const base::Error& ErrUnsupportedPixelFormat();

// The four characters of a pixel format, each byte below 32 or above 126 as "?".
std::string FourCCString(uint32_t pixfmt);

// What the device says it is.
struct Info {
    std::string driver;  // up to its first NUL, at most 16 bytes
    std::string card;    // up to its first NUL, at most 32 bytes
    uint32_t caps = 0;
    uint32_t deviceCaps = 0;
};

// A format the device granted.
struct Format {
    int width = 0;
    int height = 0;
    uint32_t pixfmt = 0;
    bool operator==(const Format&) const = default;
};

// One captured frame: a private copy of the buffer's used bytes, stamped with the format the
// device had granted.
struct Frame {
    std::vector<uint8_t> Data;
    int Width = 0;
    int Height = 0;
    uint32_t PixelFormat = 0;

    // The frame as an RGBA picture at (0, 0): YUYV converted with the full-range JFIF
    // conversion, MJPG and JPEG decoded. Errors: "camera: decoding MJPEG frame: <cause>",
    // "camera: YUYV frame has no geometry (WxH)", "camera: YUYV frame has odd width W; 4:2:2
    // requires an even width", "camera: YUYV frame is short: have N bytes, need M for WxH",
    // ErrUnsupportedPixelFormat as "camera: unsupported pixel format: NV12 (0x3231564e)".
    [[nodiscard]] base::Result<image::RGBA> ToRGBA() const;
};

// One open device. Used by one task at a time: the calling order is Open, SetFormat or
// SetPreferredFormat, Start, CaptureFrame as often as wanted, Stop and Close.
class Client {
  public:
    // How long CaptureFrame waits for the device to fill a buffer.
    static constexpr base::Duration kDefaultFrameTimeout = std::chrono::seconds(10);

    // Opens `path` read-write and checks that it captures video. Errors: "camera: open PATH:
    // <cause>", "camera: QUERYCAP: <cause>", "camera: PATH (DRIVER / CARD) is not a video
    // capture device (capabilities=0x.. device_caps=0x..)"; the device is closed on failure.
    [[nodiscard]] static base::Result<std::unique_ptr<Client>> Open(const std::string& path);

    ~Client();  // closes
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const Info& info() const { return info_; }
    const std::string& path() const { return path_; }
    // The format last granted.
    Format format() const { return format_; }
    bool streaming() const { return streaming_; }

    // Asks for one format; the device may adjust it, and what it grants is kept and given.
    // Error: "camera: S_FMT(WxH): <cause>".
    [[nodiscard]] base::Result<Format> SetFormat(int width, int height, uint32_t pixfmt);
    // Tries each format (kDefaultFormats for an empty list) and gives the first granted as
    // asked, else the first granted at all (asked for again); else the first error, else
    // "camera: no format negotiated".
    [[nodiscard]] base::Result<Format> SetPreferredFormat(int width, int height,
                                                          std::span<const uint32_t> formats);
    // Requests, maps and queues `buffers` buffers and starts streaming. Errors:
    // "camera: REQBUFS(N): <cause>", "camera: REQBUFS granted 0 buffers", "camera: REQBUFS
    // granted N buffers (at most 32)", "camera: QUERYBUF(I): <cause>", "camera: QUERYBUF(I):
    // buffer length L out of range", "camera: mmap buffer I (offset=O len=L): <cause>",
    // "camera: QBUF(I): <cause>", "camera: STREAMON: <cause>". A failure leaves the client
    // open and not streaming.
    [[nodiscard]] base::Result<void> Start(int buffers);
    // Waits up to the frame time-out for a filled buffer, copies it and queues it again.
    // Errors: "camera: not streaming — call Start first", "camera: no frame within D"
    // (Timeout), "camera: DQBUF: <cause>", "camera: DQBUF returned invalid index=I
    // bytesused=N (have B buffers)", "camera: re-QBUF(I): <cause>".
    [[nodiscard]] base::Result<Frame> CaptureFrame();
    void SetFrameTimeout(base::Duration d) { frameTimeout_ = d; }
    // Stops streaming and releases the buffers whatever the device says; then fails with
    // "camera: STREAMOFF: <cause>" when it refused.
    [[nodiscard]] base::Result<void> Stop();
    // Stops when streaming, then closes the device; without one, an invalid-argument error.
    [[nodiscard]] base::Result<void> Close();

  private:
    friend base::Result<std::unique_ptr<Client>> internal::open(std::shared_ptr<internal::Device>,
                                                                const std::string&);
    Client(std::shared_ptr<internal::Device> dev, int fd, std::string path, Info info);

    base::Result<void> request(unsigned long number, void* record);
    void releaseBuffers();

    std::shared_ptr<internal::Device> dev_;
    int fd_ = -1;
    std::string path_;
    Info info_;
    Format format_;
    std::vector<std::span<uint8_t>> mmaps_;  // indexed by the device's buffer index
    bool streaming_ = false;
    base::Duration frameTimeout_ = kDefaultFrameTimeout;
};

}  // namespace zelko::camera
