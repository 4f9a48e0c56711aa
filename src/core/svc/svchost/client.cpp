#include "core/svc/svchost/client.h"

namespace zelko::svc {

base::Result<std::string> SvcHostClient::KernelLog(uint64_t lines) {
    return callFor<std::string>(caller_, "svchost", request(ops::svchost::kKlog, lines));
}

base::Result<void> SvcHostClient::MarkStopping(std::string_view service) {
    return callStatus(caller_, "svchost", request(ops::svchost::kStopping, std::string(service)));
}

namespace {

base::Result<void> power(Caller& caller, uint32_t op) {
    CallResult res = caller.Call("svchost", request(op));
    if (res.err) return base::Error::Wrap("cannot reach pid1", *res.err);
    return replyStatus(res.reply);
}

}  // namespace

base::Result<void> SvcHostClient::Reboot() {
    return power(caller_, ops::svchost::kReboot);
}

base::Result<void> SvcHostClient::Halt() {
    return power(caller_, ops::svchost::kHalt);
}

}  // namespace zelko::svc
