#include "net/netlink/message.h"

#include <cstring>
#include <utility>

namespace zelko::netlink {

namespace {

template <typename T>
void put(std::string& out, T v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void appendAttr(std::string& out, uint16_t type, std::string_view data) {
    put(out, static_cast<uint16_t>(4 + data.size()));
    put(out, type);
    out += data;
    out.resize(align(out.size()), '\0');
}

}  // namespace

Attr AttrU32(uint16_t type, uint32_t v) {
    std::string data;
    put(data, v);
    return {type, std::move(data)};
}

Attr AttrU8(uint16_t type, uint8_t v) {
    return {type, std::string(1, static_cast<char>(v))};
}

Attr AttrString(uint16_t type, std::string_view s) {
    std::string data(s);
    data.push_back('\0');
    return {type, std::move(data)};
}

std::string encodeAttrs(const std::vector<Attr>& attrs) {
    std::string out;
    for (const Attr& a : attrs) appendAttr(out, a.Type, a.Data);
    return out;
}

std::string GenlHeader(uint8_t cmd) {
    std::string out;
    out.push_back(static_cast<char>(cmd));
    out.push_back(1);
    put(out, uint16_t{0});
    return out;
}

Message::Message(uint16_t type, uint16_t flags, uint32_t seq, uint32_t port) {
    put(b_, uint32_t{0});
    put(b_, type);
    put(b_, flags);
    put(b_, seq);
    put(b_, port);
}

void Message::Put8(uint8_t v) {
    b_.push_back(static_cast<char>(v));
}

void Message::Put16(uint16_t v) {
    put(b_, v);
}

void Message::Put32(uint32_t v) {
    put(b_, v);
}

void Message::Bytes(std::string_view s) {
    b_ += s;
}

void Message::Add(const Attr& attr) {
    appendAttr(b_, attr.Type, attr.Data);
}

size_t Message::BeginNested(uint16_t type) {
    const size_t at = b_.size();
    put(b_, uint16_t{0});
    put(b_, type);
    return at;
}

void Message::EndNested(size_t at) {
    const auto len = static_cast<uint16_t>(b_.size() - at);
    std::memcpy(&b_[at], &len, sizeof len);
}

std::string Message::Finish() && {
    const auto len = static_cast<uint32_t>(b_.size());
    std::memcpy(&b_[0], &len, sizeof len);
    b_.resize(align(b_.size()), '\0');
    return std::move(b_);
}

}  // namespace zelko::netlink
