/*
 * Sends each typed call as one request to the "containerd" service through the shared caller, then
 * gives back the decoded reply or its error. The methods share one shape: an operation code, an
 * argument if there is one, and the type expected in the reply. Nothing is cached, so a container
 * reference is resolved afresh by the service on each call.
 */
#include "core/svc/containerd/client.h"

namespace zelko::svc {

namespace {

namespace op = ops::containerd;
constexpr std::string_view kService = "containerd";

}  // namespace

base::Result<std::vector<Container>> ContainerClient::List() {
    return callFor<std::vector<Container>>(caller_, kService, request(op::kList));
}

base::Result<Container> ContainerClient::Create(const ContainerCreate& arg) {
    return callFor<Container>(caller_, kService, request(op::kCreate, arg));
}

base::Result<Container> ContainerClient::Start(std::string_view ref) {
    return callFor<Container>(caller_, kService, request(op::kStart, std::string(ref)));
}

base::Result<Container> ContainerClient::Stop(std::string_view ref) {
    return callFor<Container>(caller_, kService, request(op::kStop, std::string(ref)));
}

base::Result<void> ContainerClient::Remove(std::string_view ref) {
    // A successful removal carries no data, so only the reply's status is read; there is no value
    // to decode.
    return callStatus(caller_, kService, request(op::kRemove, std::string(ref)));
}

base::Result<Container> ContainerClient::Inspect(std::string_view ref) {
    return callFor<Container>(caller_, kService, request(op::kInspect, std::string(ref)));
}

base::Result<std::string> ContainerClient::Exec(const ContainerExec& arg) {
    // A failed call returns from here with its error. On success the one-field reply is unwrapped,
    // so callers get plain text.
    ContainerExecOutput out =
        TRY(callFor<ContainerExecOutput>(caller_, kService, request(op::kExec, arg)));
    return std::move(out.Output);
}

base::Result<std::string> ContainerClient::Logs(std::string_view ref) {
    return callFor<std::string>(caller_, kService, request(op::kLogs, std::string(ref)));
}

base::Result<std::vector<ContainerImage>> ContainerClient::Images() {
    return callFor<std::vector<ContainerImage>>(caller_, kService, request(op::kImages));
}

base::Result<std::string> ContainerClient::Pull(std::string_view ref) {
    return callFor<std::string>(caller_, kService, request(op::kPull, std::string(ref)));
}

}  // namespace zelko::svc
