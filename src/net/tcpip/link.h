#pragma once

// Frame devices under the user-space stack: the Link interface and the Linux tap device.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"

namespace zelko::tcpip {

// A device that carries whole Ethernet frames.
class Link {
  public:
    virtual ~Link() = default;
    // Reads one whole frame into `buf` (at most `n` bytes) and gives its length; blocks until
    // one arrives. An error ends the stack's input.
    virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
    // Writes one whole frame and gives the bytes written.
    virtual base::Result<size_t> Write(std::string_view frame) = 0;
};

// A Linux tap interface: Ethernet frames without a packet-information header.
class Tap final : public Link {
  public:
    Tap(base::Fd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

    base::Result<size_t> Read(char* buf, size_t n) override;
    base::Result<size_t> Write(std::string_view frame) override;
    // Closes the descriptor; a later Read or Write fails.
    void Close() { fd_.reset(); }

    int fd() const { return fd_.get(); }
    const std::string& Name() const { return name_; }

  private:
    base::Fd fd_;
    std::string name_;
};

// Opens "/dev/net/tun" and attaches it to the tap interface `name` (made when missing).
// Errors: a name over 15 bytes (InvalidArgument, "tap: interface name too long"); the open's
// error; the TUNSETIFF failure, after which the descriptor is closed.
base::Result<std::unique_ptr<Tap>> OpenTap(std::string_view name);

}  // namespace zelko::tcpip
