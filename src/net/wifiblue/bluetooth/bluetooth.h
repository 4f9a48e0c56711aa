#pragma once

// The machine's Bluetooth controllers, as the kernel's HCI interface lists them: a raw HCI
// socket, the device-list request and one device-information request per controller. The
// system drives no Bluetooth device; it only lists them. Errors read "bluetooth: ...".

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file.h"

namespace zelko::bluetooth {

struct Device {
    int ID = 0;  // the N of hciN
    std::string Name;
    uint32_t Flags = 0;
    uint8_t Type = 0;  // bus in the low four bits, controller type above
    bool Up = false;   // bit 0 of Flags
};

// Issues one HCI request on the socket; the system's error number, or 0.
using hciIoctlFn = std::function<int(unsigned long request, void* record)>;

class Client {
  public:
    static base::Result<Client> Open();
    // A client whose requests go to `ioctl` instead of a socket (tests play the kernel).
    static Client WithIoctl(hciIoctlFn ioctl) { return Client(base::Fd(), std::move(ioctl)); }

    base::Result<void> Close();
    // The controllers in the kernel's order (at most 16).
    base::Result<std::vector<Device>> ListDevices();

  private:
    Client(base::Fd fd, hciIoctlFn ioctl) : fd_(std::move(fd)), ioctl_(std::move(ioctl)) {}

    base::Fd fd_;
    hciIoctlFn ioctl_;
};

// The request numbers: 'H' 210 and 211, read direction, size field 4.
unsigned long hciGetDevList();
unsigned long hciGetDevInfo();

}  // namespace zelko::bluetooth
