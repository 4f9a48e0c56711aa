#pragma once

// Unix-domain stream sockets with the peer's credentials: the transport of service
// children, the router and application brokers.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"

namespace zelko::base {

// Listens on a new socket at `path` (an old socket file there is removed first); the
// socket is CLOEXEC. Fails for a path too long for a socket address.
Result<Fd> ListenUnix(std::string_view path, int backlog = 64);
// Waits for the next connection; the descriptor is CLOEXEC. EINTR is retried.
Result<Fd> AcceptUnix(const Fd& listener);
// Connects to the socket at `path`.
Result<Fd> ConnectUnix(std::string_view path);

// Who is at the other end of a connected unix socket, as the kernel recorded it when the
// connection was made (SO_PEERCRED).
struct PeerCred {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};
Result<PeerCred> PeerCredentials(const Fd& conn);

}  // namespace zelko::base
