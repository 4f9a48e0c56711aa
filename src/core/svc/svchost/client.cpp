/*
 * Turns typed calls into numbered requests to "svchost" through the caller and its answers into
 * Results. Calls that want a value decode the reply; the others keep only its status, with power
 * and provisioning going through askPid1 to mark a failed delivery. DeskLogin gives the token that
 * the later desktop calls pass back, and a token without a live session becomes one sentinel error
 * for NotLoggedIn to match.
 */
#include "core/svc/svchost/client.h"

namespace zelko::svc {

namespace {

constexpr std::string_view kService = "svchost";

// The outcome of a request that only PID 1 can carry out, whose failure to arrive says so.
base::Result<void> askPid1(Caller& caller, Msg request) {
    CallResult res = caller.Call(kService, std::move(request));
    // Only a failed delivery gets the prefix; a refusal by the host arrives inside the reply and
    // passes through replyStatus.
    if (res.err) return base::Error::Wrap("cannot reach pid1", *res.err);
    return replyStatus(res.reply);
}

// DeskShell's refusal of a token of no live session; copies are the same sentinel.
const base::Error& notLoggedIn() {
    static const base::Error err =
        base::Error::WithCause(std::string(ops::svchost::kNotLoggedIn), Refused())
            .WithCode(base::ErrorCode::PermissionDenied);
    return err;
}

}  // namespace

bool NotLoggedIn(const base::Error& err) {
    return err.Is(notLoggedIn());
}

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
    // ownerArg is filled by position and declares Pass before User; both are strings, so a swap
    // would still compile.
    return askPid1(
        caller_, request(ops::svchost::kProvision, ownerArg{std::string(pass), std::string(user)}));
}

base::Result<std::string> SvcHostClient::DeskLogin(std::string_view user, std::string_view pass) {
    return callFor<std::string>(
        caller_, kService,
        request(ops::svchost::kDeskLogin, deskLoginArg{std::string(user), std::string(pass)}));
}

base::Result<void> SvcHostClient::DeskLogout(std::string_view token) {
    return callStatus(caller_, kService, request(ops::svchost::kDeskLogout, std::string(token)));
}

base::Result<std::string> SvcHostClient::DeskShell(std::string_view token, std::string_view line) {
    // Shares operation 904 with Shell: the host sees an argument starting with '{' and runs the
    // line in the token's session, without the root-or-owner check.
    CallResult res = caller_.Call(
        kService,
        request(ops::svchost::kShell, deskShellArg{std::string(token), std::string(line)}));
    // Matched on the exact reply text, and before callOutcome, whose error would otherwise be
    // returned in place of the sentinel.
    if (!res.err && res.reply.Err == ops::svchost::kNotLoggedIn) return notLoggedIn();
    TRY(callOutcome(res));
    return decodeReply<std::string>(res.reply);
}

base::Result<bool> SvcHostClient::DeskMayChange(std::string_view token) {
    CallResult res = caller_.Call(kService, request(ops::svchost::kDeskRights, std::string(token)));
    if (!res.err && res.reply.Err == ops::svchost::kNotLoggedIn) return notLoggedIn();
    TRY(callOutcome(res));
    return decodeReply<bool>(res.reply);
}

}  // namespace zelko::svc
