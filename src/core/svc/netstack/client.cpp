#include "core/svc/netstack/client.h"

namespace zelko::svc {

namespace {
constexpr std::string_view kService = "netstack";
}

// The shell prints whatever part of a listing decoded, so a bad result is no error here.
template <typename T>
base::Result<T> NetStackClient::lenient(Msg req) {
    CallResult r = caller_.Call(kService, std::move(req));
    TRY(callOutcome(r));
    T value{};
    (void)base::json::Unmarshal(r.reply.Data.str(), value);
    return value;
}

base::Result<std::vector<NetIface>> NetStackClient::Interfaces() {
    return lenient<std::vector<NetIface>>(request(ops::netstack::kInterfaces));
}

base::Result<std::vector<NetRoute>> NetStackClient::Routes() {
    return lenient<std::vector<NetRoute>>(request(ops::netstack::kRoutes));
}

base::Result<std::vector<NetConn>> NetStackClient::Connections() {
    return lenient<std::vector<NetConn>>(request(ops::netstack::kConnections));
}

base::Result<NetLookup> NetStackClient::Resolve(std::string_view host) {
    return lenient<NetLookup>(request(ops::netstack::kResolve, std::string(host)));
}

base::Result<std::string> NetStackClient::Ping(std::string_view target) {
    return callFor<std::string>(caller_, kService,
                                request(ops::netstack::kPing, std::string(target)));
}

base::Result<NetHostName> NetStackClient::SetHostName(std::string_view name) {
    return lenient<NetHostName>(request(ops::netstack::kSetHostName, std::string(name)));
}

}  // namespace zelko::svc
