#pragma once

// A fake kernel for the package's tests: device nodes described by tables (a DRM card's
// connectors, encoders, CRTCs and framebuffers, an i915 driver's parameters, rings and
// blitter), sysfs files and a kernel log. It answers the requests as the kernel does, records
// what was asked of it, and counts what is still open or mapped.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "graphics/drm/internal/kernel.h"

namespace zelko::drm::internal {

// A mode of the given size and refresh rate, named "<w>x<h>".
ModeInfo FakeMode(uint16_t w, uint16_t h, uint32_t refresh);

struct FakeConnector {
    uint32_t id = 0;
    std::vector<ModeInfo> modes{};
    uint32_t encoder = 0;               // the current encoder, 0 for none
    std::vector<uint32_t> encoders{};   // the possible encoders
    int goodQueries = -1;               // GETCONNECTOR calls that succeed (-1: all), then EIO
    uint64_t claimedModes = 0;          // a mode count reported instead of the real one
    std::vector<ModeInfo> lateModes{};  // modes that appear after the first query
};

struct FakeEncoder {
    uint32_t id = 0;
    uint32_t crtc = 0;
    uint32_t possibleCrtcs = 0;
};

struct FakeCrtc {
    uint32_t id = 0;
    uint32_t fb = 0;
    uint32_t x = 0, y = 0;
    bool modeValid = false;
    ModeInfo mode{};
};

// How the fake answers a poll of an out-fence.
enum class FakeFence { Signalled, Timeout, InterruptedThenSignalled, Error };

// One submission as the fake saw it.
struct FakeExec {
    uint64_t ring = 0;
    uint64_t flags = 0;
    uint32_t batchLen = 0;
    uint32_t ctx = 0;
    std::vector<ExecObject2> objects{};
};

struct FakeCard {
    // Opening and master.
    int openErr = 0;    // open fails with this
    int masterErr = 0;  // SET_MASTER fails with this (EBUSY: another master holds the card)
    int closeErr = 0;   // close releases the file and then reports this

    // Mode setting.
    std::vector<FakeConnector> connectors{};
    std::vector<FakeEncoder> encoders{};
    std::vector<FakeCrtc> crtcs{};
    std::vector<uint32_t> fbs{};  // framebuffers that exist already
    uint64_t claimedFbs = 0;      // a framebuffer count reported instead of the real one
    uint64_t claimedOutputs = 0;  // a CRTC and connector count reported instead of the real
    int goodResources = -1;       // GETRESOURCES calls that succeed (-1: all)
    bool refuseSetCrtc = false;
    bool failCreateDumb = false, failMapDumb = false, failMmap = false, failAddFB = false;

    // The driver.
    std::string driver = "i915";
    uint64_t claimedNameLen = 0;  // a name length reported instead of the real one
    std::map<int, int> params{};  // I915_GETPARAM
    bool gem = true;              // answers the i915 GEM requests
    bool ignoresWrites = false;   // its mappings read back zeros whatever was written
    bool failContext = false;
    std::set<uint64_t> rings = {0, 1, 2, 3};      // rings that accept a submission
    std::function<int(const FakeExec&)> judge{};  // when set, the error number of a submission
    FakeFence fence = FakeFence::Signalled;
    int blitWrongByte = -1;  // the blitter gets this destination byte wrong
};

struct FakeFile {
    std::string content{};
    int openErr = 0;
    int readErr = 0;
    int writeErr = 0;
    std::vector<std::string> writes{};
};

struct FakeSetCrtc {
    uint32_t crtc = 0, fb = 0, x = 0, y = 0;
    std::vector<uint32_t> connectors{};
    bool modeValid = false;
    ModeInfo mode{};
};

struct FakeDirty {
    uint32_t fb = 0;
    std::vector<ClipRect> clips{};
};

class FakeKernel final : public Kernel {
  public:
    FakeKernel();
    ~FakeKernel() override;

    std::map<std::string, FakeCard> cards{};
    std::map<std::string, FakeFile> files{};
    std::string log{};  // the kernel log
    int syslogErr = 0;

    // What was asked: request names in order ("open /dev/dri/card0", "SET_MASTER", "SETCRTC",
    // "munmap", "close", ...), mode sets, dirty calls and submissions.
    std::vector<std::string> calls{};
    std::vector<FakeSetCrtc> setCrtcs{};
    std::vector<FakeDirty> dirties{};
    std::vector<FakeExec> execs{};
    std::vector<int> pollTimeouts{};

    // Descriptors still open, mappings still mapped, buffers and framebuffers still allocated.
    int OpenFiles() const;
    int Mappings() const;
    int Buffers() const;
    // The requests named `name` in `calls`.
    int Count(const std::string& name) const;

    int Open(const char* path, int flags) override;
    int Close(int fd) override;
    ssize_t Read(int fd, void* buf, size_t n) override;
    ssize_t Write(int fd, const void* buf, size_t n) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    void* Mmap(size_t length, int prot, int flags, int fd, off_t offset) override;
    int Munmap(void* addr, size_t length) override;
    int Poll(pollfd* fds, nfds_t n, int timeoutMs) override;
    int Syslog(int action, char* buf, int len) override;
    void SyncMapping(void* addr, size_t length) override;

  private:
    struct State;
    std::unique_ptr<State> st_;
};

}  // namespace zelko::drm::internal
