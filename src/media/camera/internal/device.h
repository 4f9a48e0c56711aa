#pragma once

// How the camera reaches a device: the system calls it makes, behind one interface so that
// tests drive a device of their own. Errors are system error numbers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/duration.h"
#include "base/error.h"

namespace zelko::camera::internal {

// The kernel's video requests, as 64-bit Linux numbers them, and their record sizes.
inline constexpr unsigned long kQueryCap = 0x80685600, kSetFormat = 0xC0D05605,
                               kRequestBuffers = 0xC0145608, kQueryBuffer = 0xC0585609,
                               kQueueBuffer = 0xC058560F, kDequeueBuffer = 0xC0585611,
                               kStreamOn = 0x40045612, kStreamOff = 0x40045613;
inline constexpr size_t kCapabilitySize = 104, kFormatSize = 208, kRequestBuffersSize = 20,
                        kBufferSize = 88;

// Field offsets in those records.
inline constexpr size_t kCapDriver = 0, kCapCard = 16, kCapCapabilities = 84, kCapDeviceCaps = 88;
inline constexpr size_t kFmtType = 0, kFmtWidth = 8, kFmtHeight = 12, kFmtPixelFormat = 16,
                        kFmtField = 20;
inline constexpr size_t kReqCount = 0, kReqType = 4, kReqMemory = 8;
inline constexpr size_t kBufIndex = 0, kBufType = 4, kBufBytesUsed = 8, kBufMemory = 60,
                        kBufOffset = 64, kBufLength = 72;

inline constexpr uint32_t kCapVideoCapture = 0x00000001;
inline constexpr uint32_t kBufTypeVideoCapture = 1, kMemoryMmap = 1, kFieldNone = 1;

class Device {
  public:
    virtual ~Device() = default;
    // A descriptor of `path` opened read-write and non-blocking, or the error number.
    virtual base::Result<int> Open(const std::string& path) = 0;
    // One request on the record at `arg`; 0 or the error number.
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    // Waits up to `timeout` for a filled buffer: true when one is ready, false on time-out.
    virtual base::Result<bool> WaitReadable(int fd, base::Duration timeout) = 0;
    // Maps `length` bytes at `offset`, readable, writable and shared with the device.
    virtual base::Result<std::span<uint8_t>> Map(int fd, int64_t offset, size_t length) = 0;
    virtual void Unmap(std::span<uint8_t> mapping) = 0;
    // 0 or the error number.
    virtual int Close(int fd) = 0;
};

// The machine's own system calls.
std::shared_ptr<Device> SystemDevice();

}  // namespace zelko::camera::internal
