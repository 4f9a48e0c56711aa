/*
 * Sends two requests to "svchost" through the caller, one decoding a string reply, the other
 * keeping only its status.
 */
#include "core/svc/svchost_client.h"

namespace zelko::svc {

base::Result<std::string> SvcHostClient::KernelLog(uint64_t lines) {
    return callFor<std::string>(caller_, "svchost", request(ops::svchost::kKlog, lines));
}

base::Result<void> SvcHostClient::MarkStopping(std::string_view service) {
    return callStatus(caller_, "svchost", request(ops::svchost::kStopping, std::string(service)));
}

}  // namespace zelko::svc
