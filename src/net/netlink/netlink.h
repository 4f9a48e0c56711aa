#pragma once

// A small generic-netlink client: one socket, commands with attributes, the kernel's single
// replies, dumps, acknowledgements and errors, multicast events with a time-out, group
// membership, and family names resolved through the controller family. Integers on the
// wire are in host order, as netlink has them. Errors read "netlink: ...".

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/file.h"
#include "net/netlink/message.h"

namespace zelko::netlink {

// Decoded attributes by type (bit 14, the byte-order flag, cleared; the nested flag kept).
// A type met twice keeps its last data.
using Attrs = std::map<uint16_t, std::string>;

// One decoded message: its generic-netlink command and attributes.
struct Msg {
    uint8_t Cmd = 0;
    netlink::Attrs Attrs;
};

// A run of attributes; a bad length ends the walk, and the last may lack its padding.
Attrs ParseAttrs(std::string_view run);
// The bytes up to the first NUL.
std::string_view trimNUL(std::string_view s);

// The first sizeof(T) bytes of attribute `type` as a host-order T, or nothing when the
// attribute is missing or shorter.
template <typename T>
std::optional<T> AttrValue(const Attrs& attrs, uint16_t type) {
    auto it = attrs.find(type);
    if (it == attrs.end() || it->second.size() < sizeof(T)) return std::nullopt;
    T v;
    std::memcpy(&v, it->second.data(), sizeof v);
    return v;
}

// Whether `err` is the would-block error a receive time-out gives.
bool isTimeout(const base::Error& err);

// A generic-netlink family: its id and multicast groups by name.
struct Family {
    uint16_t ID = 0;
    std::map<std::string, uint32_t> Groups;
};

// One open netlink socket, owned by one client at a time (nothing in it is locked).
class Conn {
  public:
    static base::Result<Conn> Dial();

    Conn(Conn&&) = default;
    Conn& operator=(Conn&&) = default;

    base::Result<void> JoinGroup(uint32_t group);
    // Sends one command and gives its replies; each wait for a datagram is limited to 5 s.
    base::Result<std::vector<Msg>> Request(uint16_t family, uint8_t cmd, bool dump,
                                           const std::vector<Attr>& attrs);
    // Sends nothing: the first batch of unsolicited messages within `timeout`, or none.
    base::Result<std::vector<Msg>> RequestRaw(base::Duration timeout);
    base::Result<Family> ResolveFamily(std::string_view name);
    void Close() { fd_.reset(); }

    // The sequence number of the last request; 0 after Dial.
    uint32_t seq() const { return seq_; }

    // What a receive gathered, and why it stopped early, if it did.
    struct received {
        std::vector<Msg> msgs;
        std::optional<base::Error> err;
    };
    // The receive loop over whatever the socket holds (see Request); tests feed it their
    // own datagrams.
    received receive(uint32_t seq, bool filter);
    // A connection over a connected datagram socket the caller opened, which stands in for
    // the kernel (tests answer on the other end of a socket pair).
    static Conn Adopt(base::Fd fd) { return Conn(std::move(fd), true); }

  private:
    Conn(base::Fd fd, bool connected) : fd_(std::move(fd)), connected_(connected) {}
    base::Result<void> send(uint16_t family, uint8_t cmd, uint16_t flags,
                            const std::vector<Attr>& attrs);
    base::Result<void> setTimeout(base::Duration d);

    base::Fd fd_;
    bool connected_ = false;
    uint32_t seq_ = 0;
};

}  // namespace zelko::netlink
