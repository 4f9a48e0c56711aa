#include "net/wifiblue/bluetooth/bluetooth.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelko::bluetooth {

namespace {

constexpr int kAFBluetooth = 31;
constexpr int kBTProtoHCI = 1;
constexpr size_t kMaxDevices = 16;
constexpr size_t kDevListSize = 4 + kMaxDevices * 8;
constexpr size_t kDevInfoSize = 92;

}  // namespace

unsigned long hciGetDevList() {
    return _IOR('H', 210, int);
}

unsigned long hciGetDevInfo() {
    return _IOR('H', 211, int);
}

base::Result<Client> Client::Open() {
    base::Fd fd(::socket(kAFBluetooth, SOCK_RAW | SOCK_CLOEXEC, kBTProtoHCI));
    if (fd.get() < 0) {
        const base::Error cause = base::Error::FromErrno("bluetooth: socket", errno);
        return base::Error::WithCause(cause.Message() + " (CONFIG_BT not loaded?)", cause);
    }
    const int raw = fd.get();
    return Client(std::move(fd), [raw](unsigned long request, void* record) {
        return ::ioctl(raw, request, record) == 0 ? 0 : errno;
    });
}

base::Result<void> Client::Close() {
    const int fd = fd_.release();
    if (fd >= 0 && ::close(fd) != 0) return base::Error::FromErrno("bluetooth: close", errno);
    return {};
}

base::Result<std::vector<Device>> Client::ListDevices() {
    uint8_t list[kDevListSize] = {};
    const uint16_t want = kMaxDevices;
    std::memcpy(list, &want, 2);
    if (const int err = ioctl_(hciGetDevList(), list); err != 0)
        return base::Error::FromErrno("bluetooth: HCIGETDEVLIST", err);
    uint16_t count;
    std::memcpy(&count, list, 2);
    std::vector<Device> out;
    for (size_t i = 0; i < std::min<size_t>(count, kMaxDevices); ++i) {
        uint16_t id;
        std::memcpy(&id, list + 4 + i * 8, 2);
        uint8_t info[kDevInfoSize] = {};
        std::memcpy(info, &id, 2);
        if (ioctl_(hciGetDevInfo(), info) != 0) continue;
        Device d;
        d.ID = id;
        const char* name = reinterpret_cast<const char*>(info + 2);
        d.Name.assign(name, strnlen(name, 8));
        std::memcpy(&d.Flags, info + 16, 4);
        d.Type = info[20];
        d.Up = (d.Flags & 1) != 0;
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace zelko::bluetooth
