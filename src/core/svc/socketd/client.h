#pragma once

// The typed client of "socketd": one method per operation of the socket table, each a Result
// whose error text is the service's (or the service host's) refusal word for word.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/svc/proto.h"
#include "core/svc/socketd/ops.h"

namespace zelko::svc {

class SocketClient {
  public:
    // `caller` must outlive the client.
    explicit SocketClient(Caller& caller) : caller_(caller) {}

    // A listener on `port`; fails when that protocol's port is taken.
    base::Result<Listener> Listen(std::string_view proto, int64_t port);
    base::Result<Conn> Connect(std::string_view proto, std::string_view addr, int64_t port);
    // The number of bytes sent on connection `fd`.
    base::Result<int64_t> Send(int64_t fd, std::string_view data);
    base::Result<std::string> Receive(int64_t fd);
    // Closes a connection or a listener.
    base::Result<void> Close(int64_t fd);
    // The listeners, then the connections, each by descriptor.
    base::Result<std::vector<ConnInfo>> List();

  private:
    Caller& caller_;
};

}  // namespace zelko::svc
