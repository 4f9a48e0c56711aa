/*
 * Turns socket calls into requests to one service, all sent through the caller given at
 * construction. Calls with several arguments pack them in a record, while those that need only a
 * descriptor send the bare number. A descriptor from Listen or Connect is what the later calls
 * name.
 */
#include "core/svc/socketd/client.h"

namespace zelko::svc {

namespace {
constexpr std::string_view kService = "socketd";
}

base::Result<Listener> SocketClient::Listen(std::string_view proto, int64_t port) {
    return callFor<Listener>(caller_, kService,
                             request(ops::socketmgr::kListen, listenArg{std::string(proto), port}));
}

base::Result<Conn> SocketClient::Connect(std::string_view proto, std::string_view addr,
                                         int64_t port) {
    return callFor<Conn>(
        caller_, kService,
        request(ops::socketmgr::kConnect, connectArg{std::string(proto), std::string(addr), port}));
}

base::Result<int64_t> SocketClient::Send(int64_t fd, std::string_view data) {
    auto sent = callFor<sendResult>(caller_, kService,
                                    request(ops::socketmgr::kSend, sendArg{fd, std::string(data)}));
    // The reply is a record, so its count is unwrapped here: sending "abc" gives 3.
    if (!sent.ok()) return sent.error();
    return sent->Sent;
}

base::Result<std::string> SocketClient::Receive(int64_t fd) {
    return callFor<std::string>(caller_, kService, request(ops::socketmgr::kReceive, fd));
}

base::Result<void> SocketClient::Close(int64_t fd) {
    // Close has no result to decode, hence callStatus.
    return callStatus(caller_, kService, request(ops::socketmgr::kClose, fd));
}

base::Result<std::vector<ConnInfo>> SocketClient::List() {
    return callFor<std::vector<ConnInfo>>(caller_, kService, request(ops::socketmgr::kList));
}

}  // namespace zelko::svc
