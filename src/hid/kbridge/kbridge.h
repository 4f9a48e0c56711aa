#pragma once

// The kernel bridge: joins one end of a kernel channel to a byte stream, so that two kernels
// exchange channel messages over a TCP connection as if the channel ran between them. Every
// message that arrives at the served end leaves as a frame (a 4-byte big-endian length and
// the message bytes); every frame that comes in is written into that end. Only bytes cross:
// handles that come with a message are closed here, never forwarded. The frames coming in on
// all bridges share one inward buffer: a frame grows as its bytes arrive, and a stream whose
// frame would pass the buffer ends its inward pump.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/budget.h"
#include "base/error.h"
#include "base/file.h"
#include "base/sync.h"
#include "core/kernel/kernel.h"

namespace zelko::kbridge {

// The longest frame either way. A longer local message is dropped (the peer would refuse
// it); a longer announced frame ends the inward pump before anything of it is read.
inline constexpr uint32_t kMaxFrame = uint32_t{16} << 20;
// The bytes that the frames being read by all bridges may hold at once.
inline constexpr size_t kInwardBuffer = size_t{32} << 20;
// How long the outward pump waits after finding the channel empty.
inline constexpr std::chrono::milliseconds kPoll{2};

class Bridge {
  public:
    // Serves `endpoint` (a channel end in the table of `proc`, whose name the calls are made
    // in) over `stream`, a connected socket the bridge owns. Incoming frames take from
    // `inward` (which must outlive the bridge) when given, else from the process's buffer of
    // kInwardBuffer bytes that every such bridge shares.
    static std::unique_ptr<Bridge> New(kernel::Kernel& k, kernel::Handle proc,
                                       kernel::Handle endpoint, base::Fd stream,
                                       base::Budget* inward = nullptr);
    // Stop.
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Starts the two pumps. The outward one ends when the channel's peer is gone and its
    // queue drained, or a write to the stream fails; the inward one when the stream ends or
    // fails. Fails when a task cannot be started.
    base::Result<void> Start();
    // Ends both pumps (the stream is shut down) and waits for them. Idempotent.
    void Stop();
    bool OutwardDone() const { return out_.Running() && out_.Done(); }
    bool InwardDone() const { return in_.Running() && in_.Done(); }

  private:
    Bridge(kernel::Kernel& k, kernel::Handle proc, kernel::Handle endpoint, base::Fd stream,
           base::Budget& inward);
    void pumpOut(base::CancelToken& stop);
    void pumpIn();

    kernel::Kernel& k_;
    const kernel::Handle proc_;
    const kernel::Handle endpoint_;
    base::Budget& inward_;
    base::Fd rw_;
    base::Task out_;
    base::Task in_;
};

// One frame: the length, then the payload. Fails with InvalidArgument over kMaxFrame.
base::Result<void> WriteFrame(const base::Fd& w, std::string_view payload);
// The next frame's payload. A length over kMaxFrame fails with Malformed before the payload
// is read; a stream that ends inside a frame fails with Closed. With `hold`, the payload grows
// as it arrives and takes from it, failing with NoMemory past its budget (RecvGrowing).
base::Result<std::string> ReadFrame(const base::Fd& r, base::Budget::Hold* hold = nullptr);

}  // namespace zelko::kbridge
