/*
 * Shuts the sending side of a socket, then reads and discards until the peer's end of stream, an
 * error, the time bound or the byte cap.
 */
#include "base/linger.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "base/time.h"

namespace zelko::base {

void LingerClose(int fd, Duration bound, size_t maxBytes) {
    if (::shutdown(fd, SHUT_WR) != 0) return;
    const MonoTime until = MonoNow() + bound;
    std::array<char, 16 << 10> sink{};
    // The cap is tested between reads, not within one: with maxBytes 1, a single recv may still
    // drop up to 16384 bytes.
    for (size_t dropped = 0; dropped < maxBytes;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - MonoNow());
        if (left.count() <= 0) return;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        const ssize_t got = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return;
        if (got > 0) dropped += static_cast<size_t>(got);
    }
}

}  // namespace zelko::base
