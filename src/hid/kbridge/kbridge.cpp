// The two pumps of the kernel bridge and its frames.

#include "hid/kbridge/kbridge.h"

#include <sys/socket.h>

#include "base/fmt.h"
#include "base/net.h"
#include "core/kernel/call_numbers.h"

namespace zelko::kbridge {

namespace {

base::Budget& processInward() {
    static base::Budget inward(kInwardBuffer);
    return inward;
}

}  // namespace

std::unique_ptr<Bridge> Bridge::New(kernel::Kernel& k, kernel::Handle proc, kernel::Handle endpoint,
                                    base::Fd stream, base::Budget* inward) {
    return std::unique_ptr<Bridge>(new Bridge(k, proc, endpoint, std::move(stream),
                                              inward != nullptr ? *inward : processInward()));
}

Bridge::Bridge(kernel::Kernel& k, kernel::Handle proc, kernel::Handle endpoint, base::Fd stream,
               base::Budget& inward)
    : k_(k), proc_(proc), endpoint_(endpoint), inward_(inward), rw_(std::move(stream)) {}

Bridge::~Bridge() {
    Stop();
}

base::Result<void> Bridge::Start() {
    out_ =
        TRY(base::Task::Start("kbridge-out", [this](base::CancelToken& stop) { pumpOut(stop); }));
    in_ = TRY(base::Task::Start("kbridge-in", [this](base::CancelToken&) { pumpIn(); }));
    return {};
}

void Bridge::Stop() {
    out_.RequestStop();
    // The inward pump waits in a read: only the end of the stream wakes it.
    if (rw_.valid()) ::shutdown(rw_.get(), SHUT_RDWR);
    out_.Join();
    in_.Join();
}

void Bridge::pumpOut(base::CancelToken& stop) {
    while (!stop.IsCanceled()) {
        kernel::SyscallArgs args;
        args.H0 = endpoint_;
        kernel::SyscallResult r = k_.Syscall(proc_, kernel::kSysChannelRead, args);
        if (r.Status == kernel::Status::PeerClosed) return;
        if (!r.Status.IsOK()) {
            stop.WaitFor(kPoll);
            continue;
        }
        // Handles stay on this machine: they are closed, not left to fill the table.
        for (kernel::Handle h : r.Hdls) {
            kernel::SyscallArgs close;
            close.H0 = h;
            (void)k_.Syscall(proc_, kernel::kSysHandleClose, close);
        }
        if (r.Data.size() > kMaxFrame) continue;
        const std::string_view payload(reinterpret_cast<const char*>(r.Data.data()), r.Data.size());
        if (!WriteFrame(rw_, payload).ok()) return;
    }
}

void Bridge::pumpIn() {
    for (;;) {
        // What the frame holds of the inward buffer goes back once the channel has it (the
        // channel caps what it queues) or has refused it.
        base::Budget::Hold held(inward_);
        auto payload = ReadFrame(rw_, &held);
        if (!payload.ok()) return;
        kernel::SyscallArgs args;
        args.H0 = endpoint_;
        args.Data.assign(payload->begin(), payload->end());
        std::string().swap(*payload);
        // A frame the channel refuses (queue full, peer gone) is dropped.
        (void)k_.Syscall(proc_, kernel::kSysChannelWrite, args);
    }
}

base::Result<void> WriteFrame(const base::Fd& w, std::string_view payload) {
    if (payload.size() > kMaxFrame) {
        return base::Errorf("kbridge: frame of %d bytes over the limit of %d", payload.size(),
                            kMaxFrame)
            .WithCode(base::ErrorCode::InvalidArgument);
    }
    const uint32_t n = static_cast<uint32_t>(payload.size());
    std::string frame;
    frame.reserve(4 + payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(n >> shift));
    frame.append(payload);
    return base::SendAll(w, frame);
}

base::Result<std::string> ReadFrame(const base::Fd& r, base::Budget::Hold* hold) {
    unsigned char head[4];
    TRY(base::RecvFull(r, reinterpret_cast<char*>(head), sizeof head));
    const uint32_t n = uint32_t{head[0]} << 24 | uint32_t{head[1]} << 16 | uint32_t{head[2]} << 8 |
                       uint32_t{head[3]};
    if (n > kMaxFrame) {
        return base::Errorf("kbridge: frame of %d bytes over the limit of %d", n, kMaxFrame)
            .WithCode(base::ErrorCode::Malformed);
    }
    if (hold != nullptr) return base::RecvGrowing(r, n, *hold);
    std::string payload(n, '\0');
    if (n > 0) TRY(base::RecvFull(r, payload.data(), n));
    return payload;
}

}  // namespace zelko::kbridge
