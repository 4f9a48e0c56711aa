/*
 * Opens the TUN device, binds it to a named TAP interface and hands it over as a link whose Read
 * and Write move raw Ethernet frames. Failures come back as errors built from errno, and a read or
 * write interrupted by a signal is made again.
 */
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/tcpip/link.h"

namespace zelko::tcpip {

base::Result<std::unique_ptr<Tap>> OpenTap(std::string_view name) {
    // The kernel reads the name as a NUL-terminated string of IFNAMSIZ bytes: a longer one
    // would be cut or run on, so it is refused.
    if (name.size() >= IFNAMSIZ)
        return base::Error::New("tap: interface name too long", base::ErrorCode::InvalidArgument);
    base::Fd fd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
    if (!fd.valid()) return base::Error::FromErrno("open /dev/net/tun", errno);
    struct ifreq req;
    // The zeroes supply the NUL after the copied name, which is shorter than the field.
    std::memset(&req, 0, sizeof req);
    std::memcpy(req.ifr_name, name.data(), name.size());
    // Whole Ethernet frames, without the packet information header in front of each.
    req.ifr_flags = IFF_TAP | IFF_NO_PI;
    if (::ioctl(fd.get(), TUNSETIFF, &req) < 0) {
        // Kept because closing the descriptor may change errno.
        int err = errno;
        fd.reset();
        return base::Error::FromErrno("tap: TUNSETIFF", err);
    }
    return std::make_unique<Tap>(std::move(fd), std::string(name));
}

base::Result<size_t> Tap::Read(char* buf, size_t n) {
    for (;;) {
        ssize_t got = ::read(fd_.get(), buf, n);
        if (got >= 0) return size_t(got);
        if (errno != EINTR) return base::Error::FromErrno("tap: read", errno);
    }
}

base::Result<size_t> Tap::Write(std::string_view frame) {
    for (;;) {
        ssize_t put = ::write(fd_.get(), frame.data(), frame.size());
        if (put >= 0) return size_t(put);
        if (errno != EINTR) return base::Error::FromErrno("tap: write", errno);
    }
}

}  // namespace zelko::tcpip
