#pragma once

// Test helpers for servers: a process out of descriptors, and connections from a chosen
// loopback address (all of 127/8 reaches the loopback device), so that tests can play two
// peers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/file.h"

namespace zelko::base::testing {

// While it lives, the process has no descriptor left to open: its soft limit is lowered to
// a few above those open, and the rest are taken.
class DescriptorsFilled {
  public:
    DescriptorsFilled() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int probe = ::dup(0);
        rlimit low = saved_;
        low.rlim_cur = rlim_t(probe + 16);
        ::close(probe);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::dup(0)) >= 0;) taken_.push_back(fd);
    }
    ~DescriptorsFilled() { Release(); }
    DescriptorsFilled(const DescriptorsFilled&) = delete;
    DescriptorsFilled& operator=(const DescriptorsFilled&) = delete;

    // Gives the descriptors and the limit back; idempotent.
    void Release() {
        for (int fd : taken_) ::close(fd);
        taken_.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

  private:
    rlimit saved_{};
    std::vector<int> taken_;
};

// Connects the unbound TCP socket `sock` from `source` (a loopback address such as
// "127.0.0.2") to 127.0.0.1:`port`. It takes no new descriptor, so it works in a process
// whose descriptors are filled.
inline Result<void> ConnectFrom(const Fd& sock, const std::string& source, uint16_t port) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
        return Error::FromErrno("bind " + source, errno);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return Error::FromErrno("connect from " + source, errno);
    return {};
}

// A TCP connection from `source` to 127.0.0.1:`port`, as ConnectFrom.
inline Result<Fd> DialFrom(const std::string& source, uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return Error::FromErrno("dial from " + source, errno);
    TRY(ConnectFrom(fd, source, port));
    return fd;
}

// The port a listening socket was given.
inline uint16_t ListeningPort(const Fd& listener) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

}  // namespace zelko::base::testing
