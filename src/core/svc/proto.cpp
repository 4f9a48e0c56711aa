#include "core/svc/proto.h"

#include <utility>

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

namespace {
thread_local std::string callSource;
}  // namespace

std::string CallSource() {
    return callSource;
}

CallSourceScope::CallSourceScope(std::string source)
    : previous_(std::exchange(callSource, source)) {}

CallSourceScope::~CallSourceScope() {
    callSource = std::move(previous_);
}

Msg request(uint32_t op) {
    Msg m;
    m.Ordinal = op;
    return m;
}

base::Result<void> replyStatus(const Msg& reply) {
    if (!reply.Err.empty()) return base::Error::New(reply.Err);
    return {};
}

base::Result<void> callStatus(Caller& caller, std::string_view service, Msg request) {
    return replyStatus(caller.Call(service, std::move(request)).reply);
}

}  // namespace zelko::svc
