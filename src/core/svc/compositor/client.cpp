#include "core/svc/compositor/client.h"

#include <utility>

#include "base/encoding.h"

namespace zelko::svc {

namespace {

constexpr std::string_view kService = "compositor";

// A refusal of the caller's rights, told apart by its code: a caller that may not use the
// screen has no other way to it.
base::Result<void> refusedOrNot(const Msg& reply) {
    const std::string_view err = reply.Err;
    const std::string_view denied = ops::compositor::kNotScreenUser;
    if (err.size() >= denied.size() && err.substr(err.size() - denied.size()) == denied)
        return replyStatus(reply).error().WithCode(base::ErrorCode::PermissionDenied);
    return {};
}

// The compositor runs only with a desktop session: a request it never gets says so.
template <typename T>
base::Result<T> askDesktop(Caller& caller, Msg request) {
    CallResult res = caller.Call(kService, std::move(request));
    if (res.err) return base::Error::Wrap("no desktop session", *res.err);
    TRY(refusedOrNot(res.reply));
    return decodeReply<T>(res.reply);
}

}  // namespace

base::Result<std::vector<AppInfo>> CompositorClient::Catalogue() {
    return askDesktop<std::vector<AppInfo>>(caller_, request(ops::compositor::kCatalogue));
}

base::Result<std::vector<AppProcess>> CompositorClient::Processes() {
    return askDesktop<std::vector<AppProcess>>(caller_, request(ops::compositor::kProcesses));
}

base::Result<std::string> CompositorClient::Launch(std::string_view name) {
    return askDesktop<std::string>(caller_, request(ops::compositor::kLaunch, std::string(name)));
}

base::Result<std::string> CompositorClient::Kill(std::string_view instance) {
    return askDesktop<std::string>(caller_, request(ops::compositor::kKill, std::string(instance)));
}

base::Result<std::string> CompositorClient::Screenshot() {
    CallResult res = caller_.Call(kService, request(ops::compositor::kScreenshot));
    if (res.err) return *res.err;
    TRY(refusedOrNot(res.reply));
    auto encoded = decodeReply<std::string>(res.reply);
    if (!encoded.ok()) return encoded;
    auto png = base::Base64Decode(encoded.value());
    if (!png.ok()) return png.error().WithCode(base::ErrorCode::Malformed);
    return png;
}

}  // namespace zelko::svc
