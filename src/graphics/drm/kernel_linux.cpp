#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "graphics/drm/internal/kernel.h"

namespace zelko::drm::internal {

namespace {

class LinuxKernel final : public Kernel {
  public:
    int Open(const char* path, int flags) override { return ::open(path, flags | O_CLOEXEC); }
    int Close(int fd) override { return ::close(fd); }
    ssize_t Read(int fd, void* buf, size_t n) override { return ::read(fd, buf, n); }
    ssize_t Write(int fd, const void* buf, size_t n) override { return ::write(fd, buf, n); }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        // A signal or a busy driver interrupts a request; it is repeated, a bounded number of
        // times so that a driver that keeps answering EAGAIN cannot hold a caller forever.
        int r = 0;
        for (int tries = 0; tries < kMaxTries; tries++) {
            r = ::ioctl(fd, request, arg);
            if (r >= 0 || (errno != EINTR && errno != EAGAIN)) break;
        }
        return r;
    }
    void* Mmap(size_t length, int prot, int flags, int fd, off_t offset) override {
        return ::mmap(nullptr, length, prot, flags, fd, offset);
    }
    int Munmap(void* addr, size_t length) override { return ::munmap(addr, length); }
    int Poll(pollfd* fds, nfds_t n, int timeoutMs) override { return ::poll(fds, n, timeoutMs); }
    int Syslog(int action, char* buf, int len) override { return ::klogctl(action, buf, len); }
    // A full fence that the compiler cannot move loads or stores across either (the
    // sanitizers refuse the standard library's fence, which would do the same here).
    void SyncMapping(void*, size_t) override { __asm__ __volatile__("mfence" ::: "memory"); }

  private:
    static constexpr int kMaxTries = 1000;
};

LinuxKernel linuxKernel;
std::atomic<Kernel*> current{&linuxKernel};

}  // namespace

Kernel& CurrentKernel() {
    return *current.load(std::memory_order_acquire);
}

ScopedKernel::ScopedKernel(Kernel& k) : previous_(current.exchange(&k)) {}

ScopedKernel::~ScopedKernel() {
    current.store(previous_, std::memory_order_release);
}

base::Error SysError(int err) {
    return base::Error::FromErrno("", err);
}

}  // namespace zelko::drm::internal
