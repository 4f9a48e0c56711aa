#pragma once

// The netlink wire encoding every netlink user here shares, generic and route families
// alike: the 16-byte message header, attributes (length, type, data, padding to 4 bytes),
// nested attributes whose length covers all they hold, and the alignment. Integers are in
// host order, as netlink has them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelko::netlink {

// An attribute to encode.
struct Attr {
    uint16_t Type = 0;
    std::string Data;
};

Attr AttrU32(uint16_t type, uint32_t v);
Attr AttrU8(uint16_t type, uint8_t v);
// The text and one NUL byte.
Attr AttrString(uint16_t type, std::string_view s);

// `n` rounded up to a multiple of 4.
constexpr size_t align(size_t n) {
    return (n + 3) & ~size_t{3};
}
// Each attribute as length, type, data and padding to 4 bytes, in the order given.
std::string encodeAttrs(const std::vector<Attr>& attrs);

// The generic-netlink header that follows the message header: the command, version 1 and
// two reserved bytes.
std::string GenlHeader(uint8_t cmd);

inline constexpr uint16_t kFlagRequest = 0x0001;
inline constexpr uint16_t kFlagMulti = 0x0002;
inline constexpr uint16_t kFlagAck = 0x0004;
inline constexpr uint16_t kFlagDump = 0x0300;

// One message under construction: the header, then whatever its family puts after it (a
// fixed header of its own, attributes). Finish writes the length.
class Message {
  public:
    Message(uint16_t type, uint16_t flags, uint32_t seq, uint32_t port = 0);

    void Put8(uint8_t v);
    void Put16(uint16_t v);
    void Put32(uint32_t v);
    void Bytes(std::string_view s);
    // One attribute, padded to 4 bytes.
    void Add(const Attr& attr);
    // Opens a nested attribute; EndNested with what it gave sets its length to everything
    // added since, padding included.
    size_t BeginNested(uint16_t type);
    void EndNested(size_t at);
    // The message, its length counting every byte but the padding to 4 bytes that ends it.
    std::string Finish() &&;

  private:
    std::string b_;
};

}  // namespace zelko::netlink
