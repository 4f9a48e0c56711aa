// Reads messages from arbitrary server bytes, as a connection after its handshake does.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "web/fetch/internal/websocket.h"
#include "web/fetch/websocket.h"

namespace {

using zelko::base::Result;

// The server's bytes; what the client writes back (pongs) is dropped.
class BytesTransport : public zelko::fetch::internal::WSTransport {
  public:
    BytesTransport(const uint8_t* data, size_t size)
        : data_(reinterpret_cast<const char*>(data)), size_(size) {}
    Result<size_t> Read(char* buf, size_t n) override {
        const size_t take = std::min(n, size_ - pos_);
        if (take > 0) std::memcpy(buf, data_ + pos_, take);
        pos_ += take;
        return take;
    }
    Result<void> Write(std::string_view) override { return {}; }
    Result<void> Close() override { return {}; }

  private:
    const char* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto transport = std::make_unique<BytesTransport>(data, size);
    auto reader = std::make_unique<zelko::fetch::internal::WSReader>(*transport);
    zelko::fetch::WSConn conn(std::move(transport), std::move(reader));
    // Every message read consumes at least two bytes, so this ends.
    while (conn.ReadMessage().ok()) {
    }
    return 0;
}
