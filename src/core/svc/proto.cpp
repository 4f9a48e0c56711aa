#include "core/svc/proto.h"

namespace zelko::svc::internal {

Msg malformedArgument(const base::Error& err) {
    Msg m;
    m.Err = "malformed argument: " + err.Message();
    return m;
}

}  // namespace zelko::svc::internal

namespace zelko::svc {

Msg errorReply(std::string text) {
    Msg m;
    m.Err = std::move(text);
    return m;
}

Msg okReply(uint32_t op) {
    Msg m;
    m.Ordinal = op;
    return m;
}

}  // namespace zelko::svc
