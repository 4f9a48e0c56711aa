/*
 * Builds request and reply records, turns replies and call outcomes into results, and keeps a
 * per-thread caller identity and call source. A call's outcome is checked for a delivery error
 * first, and only then for failure text in the reply.
 */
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

// Must run on the thread that opened the scope, with nested scopes closed innermost first, or the
// wrong value is restored.
CallSourceScope::~CallSourceScope() {
    callSource = std::move(previous_);
}

bool RootOrOwner(std::string_view account, std::string_view owner) {
    // Without the empty check, an empty account would equal the empty owner of an ownerless
    // machine and pass.
    return !account.empty() && (account == "root" || account == owner);
}

namespace {
thread_local CallerID currentCaller;
}  // namespace

// The reference follows later scopes on this thread; copy it to keep one identity.
const CallerID& CurrentCaller() {
    return currentCaller;
}

CallerScope::CallerScope(CallerID caller)
    : previous_(std::exchange(currentCaller, std::move(caller))) {}

CallerScope::~CallerScope() {
    currentCaller = std::move(previous_);
}

Msg request(uint32_t op) {
    Msg m;
    m.Ordinal = op;
    return m;
}

const base::Error& Refused() {
    static const base::Error err = base::Error::New("svc: refused");
    return err;
}

base::Result<void> replyStatus(const Msg& reply) {
    if (!reply.Err.empty()) return base::Error::WithCause(reply.Err, Refused());
    return {};
}

base::Result<void> callOutcome(const CallResult& result) {
    if (result.err) {
        // With no reply text to prefer, the delivery error is returned unchanged, code included.
        if (result.reply.Err.empty()) return *result.err;
        // The routing failure stays in the chain; its code does not pass for the service's.
        return base::Error::WithCause(result.reply.Err, *result.err)
            .WithCode(base::ErrorCode::Unknown);
    }
    return replyStatus(result.reply);
}

base::Result<void> callStatus(Caller& caller, std::string_view service, Msg request) {
    return callOutcome(caller.Call(service, std::move(request)));
}

}  // namespace zelko::svc
