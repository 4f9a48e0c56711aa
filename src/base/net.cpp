#include "base/net.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace zelko::base {

namespace {

Result<sockaddr_un> unixAddress(std::string_view path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(addr.sun_path))
        return Error::New("net: socket path too long or empty: " + std::string(path),
                          ErrorCode::InvalidArgument);
    std::memcpy(addr.sun_path, path.data(), path.size());
    return addr;
}

Result<Fd> newSocket(std::string_view path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Error::FromErrno("net: socket " + std::string(path), errno);
    return Fd(fd);
}

}  // namespace

Result<Fd> ListenUnix(std::string_view path, int backlog) {
    sockaddr_un addr = TRY(unixAddress(path));
    Fd fd = TRY(newSocket(path));
    std::string p(path);
    if (::unlink(p.c_str()) != 0 && errno != ENOENT)
        return Error::FromErrno("net: remove old socket " + p, errno);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return Error::FromErrno("net: bind " + p, errno);
    if (::listen(fd.get(), backlog) != 0) return Error::FromErrno("net: listen " + p, errno);
    return fd;
}

Result<Fd> AcceptUnix(const Fd& listener) {
    for (;;) {
        int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return Fd(fd);
        if (errno != EINTR) return Error::FromErrno("net: accept", errno);
    }
}

Result<Fd> ConnectUnix(std::string_view path) {
    sockaddr_un addr = TRY(unixAddress(path));
    Fd fd = TRY(newSocket(path));
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            return fd;
        if (errno != EINTR) return Error::FromErrno("net: connect " + std::string(path), errno);
    }
}

Result<PeerCred> PeerCredentials(const Fd& conn) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return Error::FromErrno("net: peer credentials", errno);
    return PeerCred{cred.pid, cred.uid, cred.gid};
}

}  // namespace zelko::base
