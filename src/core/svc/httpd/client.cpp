/*
 * Turns each call into one message to the service: the operation's ordinal goes out, with an
 * argument for a start or a simulated request, and the reply comes back as the type the method
 * names or as an error. Nothing is kept between calls.
 */
#include "core/svc/httpd/client.h"

namespace zelko::svc {

namespace {

constexpr std::string_view kService = "httpd";

}  // namespace

base::Result<HTTPDStatus> HTTPDClient::Start(const HTTPDStartArg& arg) {
    return callFor<HTTPDStatus>(caller_, kService, request(ops::httpd::kStart, arg));
}

base::Result<void> HTTPDClient::Stop() {
    return callStatus(caller_, kService, request(ops::httpd::kStop));
}

base::Result<HTTPDStatus> HTTPDClient::Status() {
    return callFor<HTTPDStatus>(caller_, kService, request(ops::httpd::kStatus));
}

base::Result<HTTPDResponse> HTTPDClient::Request(const HTTPDRequest& req) {
    return callFor<HTTPDResponse>(caller_, kService, request(ops::httpd::kRequest, req));
}

base::Result<std::vector<HTTPDLogEntry>> HTTPDClient::Log() {
    return callFor<std::vector<HTTPDLogEntry>>(caller_, kService, request(ops::httpd::kLog));
}

}  // namespace zelko::svc
