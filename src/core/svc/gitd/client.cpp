/*
 * Sends each operation to "gitd" through the caller as a bare ordinal and gives the reply back as
 * a GitdStatus.
 */
#include "core/svc/gitd/client.h"

namespace zelko::svc {

namespace {
constexpr std::string_view kService = "gitd";
}

base::Result<GitdStatus> GitdClient::Status() {
    return callFor<GitdStatus>(caller_, kService, request(ops::gitd::kStatus));
}

// Succeeds without change when the server already runs, so a repeated call is harmless.
base::Result<GitdStatus> GitdClient::Start() {
    return callFor<GitdStatus>(caller_, kService, request(ops::gitd::kStart));
}

base::Result<GitdStatus> GitdClient::Stop() {
    return callFor<GitdStatus>(caller_, kService, request(ops::gitd::kStop));
}

}  // namespace zelko::svc
