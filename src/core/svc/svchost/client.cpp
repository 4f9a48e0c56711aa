#include "core/svc/svchost/client.h"

namespace zelko::svc {

namespace {

constexpr std::string_view kService = "svchost";

// The outcome of a request that only PID 1 can carry out, whose failure to arrive says so.
base::Result<void> askPid1(Caller& caller, Msg request) {
    CallResult res = caller.Call(kService, std::move(request));
    if (res.err) return base::Error::Wrap("cannot reach pid1", *res.err);
    return replyStatus(res.reply);
}

}  // namespace

base::Result<std::vector<std::string>> SvcHostClient::List() {
    return callFor<std::vector<std::string>>(caller_, kService, request(ops::svchost::kList));
}

base::Result<std::string> SvcHostClient::KernelLog(uint64_t lines) {
    return callFor<std::string>(caller_, kService, request(ops::svchost::kKlog, lines));
}

base::Result<void> SvcHostClient::MarkStopping(std::string_view service) {
    return callStatus(caller_, kService, request(ops::svchost::kStopping, std::string(service)));
}

base::Result<std::string> SvcHostClient::Shell(std::string_view line) {
    return callFor<std::string>(caller_, kService,
                                request(ops::svchost::kShell, std::string(line)));
}

base::Result<void> SvcHostClient::Reboot() {
    return askPid1(caller_, request(ops::svchost::kReboot));
}

base::Result<void> SvcHostClient::Halt() {
    return askPid1(caller_, request(ops::svchost::kHalt));
}

base::Result<void> SvcHostClient::Provision(std::string_view user, std::string_view pass) {
    return askPid1(
        caller_, request(ops::svchost::kProvision, ownerArg{std::string(pass), std::string(user)}));
}

}  // namespace zelko::svc
