/*
 * Wraps each operation of the service in one request sent through caller_ and decodes the reply
 * into the type the method returns. The client keeps no copy of the table, so each call asks the
 * service anew. The functions at the top give a ServiceState its word and its JSON number.
 */
#include "core/svc/initd/client.h"

namespace zelko::svc {

namespace {

constexpr std::string_view kService = "initd";

}  // namespace

std::string_view String(ServiceState s) {
    switch (s) {
        case ServiceState::Stopped:
            return "stopped";
        case ServiceState::Running:
            return "running";
        case ServiceState::Failed:
            return "failed";
        case ServiceState::Starting:
            return "starting";
        case ServiceState::Stopping:
            return "stopping";
    }
    // Stands after the switch so that a number matching no case still gets a word.
    return "unknown";
}

// The state travels as its number, so the status of a running unit reads "state":1, while list
// rows carry the word from String.
void EncodeJSON(base::json::Writer& w, const ServiceState& s) {
    w.Int(static_cast<int64_t>(s));
}

base::Result<void> DecodeJSON(const base::json::Value& v, ServiceState& s) {
    s = static_cast<ServiceState>(TRY(v.AsInt64()));
    return {};
}

base::Result<std::vector<svcInfo>> InitDClient::List() {
    // An empty name as the argument, which List ignores.
    return callFor<std::vector<svcInfo>>(caller_, kService,
                                         request(ops::initd::kList, std::string()));
}

base::Result<ManagedService> InitDClient::Status(std::string_view unit) {
    return callFor<ManagedService>(caller_, kService,
                                   request(ops::initd::kStatus, std::string(unit)));
}

base::Result<std::string> InitDClient::Start(std::string_view unit) {
    return callFor<std::string>(caller_, kService, request(ops::initd::kStart, std::string(unit)));
}

base::Result<std::string> InitDClient::Stop(std::string_view unit) {
    return callFor<std::string>(caller_, kService, request(ops::initd::kStop, std::string(unit)));
}

base::Result<std::string> InitDClient::Enable(std::string_view unit) {
    return callFor<std::string>(caller_, kService, request(ops::initd::kEnable, std::string(unit)));
}

// The service answers with the number of the enable operation, so a check of the reply's number
// against the request's would refuse a successful Disable.
base::Result<std::string> InitDClient::Disable(std::string_view unit) {
    return callFor<std::string>(caller_, kService,
                                request(ops::initd::kDisable, std::string(unit)));
}

}  // namespace zelko::svc
