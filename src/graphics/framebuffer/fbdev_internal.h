#pragma once

// The kernel calls of the fbdev opener behind one interface, so that tests can stand in for a
// device and for /sys/class/graphics.

#include <cstddef>
#include <string>

namespace zelko::framebuffer::internal {

class Sys {
  public:
    virtual ~Sys() = default;
    // Each gives its result or −errno.
    virtual int Open(const std::string& path);
    virtual int Ioctl(int fd, unsigned long request, void* arg);
    // The shared read-write mapping of len bytes, or nullptr with *err set.
    virtual void* Map(int fd, size_t len, int* err);
    virtual void Unmap(void* p, size_t len);
    virtual void Close(int fd);

    std::string graphicsRoot = "/sys/class/graphics";
};

Sys& CurrentSys();

// Puts a stand-in in place of the kernel for its lifetime.
class ScopedSys {
  public:
    explicit ScopedSys(Sys& s);
    ~ScopedSys();
    ScopedSys(const ScopedSys&) = delete;
    ScopedSys& operator=(const ScopedSys&) = delete;

  private:
    Sys* prev_;
};

int ScoreDriver(std::string_view name);

}  // namespace zelko::framebuffer::internal
