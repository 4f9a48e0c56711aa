#pragma once

// The mesh relay: spokes keep one TCP connection each to a hub and name themselves in their
// first frame; the hub passes every later frame, unchanged, to the spoke registered under its
// destination. A frame is a 32-bit length and a body of destination, source and data, each
// with its own length, all big-endian.
//
// The hub holds a name for one live connection at a time and lets it go when that connection
// ends; each spoke's frames leave through a bounded queue of its own, so a spoke that does not
// read loses frames instead of holding up the others. The frames being read on all of the
// hub's connections share one buffer budget; a body grows as its bytes arrive, and a
// connection whose frame would pass the budget is dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/budget.h"
#include "base/error.h"
#include "base/file.h"
#include "base/sync.h"
#include "base/thread_annotations.h"

namespace zelko::mesh {

struct Frame {
    std::string Dst;
    std::string Src;
    std::string Data;
    bool operator==(const Frame&) const = default;
};

// The largest frame body taken from a connection: a longer one ends that connection.
inline constexpr size_t kMaxFrame = size_t{16} << 20;
// The most that waits to be written to one spoke; past it frames for that spoke are dropped.
inline constexpr size_t kMaxQueuedBytes = size_t{4} << 20;
inline constexpr size_t kMaxQueuedFrames = 256;
// Frames a spoke holds for its reader before it stops reading from the hub.
inline constexpr size_t kInboxFrames = 32;
// The bytes that the frames being read on all of the hub's connections may hold at once.
inline constexpr size_t kHubBuffer = size_t{64} << 20;

using LogFunc = std::function<void(std::string_view line)>;

// Runs the hub on `listener` (which it does not close): one task per connection. Returns the
// accept error that ended it, after closing every connection it took and joining their tasks.
// `log`, when given, receives one line per registration, per routed or dropped frame and per
// connection dropped over the buffer. `buffer`, when given, is the budget of the frames being
// read (it must outlive the hub); else the hub has one of kHubBuffer bytes.
base::Result<void> ServeHub(const base::Fd& listener, LogFunc log = nullptr,
                            base::Budget* buffer = nullptr);

namespace internal {
class link;
}

// One participant: its connection to the hub and the frames that have come for it.
class Spoke {
  public:
    // Connects to the hub at `address` ("host:port") and registers as `name`. Fails when the
    // connection or the register frame fails.
    static base::Result<std::unique_ptr<Spoke>> Dial(std::string_view address,
                                                     std::string_view name);
    // Closes the connection and stops the reader.
    ~Spoke();

    // Sends `data` to the spoke registered as `dst`. Fails when the write fails, and with
    // InvalidArgument for a name over 65535 bytes or a frame over kMaxFrame.
    base::Result<void> Send(std::string_view dst, std::string_view data);

    const std::string ID;
    // What arrives from the hub, in order; closed when the connection has ended.
    base::Chan<Frame> In{kInboxFrames};

  private:
    Spoke(std::string name, base::Fd conn);

    std::unique_ptr<internal::link> l_;
    base::Task reader_;
};

namespace internal {

// The frame body (without the length in front).
std::string encode(std::string_view dst, std::string_view src, std::string_view data);
// Never fails: parts that are missing or cut short come out empty.
Frame decode(std::string_view body);
// The next frame on `conn`. A body over kMaxFrame fails with Malformed before anything of it
// is read. With `hold`, the body grows as it arrives and takes from it (RecvGrowing); without,
// it is allocated whole.
base::Result<Frame> readFrame(const base::Fd& conn, base::Budget::Hold* hold = nullptr);

// One connection; its mutex keeps each frame's bytes together.
class link {
  public:
    explicit link(base::Fd c) : c_(std::move(c)) {}
    base::Result<void> write(std::string_view dst, std::string_view src, std::string_view data)
        EXCLUDES(mu_);
    // The whole frame, length and body, as write sends it.
    static base::Result<std::string> frameBytes(std::string_view dst, std::string_view src,
                                                std::string_view data);
    base::Result<void> writeBytes(std::string_view frame) EXCLUDES(mu_);
    const base::Fd& conn() const { return c_; }
    // Ends both directions; a task blocked on the connection returns.
    void shutdown();

  private:
    // The frame in one write, under mu_ so that two writers' frames never interleave.
    base::Result<void> sendLocked(std::string_view frame) REQUIRES(mu_);

    base::Fd c_;
    base::Mutex mu_;
};

}  // namespace internal

}  // namespace zelko::mesh
