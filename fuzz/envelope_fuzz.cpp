// The envelope decoder and the frame reader on hostile bytes: no crash, no read past the
// input, and whatever decodes encodes back to bytes that decode the same.
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/svc/remote.h"
#include "core/svc/wire.h"

using namespace zelko;

namespace {

// Serves the input in pieces whose sizes come from the input itself.
class InputReader final : public svc::Reader {
  public:
    explicit InputReader(std::string_view in) : in_(in) {}
    base::Result<size_t> Read(char* buf, size_t n) override {
        size_t step = in_.empty() ? 0 : 1 + static_cast<uint8_t>(in_[0]) % 7;
        size_t k = std::min({n, step, in_.size()});
        std::copy_n(in_.data(), k, buf);
        in_.remove_prefix(k);
        return k;
    }

  private:
    std::string_view in_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view s(reinterpret_cast<const char*>(data), size);

    auto env = svc::wireDecode(s);
    if (env.ok()) {
        const svc::WireEnvelope& e = env.value();
        auto again = svc::wireDecode(svc::wireEncode(e.kind, e.target, e.msg));
        if (!again.ok() || again.value().kind != e.kind || again.value().target != e.target ||
            !(again.value().msg == e.msg))
            __builtin_trap();
    }
    auto msg = svc::decodeWire(s);
    auto routed = svc::decodeRoute(s);
    if (msg.ok() && routed.ok()) __builtin_trap();
    if ((msg.ok() || routed.ok()) && !env.ok()) __builtin_trap();

    InputReader r(s);
    for (int i = 0; i < 4; ++i) {
        auto frame = svc::readFrame(r);
        if (!frame.ok() && base::IsClosed(frame.error())) break;
    }
    return 0;
}
